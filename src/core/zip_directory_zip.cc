/*
 * Scans the tail of a ZIP archive backwards for an end record, follows it, through the ZIP64
 * locator when there is one, to the central directory, and turns each record there into a
 * DirectoryEntry. The bytes come through ArchiveBytes, which owns one open libzip source and
 * checks ranges against the size taken at opening. A candidate that does not parse, or that
 * disagrees with a given libzip archive, is passed over for an earlier one. A failing source
 * throws at once; running out of candidates throws the caller's message.
 */
#include <algorithm>
#include <utility>

#include "base/failures.h"
#include "base/text.h"
#include "core/zip_directory.h"
#include "core/zip_errors.h"

namespace gr {

namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kEnd64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kEnd64Signature = 0x06064b50;
constexpr std::uint32_t kDirectorySignature = 0x02014b50;
constexpr std::size_t kEndLength = 22;
// The comment's length is a 16-bit field, so an end record starts at most 22 + 65535 = 65557 bytes
// before the end of the archive.
constexpr std::size_t kMaxComment = 0xFFFF;

// Replaces the 32-bit fields that are all ones with their values in the ZIP64 extra field.
bool apply_zip64(std::string_view extra, DirectoryEntry& entry, bool size64, bool compressed64,
                 bool offset64) {
  // The extra field is a run of blocks, each a 2-byte id, a 2-byte length and that many bytes of
  // data. Up to three stray bytes at the end are ignored.
  for (std::size_t at = 0; at + 4 <= extra.size();) {
    const std::uint64_t id = little_endian(extra, at, 2);
    const std::size_t length = static_cast<std::size_t>(little_endian(extra, at + 2, 2));
    // A block that runs past the extra field rejects the entry, even when no ZIP64 value is
    // wanted.
    if (at + 4 + length > extra.size()) return false;
    if (id == 0x0001) {
      std::size_t field = at + 4;
      // Takes the next 8-byte value, or fails when the block has no room left for it.
      const auto next = [&](std::uint64_t& value) {
        if (field + 8 > at + 4 + length) return false;
        value = little_endian(extra, field, 8);
        field += 8;
        return true;
      };
      // The block holds only the values whose 32-bit fields are all ones, in this fixed order.
      // With size and offset wanted but not compressed, size is bytes 0-7 of the data and offset
      // bytes 8-15.
      return (!size64 || next(entry.size)) && (!compressed64 || next(entry.compressed)) &&
             (!offset64 || next(entry.header_offset));
    }
    at += 4 + length;
  }
  // Without a ZIP64 block the entry stands only if no field needed one.
  return !(size64 || compressed64 || offset64);
}

// The entries of the directory that the end record at `end` describes, or nothing when that
// record does not lead to a well-formed directory.
std::optional<std::vector<DirectoryEntry>> read_directory_at(ArchiveBytes& bytes,
                                                             std::uint64_t end) {
  const std::optional<std::string> record = bytes.read(end, kEndLength);
  if (!record) return std::nullopt;
  std::uint64_t count = little_endian(*record, 10, 2);
  std::uint64_t length = little_endian(*record, 12, 4);
  std::uint64_t offset = little_endian(*record, 16, 4);
  // The locator takes the 20 bytes right before the end record; the test keeps the subtraction
  // from wrapping below zero.
  if (end >= 20) {
    const std::optional<std::string> locator = bytes.read(end - 20, 20);
    if (locator && little_endian(*locator, 0, 4) == kEnd64LocatorSignature) {
      const std::optional<std::string> end64 = bytes.read(little_endian(*locator, 8, 8), 56);
      // Once a locator is seen there is no way back to the 32-bit values: a bad ZIP64 record
      // rejects this end record.
      if (!end64 || little_endian(*end64, 0, 4) != kEnd64Signature) return std::nullopt;
      count = little_endian(*end64, 32, 8);
      length = little_endian(*end64, 40, 8);
      offset = little_endian(*end64, 48, 8);
    }
  }
  // The length comes from the file and may be huge; read compares it with the archive's size
  // before it allocates.
  const std::optional<std::string> directory = bytes.read(offset, length);
  if (!directory) return std::nullopt;
  // Each record takes at least 46 bytes, which bounds a forged count.
  if (count > directory->size() / 46) return std::nullopt;

  std::vector<DirectoryEntry> entries;
  entries.reserve(static_cast<std::size_t>(count));
  std::string_view rest = *directory;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (rest.size() < 46 || little_endian(rest, 0, 4) != kDirectorySignature) return std::nullopt;
    const std::size_t name_length = static_cast<std::size_t>(little_endian(rest, 28, 2));
    const std::size_t extra_length = static_cast<std::size_t>(little_endian(rest, 30, 2));
    const std::size_t comment_length = static_cast<std::size_t>(little_endian(rest, 32, 2));
    // Three 16-bit lengths add at most 196605 to 46, so the sum cannot overflow.
    const std::size_t record_length = 46 + name_length + extra_length + comment_length;
    if (rest.size() < record_length) return std::nullopt;
    DirectoryEntry entry;
    // The bytes already consumed give the place: offset 1000, a directory of 300 bytes and 200
    // left make 1100.
    entry.record_offset = offset + (directory->size() - rest.size());
    entry.method = static_cast<std::uint16_t>(little_endian(rest, 10, 2));
    entry.dos_time = static_cast<std::uint16_t>(little_endian(rest, 12, 2));
    entry.dos_date = static_cast<std::uint16_t>(little_endian(rest, 14, 2));
    entry.crc = static_cast<std::uint32_t>(little_endian(rest, 16, 4));
    entry.compressed = little_endian(rest, 20, 4);
    entry.size = little_endian(rest, 24, 4);
    entry.header_offset = little_endian(rest, 42, 4);
    // The three flags are worked out before the call, so overwriting the fields inside it does not
    // change them.
    if (!apply_zip64(rest.substr(46 + name_length, extra_length), entry, entry.size == 0xFFFFFFFF,
                     entry.compressed == 0xFFFFFFFF, entry.header_offset == 0xFFFFFFFF))
      return std::nullopt;
    entry.utf8 = (little_endian(rest, 8, 2) & 0x0800) != 0;
    entry.raw_name = std::string(rest.substr(46, name_length));
    entries.push_back(std::move(entry));
    rest.remove_prefix(record_length);
  }
  return entries;
}

}  // namespace

// Starts at the highest byte: 34 12 (hexadecimal) with width 2 gives 0x12, then 0x1234. Nothing
// checks the range here, so callers make sure that at + width lies within bytes.
std::uint64_t little_endian(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = width; i-- > 0;)
    value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

ArchiveBytes::ArchiveBytes(const fs::path& path, std::string failure)
    : failure_(std::move(failure)) {
  ZipError error;
  start(zip_source_file_create(utf8_text(path).c_str(), 0, -1, &error.error), &error.error);
}

ArchiveBytes::ArchiveBytes(std::string_view bytes, std::string failure)
    : failure_(std::move(failure)) {
  ZipError error;
  // The 0 leaves the buffer with the caller, and libzip reads it in place, so the bytes must
  // outlive this object.
  start(zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error.error), &error.error);
}

void ArchiveBytes::start(zip_source_t* source, zip_error_t* error) {
  source_ = source;
  if (source_ == nullptr) fail(error);
  try {
    zip_stat_t stat;
    if (zip_source_open(source_) < 0 || zip_source_stat(source_, &stat) < 0) fail_source();
    size_ = stat.size;
  } catch (...) {
    // Called from a constructor that does not finish, so no destructor frees the source; the
    // failure already holds its own copy of the source's error text.
    zip_source_free(source_);
    source_ = nullptr;
    throw;
  }
}

ArchiveBytes::~ArchiveBytes() {
  if (source_ != nullptr) zip_source_free(source_);
}

std::optional<std::string> ArchiveBytes::read(std::uint64_t offset, std::uint64_t length) {
  // Subtracting instead of adding avoids overflow: with size 100, offset 90 and length 20, 20 > 10
  // gives nothing.
  if (offset > size_ || length > size_ - offset) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(length), '\0');
  if (zip_source_seek(source_, static_cast<zip_int64_t>(offset), SEEK_SET) < 0) fail_source();
  std::size_t done = 0;
  // One call may deliver fewer bytes than asked for. An end before the full length gives nothing,
  // not a shortened string.
  while (done < bytes.size()) {
    const zip_int64_t n = zip_source_read(source_, bytes.data() + done, bytes.size() - done);
    if (n < 0) fail_source();
    if (n == 0) return std::nullopt;
    done += static_cast<std::size_t>(n);
  }
  return bytes;
}

void ArchiveBytes::fail(zip_error_t* error) {
  archive_failure(failure_, error);
}

void ArchiveBytes::fail_source() {
  // The text is made in a copy of ours: libzip does not free the text it makes for a source's
  // own error when the source is freed.
  const zip_error_t* error = zip_source_error(source_);
  ZipError copy;
  zip_error_set(&copy.error, zip_error_code_zip(error), zip_error_code_system(error));
  fail(&copy.error);
}

std::vector<DirectoryEntry> read_directory(ArchiveBytes& bytes, zip_t* archive,
                                           const std::string& failure) {
  const std::uint64_t tail_length = std::min<std::uint64_t>(bytes.size(), kEndLength + kMaxComment);
  const std::uint64_t tail_start = bytes.size() - tail_length;
  const std::string tail = bytes.read(tail_start, tail_length).value_or("");
  // Begins at the last place where a whole end record fits: a tail of 100 bytes is first tried at
  // 78. A tail under 22 bytes skips the loop and fails below.
  for (std::size_t at = tail.size() >= kEndLength ? tail.size() - kEndLength + 1 : 0; at-- > 0;) {
    // The signature may also turn up inside a comment or other data, so a match is only a
    // candidate.
    if (little_endian(tail, at, 4) != kEndSignature) continue;
    std::optional<std::vector<DirectoryEntry>> entries = read_directory_at(bytes, tail_start + at);
    if (entries && (archive == nullptr || agrees_with(archive, *entries)))
      return std::move(*entries);
  }
  throw GenericFailure(failure);
}

}  // namespace gr
