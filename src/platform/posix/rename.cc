#include "platform/rename.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/failures.h"
#include "platform/system_error.h"

namespace gr::platform {

void rename_no_replace(const fs::path& from, const fs::path& to) {
#ifdef RENAME_NOREPLACE
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
  if (errno != EINVAL && errno != ENOSYS) throw_last_platform("Cannot rename", from);
#endif
  // Filesystems without the no-replace flag: test first; the caller holds the folder's lock,
  // so nothing of ours can appear in between.
  struct stat st;
  if (::lstat(to.c_str(), &st) == 0)
    throw_platform("Cannot rename", from, std::make_error_code(std::errc::file_exists));
  if (::rename(from.c_str(), to.c_str()) != 0) throw_last_platform("Cannot rename", from);
}

}  // namespace gr::platform
