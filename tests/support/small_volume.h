// A small file system of its own for a test: a full disk on demand, and whether a file's
// data still waits in memory to be written.
//
//   test::SmallVolume volume(1 << 20);
//   if (!volume.mounted()) GTEST_SKIP() << volume.why_not();
//   volume.fill();                        // no byte left
//   ...                                   // the write under test fails with a full disk
//   volume.empty();                       // room again
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace gr::test {

// A tmpfs of `bytes` at path(). The test process first moves into a mount namespace of its
// own, so that no other process sees the mount and it goes away with the process; programs
// that the test starts afterwards see it. Where the process may not mount (no privilege, not
// Linux), mounted() is false and why_not() says why.
class SmallVolume {
 public:
  explicit SmallVolume(std::uint64_t bytes);
  ~SmallVolume();
  SmallVolume(const SmallVolume&) = delete;
  SmallVolume& operator=(const SmallVolume&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why_not() const { return why_not_; }
  const std::filesystem::path& path() const { return dir_.path(); }
  std::filesystem::path operator/(const std::string& name) const { return dir_ / name; }

  // Takes every free byte with a file "filler"; empty() removes it.
  void fill();
  void empty();

 private:
  TempDir dir_;
  bool mounted_ = false;
  std::string why_not_;
};

// The pages of `file` that are changed in memory but not yet written to the disk (dirty or
// under writeback), or nothing where the system cannot tell (no cachestat).
std::optional<std::uint64_t> unwritten_pages(const std::filesystem::path& file);

}  // namespace gr::test
