#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "core/failures.h"

namespace gr::platform {

LockFile::LockFile(const fs::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw_last_platform("Cannot open lock file", path);
  handle_ = fd;
}

LockFile::~LockFile() {
  close();
}

void LockFile::close() noexcept {
  if (handle_ < 0) return;
  // Closing the only descriptor of the open file description releases the flock.
  ::close(static_cast<int>(handle_));
  handle_ = -1;
  locked_ = false;
}

bool LockFile::try_lock() {
  if (handle_ < 0) return false;
  const int fd = static_cast<int>(handle_);
  bool ok = ::lseek(fd, 0, SEEK_SET) == 0;
  if (ok) {
    char byte;
    ssize_t n;
    do n = ::read(fd, &byte, 1);
    while (n < 0 && errno == EINTR);
    if (n < 0) ok = false;
    // O_APPEND puts the byte at the end, which is the start of an empty file.
    else if (n == 0)
      ok = ::write(fd, "0", 1) == 1;
  }
  ok = ok && ::lseek(fd, 0, SEEK_SET) == 0;
  if (ok) {
    int rc;
    do rc = ::flock(fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    ok = rc == 0;
  }
  if (!ok) {
    close();
    return false;
  }
  locked_ = true;
  return true;
}

}  // namespace gr::platform
