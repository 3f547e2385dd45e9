// The operating-system part of a folder lock: a lock file held open with an exclusive lock
// that never waits. The system drops the lock when the file is closed or the process ends.
#pragma once

#include <cstdint>
#include <filesystem>

namespace gr::platform {

namespace fs = std::filesystem;

class LockFile {
 public:
  // Opens `path` for reading and appending, creating it when missing and keeping its
  // content. Children do not inherit the open file. PlatformError when it cannot be opened.
  explicit LockFile(const fs::path& path);
  // Closes the file, which releases a lock taken through it.
  ~LockFile();
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;

  // Writes the byte "0" into an empty file, goes back to its start and takes the lock
  // without waiting: flock on POSIX (so a second open in this process is refused too), a
  // one-byte range at offset 0 on Windows. Returns false when another holder has the lock,
  // and throws a PlatformError naming the file after any other system failure in these
  // steps (a full disk, an I/O error); the file is closed in both cases.
  bool try_lock();

  // The open file (a descriptor on POSIX, a handle on Windows), or -1 once closed. On POSIX a
  // child given a copy of the descriptor shares the lock: it lasts until every copy is closed.
  std::intptr_t handle() const { return handle_; }

 private:
  void close() noexcept;
  fs::path path_;
  std::intptr_t handle_ = -1;
  bool locked_ = false;
};

}  // namespace gr::platform
