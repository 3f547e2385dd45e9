// The embedded kit's archive as its unpacker reads it: libzip handles released with their
// scope, and the entries with names, sizes and places from our own reading of the central
// directory (core/zip_directory.h). Included only by files that use libzip.
#pragma once

#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/zip_directory.h"

namespace gr::bundled_kit {

namespace fs = std::filesystem;

// The most bytes read from an entry at a time, per thread.
inline constexpr std::size_t ARCHIVE_CHUNK = 1 << 20;

struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

struct EntryCloser {
  void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};
using Entry = std::unique_ptr<zip_file_t, EntryCloser>;

// The archive opened for reading; a GenericFailure or PlatformError naming it when it cannot be.
Archive open_archive(const fs::path& path);

struct KitEntry : DirectoryEntry {
  std::string name;  // decoded, with "/" separators
};

// Every entry of the archive, refused as a whole before anything is unpacked when a name is
// not valid text or two entries share their data.
std::vector<KitEntry> directory(const fs::path& path, zip_t* archive);

// The Unix mode bits that the entry's external attributes carry.
std::uint32_t entry_mode(zip_t* archive, zip_uint64_t index);

// The package paths and sizes that the archive's kit.json lists, read from the archive without
// unpacking it, when that kit.json is the kit's own (its digest is the identity). Nothing when
// it is missing, too large, foreign or not a readable list: the checks after unpacking then
// report what is wrong.
std::optional<std::map<std::string, std::uint64_t>> listed_paths(
    zip_t* archive, const std::vector<KitEntry>& entries, const std::string& identity);

}  // namespace gr::bundled_kit
