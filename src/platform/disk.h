// The operations that make the setup's state durable (creating, writing and syncing files,
// renaming, removing, making folders, taking a lock file's lock) behind one small interface.
// Documents, releases, the launcher copy, the kit cache, the tool acquisition and the files
// they copy go through the current disk; tests put a disk of their own in its place, which counts
// the operations, stops the sequence at one of them, undoes what a power loss would, or fails a
// write as a full disk does. The system's disk is the only one that the program uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/file_lock.h"
#include "platform/files.h"
#include "platform/folder_hold.h"

namespace gr::platform {

namespace fs = std::filesystem;

class Disk {
 public:
  virtual ~Disk() = default;

  // A new file for writing: only where the name is free when `exclusive` (as
  // File::create_exclusive), else created or emptied (as File::create_truncate).
  virtual File create(const fs::path& path, bool exclusive) = 0;
  virtual void write(File& file, const void* data, std::size_t size) = 0;
  // The file's data on the disk.
  virtual void sync(File& file) = 0;
  // The names in `folder` on the disk (as platform::sync_folder).
  virtual void sync_folder(const fs::path& folder) = 0;
  // The written and closed `files` below `folder`, and the folders that hold them, on the disk
  // (as platform::sync_tree).
  virtual void sync_tree(const fs::path& folder, const std::vector<fs::path>& files) = 0;
  // Renames `from` to `to`: over an existing file when `replace`, else only where `to` is free
  // (as platform::rename_no_replace). PlatformError.
  virtual void rename(const fs::path& from, const fs::path& to, bool replace) = 0;
  // Renames the held folder `from` to `to`, which must not exist (FolderHold::rename).
  virtual void rename_held(FolderHold& hold, const fs::path& from, const fs::path& to) = 0;
  // Removes a file or an empty folder, as std::filesystem::remove with an error code.
  virtual bool remove(const fs::path& path, std::error_code& ec) = 0;
  // Removes a file or a folder with everything in it, as platform::remove_tree.
  virtual std::uintmax_t remove_tree(const fs::path& path, std::error_code& ec) = 0;
  // Deletes the held folder `path` with everything in it and ends the hold
  // (FolderHold::remove). PlatformError.
  virtual void remove_held(FolderHold& hold, const fs::path& path) = 0;
  // Makes one folder, as std::filesystem::create_directory with an error code: false when the
  // name was taken.
  virtual bool make_folder(const fs::path& path, std::error_code& ec) = 0;
  // Makes one folder that only the user can open (as platform::create_private_folder): false
  // when the name was taken. PlatformError.
  virtual bool make_private_folder(const fs::path& path) = 0;
  // Takes the lock of an open lock file (LockFile::try_lock, which writes its byte first).
  virtual bool lock(LockFile& file, const fs::path& path) = 0;
};

// The system's own disk.
Disk& system_disk();

// The disk that durable operations go through: the system's, unless a DiskInPlace holds
// another.
Disk& disk();

// Puts `replacement` in the place of the current disk for the object's lifetime (tests, one
// at a time).
class DiskInPlace {
 public:
  explicit DiskInPlace(Disk& replacement);
  ~DiskInPlace();
  DiskInPlace(const DiskInPlace&) = delete;
  DiskInPlace& operator=(const DiskInPlace&) = delete;

 private:
  Disk* former_;
};

}  // namespace gr::platform
