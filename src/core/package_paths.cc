#include "core/package_paths.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/failures.h"
#include "base/text.h"
#include "core/json_access.h"
#include "core/random_name.h"
#include "core/tree.h"
#include "platform/files.h"

namespace gr {

namespace {

bool is_device_name(std::string_view component) {
  static const std::array<const char*, 22> kDevices = {
      "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
      "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};
  const std::string_view stem = component.substr(0, component.find('.'));
  if (stem.size() != 3 && stem.size() != 4) return false;  // no device name is shorter or longer
  const std::string upper = ascii_upper(std::string(stem));
  for (const char* device : kDevices)
    if (upper == device) return true;
  return false;
}

bool breaks_component_rules(std::string_view part) {
  if (part.empty() || part == "." || part == "..") return true;
  if (part.back() == ' ' || part.back() == '.') return true;
  return is_device_name(part);
}

std::vector<std::string> split_package_path(const std::string& relative) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = relative.find('/', start);
    parts.push_back(relative.substr(start, slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return parts;
}

bool breaks_rules(const std::string& relative, const std::vector<std::string>& parts) {
  if (relative.empty()) return true;
  if (relative.find('\\') != std::string::npos) return true;
  if (relative.find(':') != std::string::npos) return true;
  if (relative.front() == '/') return true;
  for (const std::string& part : parts)
    if (breaks_component_rules(part)) return true;
  return false;
}

// The value of each lowercase hexadecimal digit, and -1 for every other byte: a table, since
// digits and letters alternate at random in a digest and a test of ranges mispredicts often.
constexpr std::array<std::int8_t, 256> kHexValue = [] {
  std::array<std::int8_t, 256> values{};
  values.fill(-1);
  for (int c = '0'; c <= '9'; ++c)
    values[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c)
    values[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - 'a' + 10);
  return values;
}();

}  // namespace

DigestText::DigestText(std::string_view text) {
  const auto digit = [](char c) -> int { return kHexValue[static_cast<unsigned char>(c)]; };
  Bytes bytes{};
  if (text.size() == 2 * bytes.size()) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const int high = digit(text[2 * i]);
      const int low = digit(text[2 * i + 1]);
      if ((high | low) < 0) {
        value_ = std::string(text);
        return;
      }
      bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    value_ = bytes;
    return;
  }
  value_ = std::string(text);
}

std::string DigestText::text() const {
  if (const std::string* other = std::get_if<std::string>(&value_)) return *other;
  std::string text;
  text.reserve(64);
  for (const std::uint8_t byte : std::get<Bytes>(value_)) {
    text += LOWER_HEX[byte >> 4];
    text += LOWER_HEX[byte & 0xF];
  }
  return text;
}

bool DigestText::operator==(std::string_view text) const {
  if (const std::string* other = std::get_if<std::string>(&value_)) return *other == text;
  const Bytes& bytes = std::get<Bytes>(value_);
  if (text.size() != 2 * bytes.size()) return false;
  for (std::size_t i = 0; i < bytes.size(); ++i)
    if (text[2 * i] != LOWER_HEX[bytes[i] >> 4] || text[2 * i + 1] != LOWER_HEX[bytes[i] & 0xF])
      return false;
  return true;
}

std::string row_owner(std::size_t index, const std::string& list_owner) {
  return "row " + std::to_string(index + 1) + " of " + list_owner;
}

Json to_json(const FileRecord& record) {
  Json row = Json::object();
  row["path"] = record.path;
  row["bytes"] = record.bytes;
  row["sha256"] = record.sha256.text();
  return row;
}

FileRecord file_record(const Json& row, const std::string& owner) {
  const auto what = [](const char* name) { return std::string("Member \"") + name + "\""; };
  FileRecord record;
  record.path = text_member(row, "path", owner);
  record.bytes = json_whole_number(member(row, "bytes", owner), what("bytes"), owner);
  record.sha256 = text_member(row, "sha256", owner);
  return record;
}

FileRecord file_record(const Json& row, std::size_t index, const std::string& list_owner) {
  // The usual row is read without naming it; any other goes the way that names the row and
  // the member in its failure.
  if (row.is_object()) {
    const auto path = row.find("path");
    const auto bytes = row.find("bytes");
    const auto sha256 = row.find("sha256");
    if (path != row.end() && path->is_string() && bytes != row.end() &&
        bytes->is_number_unsigned() && sha256 != row.end() && sha256->is_string())
      return FileRecord{path->get_ref<const std::string&>(), bytes->get<std::uint64_t>(),
                        DigestText(sha256->get_ref<const std::string&>())};
  }
  return file_record(row, row_owner(index, list_owner));
}

std::vector<FileRecord> file_records(const Json& rows, const std::string& owner) {
  std::vector<FileRecord> records;
  for (std::size_t i = 0; i < json_array(rows, "The file list", owner).size(); ++i)
    records.push_back(file_record(rows[i], i, owner));
  return records;
}

void ListedRows::start(std::uint64_t document_bytes) {
  rows.clear();
  malformed = nullptr;
  // A written row takes more than this many bytes of text (its members on lines of their own,
  // a digest of 64 digits). Room reserved is not memory used until rows fill it; the vector
  // never has to move a long list to grow it (for a moment twice its size). A list written
  // otherwise grows as usual beyond that room.
  constexpr std::uint64_t kWrittenRowBytes = 128;
  constexpr std::uint64_t kMostReserved = std::uint64_t{1} << 22;
  rows.reserve(
      static_cast<std::size_t>(std::min(document_bytes / kWrittenRowBytes, kMostReserved)));
}

void ListedRows::add(const Json& row, const std::string& list_owner) {
  if (malformed) return;
  try {
    rows.push_back(file_record(row, rows.size(), list_owner));
  } catch (const GenericFailure&) {
    malformed = std::current_exception();
  }
}

ListedPaths::ListedPaths(const std::vector<FileRecord>& rows, std::string extra)
    : rows_(rows), extra_(std::move(extra)) {
  if (rows.size() >= std::numeric_limits<std::uint32_t>::max())
    throw GenericFailure("The file list is too long");
  const auto by_path = [this](std::uint32_t a, std::uint32_t b) { return path(a) < path(b); };
  order_.resize(rows.size());
  for (std::size_t i = 0; i < order_.size(); ++i) order_[i] = static_cast<std::uint32_t>(i);
  // Lists are mostly written in path order already.
  if (!std::is_sorted(order_.begin(), order_.end(), by_path))
    std::sort(order_.begin(), order_.end(), by_path);
  const auto extra_index = static_cast<std::uint32_t>(rows.size());
  order_.insert(std::lower_bound(order_.begin(), order_.end(), extra_index, by_path), extra_index);
  // Equal paths count once, as in a set.
  order_.erase(std::unique(order_.begin(), order_.end(),
                           [this](std::uint32_t a, std::uint32_t b) { return path(a) == path(b); }),
               order_.end());
  marked_.assign(order_.size(), false);
  unmarked_ = order_.size();
}

std::string_view ListedPaths::path(std::uint32_t index) const {
  return index == rows_.size() ? std::string_view(extra_) : std::string_view(rows_[index].path);
}

bool ListedPaths::mark(std::string_view found) {
  const auto it =
      std::lower_bound(order_.begin(), order_.end(), found,
                       [this](std::uint32_t a, std::string_view b) { return path(a) < b; });
  if (it == order_.end() || path(*it) != found) return false;
  const auto at = static_cast<std::size_t>(it - order_.begin());
  if (!marked_[at]) {
    marked_[at] = true;
    --unmarked_;
  }
  return true;
}

bool ListedPaths::all_marked() const {
  return unmarked_ == 0;
}

namespace {

// Orders rows by their case-folded paths. ASCII text is compared byte by byte with A to Z
// lowered, which is all that folding does to it; only the rows with other bytes are folded,
// once each.
class FoldedOrder {
 public:
  explicit FoldedOrder(const std::vector<FileRecord>& files) : files_(files) {
    for (std::size_t i = 0; i < files.size(); ++i) {
      const std::string& path = files[i].path;
      if (std::any_of(path.begin(), path.end(),
                      [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
        folded_.emplace(i, case_fold(path));
    }
  }

  bool operator()(std::size_t a, std::size_t b) const {
    const std::string& x = files_[a].path;
    const std::string& y = files_[b].path;
    const std::size_t common = std::min(x.size(), y.size());
    for (std::size_t i = 0; i < common; ++i) {
      const auto cx = static_cast<unsigned char>(x[i]);
      const auto cy = static_cast<unsigned char>(y[i]);
      if (cx >= 0x80 || cy >= 0x80) return fold(a) < fold(b);
      if (lower(cx) != lower(cy)) return lower(cx) < lower(cy);
    }
    // The common part is ASCII and folds to itself lowered; the longer text goes on after it,
    // and so does its folded form.
    return x.size() < y.size();
  }

 private:
  static unsigned char lower(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
  }

  std::string fold(std::size_t row) const {
    const auto it = folded_.find(row);
    return it != folded_.end() ? it->second : case_fold(files_[row].path);
  }

  const std::vector<FileRecord>& files_;
  std::unordered_map<std::size_t, std::string> folded_;
};

}  // namespace

std::size_t first_duplicate(const std::vector<FileRecord>& files) {
  if (files.size() >= std::numeric_limits<std::uint32_t>::max())
    throw GenericFailure("The file list is too long");
  // Row numbers of 32 bits: a long list's order costs four bytes a row.
  std::vector<std::uint32_t> order(files.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
  const FoldedOrder less(files);
  // Stable: rows of the same folded path keep their list order. Lists are mostly written in
  // path order already.
  if (!std::is_sorted(order.begin(), order.end(), less))
    std::stable_sort(order.begin(), order.end(), less);
  std::size_t first = files.size();
  for (std::size_t k = 1; k < order.size(); ++k)
    if (!less(order[k - 1], order[k])) first = std::min<std::size_t>(first, order[k]);
  return first;
}

Json to_json(const std::vector<FileRecord>& records) {
  Json rows = Json::array();
  for (const FileRecord& record : records) rows.push_back(to_json(record));
  return rows;
}

bool is_package_path(std::string_view relative) {
  if (relative.empty() || relative.front() == '/') return false;
  if (relative.find_first_of("\\:") != std::string_view::npos) return false;
  for (;;) {
    const std::size_t slash = relative.find('/');
    if (breaks_component_rules(relative.substr(0, slash))) return false;
    if (slash == std::string_view::npos) return true;
    relative.remove_prefix(slash + 1);
  }
}

bool no_link_above(const fs::path& folder) {
  for (fs::path level = fs::absolute(folder);;) {
    const platform::LevelKind kind = platform::level_kind(level);
    if (kind == platform::LevelKind::link || kind == platform::LevelKind::unreadable) return false;
    if (!level.has_relative_path()) return true;
    fs::path parent = level.parent_path();
    if (parent == level) return true;
    level = std::move(parent);
  }
}

void check_package_path(const std::string& relative) {
  if (breaks_rules(relative, split_package_path(relative)))
    throw ValidationError("Unsafe package path: " + relative);
}

fs::path safe(const fs::path& root, const std::string& relative) {
  const fs::path absolute_root = fs::absolute(root);
  const std::vector<std::string> parts = split_package_path(relative);
  if (breaks_rules(relative, parts)) throw ValidationError("Unsafe package path: " + relative);

  fs::path result = absolute_root;
  for (const std::string& part : parts) result /= utf8_path(part);

  // Every level from the result up to the filesystem root, the root folder's ancestors
  // included: a link anywhere above would let the real location move.
  bool every_level_known = true;
  for (fs::path level = result;;) {
    switch (platform::level_kind(level)) {
      case platform::LevelKind::link:
        throw ValidationError("Linked folders are not supported: " + utf8_text(level));
      case platform::LevelKind::unreadable:
        every_level_known = false;
        break;
      case platform::LevelKind::absent:
      case platform::LevelKind::plain:
        break;
    }
    if (!level.has_relative_path()) break;
    fs::path parent = level.parent_path();
    if (parent == level) break;
    level = std::move(parent);
  }

  // Where only links redirect names and none lies on the path, resolving the two paths gives
  // their lexical forms; asking the system again would cost a dozen calls per level.
  fs::path resolved;
  fs::path resolved_root;
  if (every_level_known && platform::only_links_redirect()) {
    // The parts hold no "." or ".." and no separator: the result's lexical form is the root's
    // followed by the parts.
    resolved_root = without_trailing_separator(absolute_root.lexically_normal());
    resolved = resolved_root;
    for (const std::string& part : parts) resolved /= utf8_path(part);
  } else {
    resolved = resolved_path(result);
    resolved_root = resolved_path(absolute_root);
  }
  if (!lies_within_exact_case(resolved, resolved_root))
    throw ValidationError("Package path escapes its folder");
  return result;
}

SafeBelow::SafeBelow(const fs::path& root)
    : root_(fs::absolute(root)),
      levels_above_known_(platform::only_links_redirect() && no_link_above(root_)) {}

fs::path SafeBelow::operator()(const std::string& relative) const {
  if (!levels_above_known_) return safe(root_, relative);
  const std::vector<std::string> parts = split_package_path(relative);
  if (breaks_rules(relative, parts)) throw ValidationError("Unsafe package path: " + relative);
  fs::path result = root_;
  // Below an absent level every level is absent.
  bool asking = true;
  for (const std::string& part : parts) {
    result /= utf8_path(part);
    if (!asking) continue;
    switch (platform::level_kind(result)) {
      case platform::LevelKind::plain:
        break;
      case platform::LevelKind::absent:
        asking = false;
        break;
      case platform::LevelKind::link:
      case platform::LevelKind::unreadable:
        return safe(root_, relative);
    }
  }
  // No link on the path and no "." or "..": the path resolves as written, inside the root.
  return result;
}

}  // namespace gr
