#include "platform/volume.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include "base/failures.h"
#include "platform/system_error.h"

namespace gr::platform {

std::uint64_t free_bytes(const fs::path& folder) {
  struct statvfs info;
  if (::statvfs(folder.c_str(), &info) != 0) throw_last_platform("Cannot read free space", folder);
  return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

std::string volume_id(const fs::path& folder) {
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) throw_last_platform("Cannot read folder", folder);
  return std::to_string(static_cast<unsigned long long>(st.st_dev));
}

fs::path volume_root(const fs::path& folder) {
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) throw_last_platform("Cannot read folder", folder);
  fs::path root = folder;
  for (fs::path level = folder; level.has_relative_path();) {
    level = level.parent_path();
    struct stat above;
    if (::stat(level.c_str(), &above) != 0 || above.st_dev != st.st_dev) break;
    root = level;
  }
  return root;
}

}  // namespace gr::platform
