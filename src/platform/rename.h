// Renames that must not replace anything: a folder that stands for completed work takes a
// name that nothing else holds.
#pragma once

#include <filesystem>

namespace gr::platform {

namespace fs = std::filesystem;

// Renames `from` to `to` on the same volume; fails with a PlatformError when `to` exists
// (also when it is an empty folder, which a plain POSIX rename would replace).
void rename_no_replace(const fs::path& from, const fs::path& to);

}  // namespace gr::platform
