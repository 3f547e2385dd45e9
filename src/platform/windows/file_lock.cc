#include "platform/file_lock.h"

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/locking.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "core/failures.h"

namespace gr::platform {

LockFile::LockFile(const fs::path& path) {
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

bool LockFile::try_lock() {
  if (handle_ < 0) return false;
  const int fd = static_cast<int>(handle_);
  // Only return values count here: _locking may refuse and leave errno at 0, and a read of
  // a byte that another handle has locked fails with a lock violation.
  bool ok = _lseek(fd, 0, SEEK_SET) == 0;
  if (ok) {
    char byte;
    const int n = _read(fd, &byte, 1);
    if (n < 0)
      ok = false;
    else if (n == 0)
      ok = _write(fd, "0", 1) == 1;
  }
  ok = ok && _lseek(fd, 0, SEEK_SET) == 0;
  // The range is one byte from the current position, which is offset 0.
  ok = ok && _locking(fd, _LK_NBLCK, 1) == 0;
  if (!ok) {
    close();
    return false;
  }
  locked_ = true;
  return true;
}

}  // namespace gr::platform
