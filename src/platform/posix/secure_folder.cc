#include "platform/secure_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/failures.h"
#include "platform/system_error.h"

namespace gr::platform {

bool create_private_folder(const fs::path& path) {
  if (::mkdir(path.c_str(), 0700) != 0) {
    if (errno == EEXIST) return false;
    throw_last_platform("Cannot create folder", path);
  }
  // The umask can only narrow the mode; set it exactly anyway so the result never depends on
  // the caller's environment.
  if (::chmod(path.c_str(), 0700) != 0) {
    const int saved = errno;
    ::rmdir(path.c_str());
    throw_platform("Cannot protect folder", path, {saved, std::generic_category()});
  }
  return true;
}

}  // namespace gr::platform
