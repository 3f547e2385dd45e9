#include "core/inventory.h"

#include <algorithm>
#include <string_view>

#include "base/failures.h"
#include "base/text.h"
#include "core/verify.h"
#include "platform/files.h"

namespace gr {

namespace {

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = path.find('/', start);
    parts.push_back(path.substr(start, slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

template <typename T>
bool components_less(const std::vector<T>& a, const std::vector<T>& b) {
  // std::string comparison is by unsigned bytes, which for UTF-8 is code-point order.
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

std::vector<std::string> lowered(const std::vector<std::string_view>& parts) {
  std::vector<std::string> out;
  out.reserve(parts.size());
  for (std::string_view part : parts) out.push_back(lower_case(std::string(part)));
  return out;
}

struct Entry {
  std::string path;
  bool regular = false;
};

// Every entry below `root`, folders included, without descending into linked folders.
std::vector<Entry> list_tree(const fs::path& root) {
  std::vector<Entry> entries;
  std::vector<std::string> stack;  // the package path components of the current entry
  try {
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
      stack.resize(static_cast<std::size_t>(it.depth()));
      stack.push_back(utf8_text(it->path().filename()));
      Entry entry;
      for (const std::string& part : stack) {
        if (!entry.path.empty()) entry.path += '/';
        entry.path += part;
      }
      entry.regular = it->symlink_status().type() == fs::file_type::regular;
      entries.push_back(std::move(entry));
      // Some C++ libraries cannot tell a junction or a link from a folder and would walk into
      // it, around in circles for a junction to a folder above; `safe` refuses it anyway.
      if (it->is_directory() && platform::is_link(it->path())) it.disable_recursion_pending();
    }
  } catch (const fs::filesystem_error& e) {
    throw_platform("Cannot list folder", e.path1(), e.code());
  }
  return entries;
}

}  // namespace

bool inventory_less(const std::string& a, const std::string& b) {
  const std::vector<std::string_view> pa = components(a);
  const std::vector<std::string_view> pb = components(b);
  if (platform::case_insensitive_paths()) {
    const std::vector<std::string> la = lowered(pa);
    const std::vector<std::string> lb = lowered(pb);
    if (la != lb) return components_less(la, lb);
  }
  return components_less(pa, pb);
}

std::vector<FileRecord> inventory(const fs::path& root, HashCache* hash_cache) {
  std::vector<Entry> entries = list_tree(root);
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return inventory_less(a.path, b.path); });

  std::vector<FileRecord> records;
  for (const Entry& entry : entries) {
    // Folders go through `safe` too, so a link or a device name anywhere fails the whole tree.
    const fs::path file = safe(root, entry.path);
    if (!entry.regular) continue;

    const platform::FileStamp before = platform::stamp(file);
    const std::string key = utf8_text(file);
    std::string sha256;
    if (hash_cache) {
      auto cached = hash_cache->find(key);
      if (cached != hash_cache->end() && cached->second.stamp == before)
        sha256 = cached->second.sha256;
    }
    if (sha256.empty()) sha256 = sha(file);
    if (platform::stamp(file) != before)
      throw ValidationError("Conversion output changed while being recorded: " + entry.path);
    if (hash_cache) (*hash_cache)[key] = CachedDigest{before, sha256};
    records.push_back(FileRecord{entry.path, before.size, sha256});
  }
  return records;
}

}  // namespace gr
