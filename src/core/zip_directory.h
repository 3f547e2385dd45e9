// The central directory of a ZIP archive, read by us. libzip renames an entry after its Unicode
// Path extra field, tells nothing about where an entry's data lies, and hands out an entry's
// time only through the local time zone, so raw names, sizes, places and DOS time fields come
// from here. libzip still reads the data; our reading is matched against libzip's view.
#pragma once

#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gr {

namespace fs = std::filesystem;

struct DirectoryEntry {
  std::string raw_name;  // the stored bytes of the name
  bool utf8 = false;     // the language-encoding flag (general purpose bit 11)
  std::uint16_t method = 0;
  std::uint16_t dos_time = 0;
  std::uint16_t dos_date = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressed = 0;
  std::uint64_t size = 0;           // declared uncompressed size
  std::uint64_t header_offset = 0;  // of the local header
  std::uint64_t record_offset = 0;  // of this entry's record in the central directory
};

std::uint64_t little_endian(std::string_view bytes, std::size_t at, std::size_t width);

// Byte ranges of an archive, in a file or in memory, read through libzip's sources.
class ArchiveBytes {
 public:
  // `failure` begins the message of a failed read.
  ArchiveBytes(const fs::path& path, std::string failure);
  ArchiveBytes(std::string_view bytes, std::string failure);
  ~ArchiveBytes();
  ArchiveBytes(const ArchiveBytes&) = delete;
  ArchiveBytes& operator=(const ArchiveBytes&) = delete;

  std::uint64_t size() const { return size_; }
  // Exactly `length` bytes from `offset`, or nothing when they lie beyond the end.
  std::optional<std::string> read(std::uint64_t offset, std::uint64_t length);

 private:
  void start(zip_source_t* source, zip_error_t* error);
  [[noreturn]] void fail(zip_error_t* error);
  [[noreturn]] void fail_source();

  std::string failure_;
  zip_source_t* source_ = nullptr;
  std::uint64_t size_ = 0;
};

// Every entry of the directory, in its order. With `archive`, the directory is the one that
// libzip uses (libzip picks among several end records when a comment holds another); without
// it, the last end record that leads to a well-formed directory. A GenericFailure starting with
// `failure` when there is none.
std::vector<DirectoryEntry> read_directory(ArchiveBytes& bytes, zip_t* archive,
                                           const std::string& failure);

// True when our reading of the directory describes the same entries as libzip's. `Entry` is
// a DirectoryEntry or a record made from one.
template <typename Entry>
bool agrees_with(zip_t* archive, const std::vector<Entry>& entries) {
  if (zip_get_num_entries(archive, 0) != static_cast<zip_int64_t>(entries.size())) return false;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    zip_stat_t stat;
    if (zip_stat_index(archive, i, 0, &stat) != 0) return false;
    const DirectoryEntry& entry = entries[i];
    if (stat.size != entry.size || stat.comp_size != entry.compressed || stat.crc != entry.crc ||
        stat.comp_method != entry.method)
      return false;
  }
  return true;
}

}  // namespace gr
