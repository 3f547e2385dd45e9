/*
 * Opens the archive with libzip and builds the entry list from the central directory, decoding the
 * names and refusing overlapping data before the list is handed out. The list keeps the
 * directory's order, because an entry's position in it is used as its libzip index. The manifest
 * can then be found in that list and read in memory, and its paths and sizes count only when its
 * digest matches.
 */
#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/failures.h"
#include "base/text.h"
#include "base/utf8.h"
#include "core/acquire/wheel_record.h"
#include "core/documents.h"
#include "core/kit/kit_archive.h"
#include "core/verify.h"
#include "core/zip_directory.h"
#include "core/zip_errors.h"

namespace gr::bundled_kit {

namespace {

constexpr std::uint32_t kLocalSignature = 0x04034b50;

// The name as the entry stores it: UTF-8 when its language-encoding flag (bit 11) is set,
// else code page 437. Extra fields play no part.
std::string decode_name(const std::string& raw, bool utf8) {
  std::string name = utf8 ? raw : cp437_to_utf8(raw);
  if (!valid_utf8(name))
    throw GenericFailure("The kit archive has an entry name that is not valid UTF-8: " +
                         clean_utf8(name));
  // Only where the system separates folders with a backslash does `a\b` become `a/b`; elsewhere a
  // backslash is an ordinary character of a name and stays.
  if (fs::path::preferred_separator == '\\')
    for (char& c : name)
      if (c == '\\') c = '/';
  return name;
}

// Refuses an entry whose local header and data share bytes with an earlier entry's: several
// directory records pointing at one block would unpack it again and again.
void check_overlaps(ArchiveBytes& bytes, const std::vector<KitEntry>& entries) {
  // The spans kept here never overlap, since the first overlap throws. That is why comparing a new
  // span with its two neighbours is enough.
  std::map<std::uint64_t, std::uint64_t> taken;  // start -> end of the spans seen so far
  for (const KitEntry& entry : entries) {
    const std::optional<std::string> header = bytes.read(entry.header_offset, 30);
    if (!header || little_endian(*header, 0, 4) != kLocalSignature)
      throw GenericFailure("The kit archive entry cannot be read: " + entry.name);
    const std::uint64_t start = entry.header_offset;
    // The name and extra field lengths come from the local header itself, at bytes 26 and 28. With
    // a header at 100, a name of 8, an extra field of 4 and 50 compressed bytes, the data starts
    // at 142 and the span ends at 192.
    const std::uint64_t data =
        start + 30 + little_endian(*header, 26, 2) + little_endian(*header, 28, 2);
    // The first test keeps the subtraction in the second from wrapping below zero, and together
    // they keep `end` within the file.
    if (entry.compressed > bytes.size() || data > bytes.size() - entry.compressed)
      throw GenericFailure("The kit archive entry cannot be read: " + entry.name);
    const std::uint64_t end = data + entry.compressed;
    // `next` is the first span starting at or after this one, so a repeated header offset is
    // caught there. With 100 to 192 taken, a start of 150 fails against the previous span, while
    // 192 only touches it and passes.
    const auto next = taken.lower_bound(start);
    const bool overlaps = (next != taken.end() && next->first < end) ||
                          (next != taken.begin() && std::prev(next)->second > start);
    if (overlaps)
      throw GenericFailure("Archive entry overlaps another entry: " + entry.name +
                           "\nDownload setup again.");
    taken.emplace(start, end);
  }
}

}  // namespace

Archive open_archive(const fs::path& path) {
  int code = 0;
  // Without ZIP_CHECKCONS: its refusal of a repeated name would not say which entry it was,
  // and our own check of the names does.
  zip_t* raw = zip_open(utf8_text(path).c_str(), ZIP_RDONLY, &code);
  if (raw == nullptr) {
    // A failed open leaves no archive handle to ask for the error, so it is rebuilt from the code.
    ZipError error;
    zip_error_init_with_code(&error.error, code);
    archive_failure("The kit archive cannot be read: " + utf8_text(path), &error.error);
  }
  return Archive(raw);
}

std::vector<KitEntry> directory(const fs::path& path, zip_t* archive) {
  const std::string failure = "The kit archive cannot be read: " + utf8_text(path);
  ArchiveBytes bytes(path, failure);
  std::vector<KitEntry> entries;
  for (DirectoryEntry& entry : read_directory(
           bytes, archive, "The kit archive's directory cannot be read: " + utf8_text(path))) {
    KitEntry kit_entry{std::move(entry), {}};
    kit_entry.name = decode_name(kit_entry.raw_name, kit_entry.utf8);
    entries.push_back(std::move(kit_entry));
  }
  check_overlaps(bytes, entries);
  return entries;
}

std::uint32_t entry_mode(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0)
    archive_failure("The kit archive has an unreadable entry", zip_get_error(archive));
  // The mode is the upper half: 0x81A40000 gives 0x81A4, octal 100644, a regular file.
  return attributes >> 16;
}

std::optional<std::map<std::string, std::uint64_t>> listed_paths(
    zip_t* archive, const std::vector<KitEntry>& entries, const std::string& identity) {
  constexpr std::uint64_t kManifestLimit = 64 << 20;
  const auto manifest = std::find_if(entries.begin(), entries.end(),
                                     [](const KitEntry& e) { return e.name == "kit.json"; });
  // The declared size is tested before reading, so at most 64 MiB are accepted.
  if (manifest == entries.end() || manifest->size > kManifestLimit) return std::nullopt;
  Entry entry(zip_fopen_index(archive, static_cast<zip_uint64_t>(manifest - entries.begin()), 0));
  if (!entry) return std::nullopt;
  std::string bytes;
  std::string buffer(ARCHIVE_CHUNK, '\0');
  for (;;) {
    const zip_int64_t n = zip_fread(entry.get(), buffer.data(), buffer.size());
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    bytes.append(buffer.data(), static_cast<std::size_t>(n));
    // Stops an entry that unpacks to more than it declared, with at most one chunk read beyond
    // that size.
    if (bytes.size() > manifest->size) return std::nullopt;
  }
  if (sha_bytes(bytes) != identity) return std::nullopt;
  // Parsing without exceptions: malformed text gives a discarded value, which fails the object
  // test below.
  const Json json = Json::parse(bytes, nullptr, false);
  if (!json.is_object() || !json.contains("files") || !json["files"].is_array())
    return std::nullopt;
  std::map<std::string, std::uint64_t> listed;
  for (const Json& row : json["files"]) {
    if (!row.is_object() || !row.contains("path") || !row["path"].is_string() ||
        !row.contains("bytes") || !row["bytes"].is_number_unsigned())
      return std::nullopt;
    // For a repeated path the first row's size stays.
    listed.emplace(row["path"].get<std::string>(), row["bytes"].get<std::uint64_t>());
  }
  return listed;
}

}  // namespace gr::bundled_kit
