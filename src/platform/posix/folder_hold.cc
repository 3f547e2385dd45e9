#include "platform/folder_hold.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/failures.h"
#include "platform/files.h"
#include "platform/system_error.h"

namespace gr::platform {

// The hold is a flock on the folder itself. Whoever holds it checks that the name still leads
// to the locked folder, so that a folder deleted or renamed by an earlier holder meanwhile is
// never taken for the one now under that name.
std::unique_ptr<FolderHold> FolderHold::take(const fs::path& folder) {
  int fd;
  do fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return nullptr;
    throw_last_platform("Cannot open folder", folder);
  }
  std::unique_ptr<FolderHold> hold(new FolderHold(folder, fd));
  int rc;
  do rc = ::flock(fd, LOCK_EX | LOCK_NB);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    if (errno == EWOULDBLOCK) return nullptr;
    throw_last_platform("Cannot hold folder", folder);
  }
  struct stat held {
  }, named{};
  if (::fstat(fd, &held) != 0) throw_last_platform("Cannot hold folder", folder);
  if (::lstat(folder.c_str(), &named) != 0 || named.st_dev != held.st_dev ||
      named.st_ino != held.st_ino)
    return nullptr;
  return hold;
}

FolderHold::~FolderHold() {
  release();
}

void FolderHold::release() noexcept {
  if (handle_ < 0) return;
  ::close(static_cast<int>(handle_));
  handle_ = -1;
}

void FolderHold::rename(const fs::path& target) {
  std::error_code error;
  fs::rename(path_, target, error);
  if (error) throw_platform("Cannot rename folder", path_, error);
  path_ = target;
}

void FolderHold::remove() {
  // Deleted while still held, so that no other process can take it meanwhile.
  std::error_code error;
  remove_tree(path_, error);
  release();
  if (error) throw_platform("Cannot remove folder", path_, error);
}

}  // namespace gr::platform
