// Walking a folder tree with every failure reported as a PlatformError.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace gr {

namespace fs = std::filesystem;

// Calls `visit` for every entry below `root` (linked folders are not entered) with the entry's
// package path ("/" separators) and the entry itself. The order is the listing's order.
void walk(const fs::path& root, const std::function<void(const std::string& package_path,
                                                         const fs::directory_entry& entry)>& visit);

// True when something (a link included) has this name. Throws PlatformError when the system
// cannot tell.
bool present(const fs::path& path);

// True when the entry is a regular file itself (a link to a file is not).
bool is_plain_file(const fs::directory_entry& entry);

}  // namespace gr
