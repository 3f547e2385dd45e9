/*
 * Forwards each Disk operation to the platform function, file object or std::filesystem call that
 * performs it, and keeps one process-wide pointer to the disk in use. disk() reads that pointer at
 * each call, and DiskInPlace swaps it and later puts the former value back.
 */
#include "platform/disk.h"

#include <atomic>

#include "base/failures.h"
#include "platform/rename.h"
#include "platform/secure_folder.h"

namespace gr::platform {

namespace {

class SystemDisk final : public Disk {
 public:
  File create(const fs::path& path, bool exclusive) override {
    return exclusive ? File::create_exclusive(path) : File::create_truncate(path);
  }
  void write(File& file, const void* data, std::size_t size) override { file.write(data, size); }
  void sync(File& file) override { file.sync(); }
  void sync_folder(const fs::path& folder) override { platform::sync_folder(folder); }
  void sync_tree(const fs::path& folder, const std::vector<fs::path>& files) override {
    platform::sync_tree(folder, files);
  }
  void rename(const fs::path& from, const fs::path& to, bool replace) override {
    // fs::rename would replace an existing file, so the exclusive case needs its own call.
    if (!replace) {
      rename_no_replace(from, to);
      return;
    }
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec) throw_platform("Cannot rename", from, ec);
  }
  // The hold itself stands for the folder, so the source path is not used here.
  void rename_held(FolderHold& hold, const fs::path&, const fs::path& to) override {
    hold.rename(to);
  }
  bool remove(const fs::path& path, std::error_code& ec) override { return fs::remove(path, ec); }
  std::uintmax_t remove_tree(const fs::path& path, std::error_code& ec) override {
    return platform::remove_tree(path, ec);
  }
  void remove_held(FolderHold& hold, const fs::path&) override { hold.remove(); }
  bool make_folder(const fs::path& path, std::error_code& ec) override {
    return fs::create_directory(path, ec);
  }
  bool make_private_folder(const fs::path& path) override { return create_private_folder(path); }
  bool lock(LockFile& file, const fs::path&) override { return file.try_lock(); }
};

// Null stands for the system's disk.
std::atomic<Disk*> g_current{nullptr};

}  // namespace

Disk& system_disk() {
  static SystemDisk disk;
  return disk;
}

Disk& disk() {
  Disk* current = g_current.load();
  return current ? *current : system_disk();
}

// The replacement is not owned and must outlive this object. Nested objects must end in reverse
// order, or a former pointer is restored too early.
DiskInPlace::DiskInPlace(Disk& replacement) : former_(g_current.exchange(&replacement)) {}

DiskInPlace::~DiskInPlace() {
  g_current.store(former_);
}

}  // namespace gr::platform
