#include "platform/file_lock.h"

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/locking.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <system_error>

#include "base/failures.h"

namespace gr::platform {

LockFile::LockFile(const fs::path& path) : path_(path) {
  int fd = -1;
  // Binary, read and append, created when missing, not inherited by child processes; other
  // handles may open it too, so that a second holder gets as far as the locking step.
  const errno_t err =
      _wsopen_s(&fd, path.c_str(), _O_RDWR | _O_APPEND | _O_CREAT | _O_BINARY | _O_NOINHERIT,
                _SH_DENYNO, _S_IREAD | _S_IWRITE);
  if (err != 0 || fd < 0)
    throw_platform("Cannot open lock file", path,
                   std::error_code(err != 0 ? err : EACCES, std::generic_category()));
  handle_ = fd;
}

LockFile::~LockFile() {
  close();
}

void LockFile::close() noexcept {
  if (handle_ < 0) return;
  const int fd = static_cast<int>(handle_);
  // Closing releases the range too, but the system may do that late; unlocking first makes
  // the lock free the moment the holder leaves its scope.
  if (locked_ && _lseek(fd, 0, SEEK_SET) == 0) _locking(fd, _LK_UNLCK, 1);
  _close(fd);
  handle_ = -1;
  locked_ = false;
}

namespace {

// A read or write refused because another handle has locked the byte.
bool lock_violation() {
  return _doserrno == ERROR_LOCK_VIOLATION || errno == EACCES;
}

}  // namespace

bool LockFile::try_lock() {
  if (handle_ < 0) return false;
  const int fd = static_cast<int>(handle_);
  // Only return values and the reasons of failed reads and writes count here: _locking may
  // refuse and leave errno at 0, and a read of a byte that another handle has locked fails
  // with a lock violation. A lock held elsewhere gives false; any other failure (a full disk
  // while the byte is written) is reported as what it is.
  const auto fail = [&](const char* what, std::error_code code) {
    close();
    throw_platform(what, path_, code);
  };
  const auto crt_error = [] { return std::error_code(errno, std::generic_category()); };
  if (_lseek(fd, 0, SEEK_SET) != 0) fail("Cannot read lock file", crt_error());
  char byte;
  _doserrno = 0;
  errno = 0;
  const int n = _read(fd, &byte, 1);
  if (n < 0) {
    if (lock_violation()) {
      close();
      return false;
    }
    fail("Cannot read lock file", crt_error());
  }
  if (n == 0) {
    _doserrno = 0;
    errno = 0;
    const int written = _write(fd, "0", 1);
    if (written != 1) {
      if (written < 0 && lock_violation()) {
        close();
        return false;
      }
      fail("Cannot write lock file", written == 0 || errno == 0
                                         ? std::make_error_code(std::errc::no_space_on_device)
                                         : crt_error());
    }
  }
  if (_lseek(fd, 0, SEEK_SET) != 0) fail("Cannot read lock file", crt_error());
  // The range is one byte from the current position, which is offset 0.
  if (_locking(fd, _LK_NBLCK, 1) != 0) {
    close();
    return false;
  }
  locked_ = true;
  return true;
}

}  // namespace gr::platform
