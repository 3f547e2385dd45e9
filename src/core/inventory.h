// The inventory of a folder: every regular file below it with its size and digest, in the
// order that recorded lists use.
#pragma once

#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/package_paths.h"
#include "platform/files.h"

namespace gr {

namespace fs = std::filesystem;

// Digest cache of `inventory`, keyed by the file's full path text.
struct CachedDigest {
  platform::FileStamp stamp;
  std::string sha256;
};
using HashCache = std::unordered_map<std::string, CachedDigest>;

// Orders package paths component by component (lower-cased first where names ignore case).
bool inventory_less(const std::string& a, const std::string& b);

// Every regular file below `root`, in inventory order.
std::vector<FileRecord> inventory(const fs::path& root, HashCache* hash_cache = nullptr);

}  // namespace gr
