/*
 * Answers questions about a folder's volume with statvfs and stat; two folders count as being on
 * one volume when their st_dev is equal.
 */
#include "platform/volume.h"

#include <sys/stat.h>

#include <system_error>

#include "base/failures.h"
#include "platform/system_error.h"

namespace gr::platform {

std::uint64_t free_bytes(const fs::path& folder) {
  // The library asks statvfs for the folder itself: the blocks available to unprivileged users.
  std::error_code error;
  const fs::space_info space = fs::space(folder, error);
  if (error) throw_platform("Cannot read free space", folder, error);
  return space.available;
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
  // Climbs until the parent has another device or cannot be read. With a volume mounted at
  // /mnt/data, /mnt/data/a/b climbs to /mnt/data and stops because /mnt differs. A relative path
  // climbs no higher than its first part.
  for (fs::path level = folder; level.has_relative_path();) {
    level = level.parent_path();
    struct stat above;
    if (::stat(level.c_str(), &above) != 0 || above.st_dev != st.st_dev) break;
    root = level;
  }
  return root;
}

}  // namespace gr::platform
