#include "core/package_paths.h"

#include <array>
#include <string_view>
#include <utility>

#include "base/failures.h"
#include "base/text.h"
#include "core/json_access.h"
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

}  // namespace

std::string row_owner(std::size_t index, const std::string& list_owner) {
  return "row " + std::to_string(index + 1) + " of " + list_owner;
}

Json to_json(const FileRecord& record) {
  Json row = Json::object();
  row["path"] = record.path;
  row["bytes"] = record.bytes;
  row["sha256"] = record.sha256;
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

std::vector<FileRecord> file_records(const Json& rows, const std::string& owner) {
  std::vector<FileRecord> records;
  for (std::size_t i = 0; i < json_array(rows, "The file list", owner).size(); ++i)
    records.push_back(file_record(rows[i], row_owner(i, owner)));
  return records;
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

}  // namespace gr
