// TEMPORARY: stand-ins for text helpers, inventory and kit validation that are built on
// another branch. Deleted when that work is merged.
#include <algorithm>
#include <set>

#include "core/documents.h"
#include "core/failures.h"
#include "core/files.h"
#include "core/kit.h"
#include "core/text.h"

namespace gr {

// Only A to Z change. Every byte of a multi-byte UTF-8 sequence is 0x80 or above, so other letters
// pass through untouched and the length stays the same.
std::string case_fold(const std::string& utf8) {
  std::string out = utf8;
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string lower_case(const std::string& utf8) {
  return case_fold(utf8);
}

std::size_t utf16_length(const std::string& utf8) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    // Continuation bytes add nothing; each character is counted at its lead byte. A lead from 0xF0
    // on starts a four-byte sequence, which needs a surrogate pair: C3 A9 counts 1, F0 9F 98 80
    // counts 2.
    if ((c & 0xC0) == 0x80) continue;
    units += c >= 0xF0 ? 2 : 1;
  }
  return units;
}

std::string utf8_text(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

fs::path utf8_path(const std::string& text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

bool inventory_less(const std::string& a, const std::string& b) {
  return a < b;
}

std::vector<FileRecord> inventory(const fs::path& root, HashCache*) {
  std::vector<FileRecord> records;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // is_regular_file follows links, so a link to a file would pass without the second test.
    if (!entry.is_regular_file() || entry.is_symlink()) continue;
    const std::string path = utf8_text(fs::path(entry.path().lexically_relative(root).generic_string()));
    records.push_back({path, entry.file_size(), sha(entry.path())});
  }
  // Directory iteration has no specified order; sorting by path bytes makes the result repeatable.
  std::sort(records.begin(), records.end(),
            [](const FileRecord& a, const FileRecord& b) { return a.path < b.path; });
  return records;
}

void verify(const fs::path& root, const std::vector<FileRecord>& files, const CancelFlag* cancel) {
  if (files.empty()) throw ValidationError("Empty payload inventory");
  for (const FileRecord& row : files) {
    check_cancel(cancel);
    const fs::path file = safe(root, row.path);
    if (!fs::is_regular_file(file)) throw ValidationError("Missing file: " + row.path);
    // The size is compared first, so a file of the wrong length fails without being hashed.
    if (fs::file_size(file) != row.bytes || sha(file) != row.sha256)
      throw ValidationError("Checksum mismatch: " + row.path);
  }
}

std::pair<fs::path, KitManifest> kit(const fs::path& folder, const CancelFlag* cancel) {
  const fs::path root = fs::weakly_canonical(fs::absolute(folder));
  Json manifest = read_object(root / "kit.json");
  if (manifest.value("schema", 0) != SCHEMA || manifest.value("platform", "") != PLATFORM)
    throw ValidationError("Unsupported build kit for this platform");
  if (manifest.value("mode", "") != "source-reconstruction" ||
      !manifest.value("complete_pipeline", false))
    throw ValidationError("This build kit does not contain a complete game conversion pipeline");
  const std::vector<FileRecord> files = file_records(manifest.at("files"));
  verify(root, files, cancel);
  // The inventory below also finds the manifest on disk, so its name joins the listed paths or the
  // comparison could not match.
  std::set<std::string> listed{"kit.json"};
  for (const FileRecord& row : files) listed.insert(row.path);
  std::set<std::string> present;
  for (const FileRecord& row : inventory(root)) present.insert(row.path);
  // verify looks only at listed rows and would pass a folder with extra files; comparing both sets
  // catches those.
  if (present != listed) throw ValidationError("Unlisted files in build kit");
  return {root, manifest};
}

}  // namespace gr
