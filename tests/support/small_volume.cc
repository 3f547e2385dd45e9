/*
 * Mounts a tmpfs of a chosen size over a temporary folder, so that a test can run out of disk
 * space without touching a real disk. The first volume moves the process into a private mount
 * namespace, and later ones reuse that result. Each failed step leaves a reason in why_not_ and
 * mounted_ false. Systems other than Linux get versions that do nothing and report no volume.
 */
#include "support/small_volume.h"

#if defined(__linux__)
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

#include <string>
#include <vector>

namespace gr::test {

namespace fs = std::filesystem;

#if defined(__linux__)

namespace {

// Once per process: a mount namespace of our own whose mounts do not propagate back.
bool private_mounts(std::string& why_not) {
  // A static initializer runs once, so a failure is remembered and every later volume reports the
  // same reason.
  static std::string failure = [] {
    if (::unshare(CLONE_NEWNS) != 0)
      return std::string("cannot make a mount namespace: ") + std::strerror(errno);
    // A new namespace can inherit shared propagation; without this recursive change, mounts made
    // here could appear in the original namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return std::string("cannot make mounts private: ") + std::strerror(errno);
    return std::string();
  }();
  why_not = failure;
  return failure.empty();
}

}  // namespace

SmallVolume::SmallVolume(std::uint64_t bytes) {
  if (!private_mounts(why_not_)) return;
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (::mount("tmpfs", path().c_str(), "tmpfs", 0, options.c_str()) != 0) {
    why_not_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
    return;
  }
  mounted_ = true;
}

SmallVolume::~SmallVolume() {
  // A lazy unmount works even while a file in the volume is still open. It runs before dir_ is
  // destroyed, so the folder is no longer a mount point when it is removed.
  if (mounted_) ::umount2(path().c_str(), MNT_DETACH);
}

void SmallVolume::fill() {
  const int fd = ::open((path() / "filler").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return;
  const std::vector<char> block(4096, 'f');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  // A whole block may no longer fit while a few bytes remain, so single bytes take the rest.
  while (::write(fd, block.data(), 1) > 0) {
  }
  ::close(fd);
}

void SmallVolume::empty() {
  // A missing filler is no error, so this may be called without fill().
  std::error_code ignored;
  fs::remove(path() / "filler", ignored);
}

std::optional<std::uint64_t> unwritten_pages(const fs::path& file) {
  // The kernel's cachestat (Linux 6.5): the page-cache state of a range of a file.
  struct Range {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;  // to the end of the file
  } range;
  struct Stat {
    std::uint64_t cache, dirty, writeback, evicted, recently_evicted;
  } stat{};
  constexpr long kCachestat = 451;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // Called by number, so no library wrapper is needed; a kernel without it returns an error, which
  // becomes an empty result.
  const long rc = ::syscall(kCachestat, fd, &range, &stat, 0);
  ::close(fd);
  if (rc != 0) return std::nullopt;
  return stat.dirty + stat.writeback;
}

#else

SmallVolume::SmallVolume(std::uint64_t)
    : why_not_("this system mounts no file systems for a test") {}
SmallVolume::~SmallVolume() = default;
void SmallVolume::fill() {}
void SmallVolume::empty() {}
std::optional<std::uint64_t> unwritten_pages(const fs::path&) {
  return std::nullopt;
}

#endif

}  // namespace gr::test
