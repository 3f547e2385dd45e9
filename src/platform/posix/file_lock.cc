#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "base/failures.h"
#include "platform/system_error.h"

namespace gr::platform {

LockFile::LockFile(const fs::path& path) : path_(path) {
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
  // Only a lock that someone else holds is "in use"; any other failure (a full disk while the
  // byte is written, an I/O error) is reported as what it is.
  const auto fail = [&](const char* what) {
    const std::error_code code = last_error();
    close();
    throw_platform(what, path_, code);
  };
  if (::lseek(fd, 0, SEEK_SET) != 0) fail("Cannot read lock file");
  char byte;
  ssize_t n;
  do n = ::read(fd, &byte, 1);
  while (n < 0 && errno == EINTR);
  if (n < 0) fail("Cannot read lock file");
  if (n == 0) {
    // O_APPEND puts the byte at the end, which is the start of an empty file.
    do n = ::write(fd, "0", 1);
    while (n < 0 && errno == EINTR);
    if (n != 1) {
      if (n == 0) errno = ENOSPC;
      fail("Cannot write lock file");
    }
  }
  if (::lseek(fd, 0, SEEK_SET) != 0) fail("Cannot read lock file");
  int rc;
  do rc = ::flock(fd, LOCK_EX | LOCK_NB);
  while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    if (errno == EWOULDBLOCK) {
      close();
      return false;
    }
    fail("Cannot lock file");
  }
  locked_ = true;
  return true;
}

}  // namespace gr::platform
