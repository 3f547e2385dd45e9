// ZIP archives read and written member by member, on disk or in memory, with the stored
// header details (method, time, attributes, comment, extra fields) that a rebuilt archive
// keeps. Failures of the archive itself are GenericFailures carrying the ZIP library's text;
// the system's refusals are PlatformErrors.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace gr {

namespace fs = std::filesystem;

struct ZipExtraField {
  std::uint16_t id = 0;
  std::string data;
  bool central = false;  // else the local header's
};

// A member's header. `mtime` is what the archive's DOS time means in the local time zone;
// `dos_time`, when set, is written as the raw DOS time and date instead. A member read from an
// archive carries its stored DOS fields, so that a rebuilt archive keeps them exactly.
struct ZipEntry {
  std::string name;
  std::int32_t method = 8;  // deflate
  std::time_t mtime = 0;
  std::optional<std::pair<std::uint16_t, std::uint16_t>> dos_time;
  std::uint8_t opsys = 3;                     // UNIX, the writer's default for a new file
  std::uint32_t attributes = 0100666u << 16;  // a regular file, the writer's default
  std::string comment;
  std::vector<ZipExtraField> extra;
};

// The most bytes that one wheel, or one member held in memory, may unpack to. Wheels are
// rebuilt in memory; beyond this they are refused rather than left to exhaust it.
inline constexpr std::uint64_t MEMORY_LIMIT = std::uint64_t{256} << 20;
inline constexpr const char* MEMORY_LIMIT_TEXT = "256 MiB";

// The whole content of a file. Throws PlatformError.
std::string file_bytes(const fs::path& file);

// A header for a new member: deflated, the writer's default attributes, the time given.
ZipEntry new_entry(const std::string& name, std::time_t mtime);

class ZipReader {
 public:
  // `what` names the archive in messages.
  static ZipReader open(const fs::path& path);
  static ZipReader open_memory(std::string bytes, const std::string& what);
  ZipReader(ZipReader&&) noexcept;
  ZipReader& operator=(ZipReader&&) noexcept;
  ~ZipReader();

  std::uint64_t size() const;
  bool is_folder(std::uint64_t index) const;
  // The member's name as UTF-8 text.
  std::string name(std::uint64_t index) const;
  ZipEntry entry(std::uint64_t index) const;
  // The size that the archive declares for the member's data.
  std::uint64_t declared_size(std::uint64_t index) const;
  // The member's bytes, read to the end so that the checksum is tested. Data beyond the
  // declared size is a GenericFailure: the declared size is what callers check before reading.
  std::string read(std::uint64_t index) const;
  // The index of the first member of that name.
  std::optional<std::uint64_t> find(const std::string& name) const;

  struct State;

 private:
  explicit ZipReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
  friend class ZipWriter;
};

// Members are added in order; the archive is written when it is closed. A file archive that
// is dropped without close() is still written with the members added so far, so that a failure
// leaves a readable archive of what was done.
class ZipWriter {
 public:
  static ZipWriter create(const fs::path& path);
  static ZipWriter create_memory();
  ZipWriter(ZipWriter&&) noexcept;
  ZipWriter& operator=(ZipWriter&&) noexcept;
  ~ZipWriter();

  // Every member gets exactly the header that `entry` gives, attributes included, whatever
  // its origin carries.
  void add(const ZipEntry& entry, std::string bytes);
  // The bytes of a file, read in chunks when the archive is written.
  void add_file(const ZipEntry& entry, const fs::path& file);
  // A member of another archive, copied as stored when this one is written; `from` must stay
  // open until then.
  void add_member(const ZipEntry& entry, const ZipReader& from, std::uint64_t index);
  // A member of another archive, decompressed in chunks when this one is written and stored
  // anew; `from` must stay open until then.
  void add_read(const ZipEntry& entry, const ZipReader& from, std::uint64_t index);
  void close();
  // The archive's bytes, after close() of an archive made in memory.
  std::string take_bytes();

  struct State;

 private:
  explicit ZipWriter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace gr
