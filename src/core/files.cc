#include "core/files.h"

#include <array>
#include <memory>

#include "core/failures.h"
#include "platform/sha256.h"

namespace gr {

namespace {

constexpr std::size_t kChunk = 1 << 20;

bool is_device_name(const std::string& component) {
  static const std::array<const char*, 22> kDevices = {
      "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
      "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};
  std::string stem = component.substr(0, component.find('.'));
  for (char& c : stem)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (const char* device : kDevices)
    if (stem == device) return true;
  return false;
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
  for (const std::string& part : parts) {
    if (part.empty() || part == "." || part == "..") return true;
    if (part.back() == ' ' || part.back() == '.') return true;
    if (is_device_name(part)) return true;
  }
  return false;
}

// True when `inner` equals `outer` or lies below it, compared component by component.
bool lies_within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty() && std::next(o) == outer.end()) break;  // a trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

}  // namespace

Json to_json(const FileRecord& record) {
  Json row = Json::object();
  row["path"] = record.path;
  row["bytes"] = record.bytes;
  row["sha256"] = record.sha256;
  return row;
}

FileRecord file_record(const Json& row) {
  try {
    FileRecord record;
    record.path = row.at("path").get<std::string>();
    record.bytes = row.at("bytes").get<std::uint64_t>();
    record.sha256 = row.at("sha256").get<std::string>();
    return record;
  } catch (const nlohmann::json::exception& e) {
    throw GenericFailure(std::string("Malformed file record: ") + e.what());
  }
}

std::vector<FileRecord> file_records(const Json& rows) {
  if (!rows.is_array()) throw GenericFailure("Malformed file list: expected an array");
  std::vector<FileRecord> records;
  records.reserve(rows.size());
  for (const Json& row : rows) records.push_back(file_record(row));
  return records;
}

Json to_json(const std::vector<FileRecord>& records) {
  Json rows = Json::array();
  for (const FileRecord& record : records) rows.push_back(to_json(record));
  return rows;
}

std::string sha(const fs::path& file) {
  platform::File input = platform::File::open_read(file);
  platform::Sha256 digest;
  std::unique_ptr<char[]> buffer(new char[kChunk]);
  for (;;) {
    std::size_t n = input.read(buffer.get(), kChunk);
    if (n == 0) break;
    digest.update(buffer.get(), n);
  }
  return digest.hex_digest();
}

fs::path safe(const fs::path& root, const std::string& relative) {
  const fs::path absolute_root = fs::absolute(root);
  const std::vector<std::string> parts = split_package_path(relative);
  if (breaks_rules(relative, parts)) throw ValidationError("Unsafe package path: " + relative);

  fs::path result = absolute_root;
  for (const std::string& part : parts) result /= fs::u8path(part);

  // Every level from the result up to the filesystem root, the root folder's ancestors
  // included: a link anywhere above would let the real location move.
  for (fs::path level = result;; level = level.parent_path()) {
    if (platform::is_link(level))
      throw ValidationError("Linked folders are not supported: " + level.string());
    if (level == level.parent_path() || !level.has_relative_path()) break;
  }

  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(result, ec);
  if (ec) throw PlatformError(fs::filesystem_error("Cannot resolve path", result, ec));
  fs::path resolved_root = fs::weakly_canonical(absolute_root, ec);
  if (ec) throw PlatformError(fs::filesystem_error("Cannot resolve path", absolute_root, ec));
  if (!lies_within(resolved, resolved_root))
    throw ValidationError("Package path escapes its folder");
  return result;
}

}  // namespace gr
