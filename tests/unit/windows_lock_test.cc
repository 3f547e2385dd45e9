// Folder locks on Windows: a locked byte range, held against other processes and other opens;
// and folder holds, which keep a staging folder from other processes' clean-up.
#include <gtest/gtest.h>
#include <windows.h>

#include "base/failures.h"
#include "core/documents.h"
#include "core/process.h"
#include "platform/files.h"
#include "platform/folder_hold.h"
#include "support/messages.h"
#include "support/temp_dir.h"
#include "support/windows_helper.h"

namespace gr {
namespace {

namespace fs = std::filesystem;
using test::outcome_of_lock;

const std::string kBusy = "Another setup or game session is using this folder";

// Another process tries the lock (or, in mode "hold", a folder hold) and reports what happened:
// "held", "refused" (a hold only) or the failure's message. A holder that got it keeps it until
// its ToolProcess ends (closing its job).
class OtherProcess {
 public:
  OtherProcess(const test::TempDir& dir, const fs::path& lock_file, const char* mode = "lock")
      : log_(dir / ("holder-" + std::to_string(++count_) + ".log")),
        stream_(platform::File::create_truncate(log_)),
        process_({test::test_binary().string()}, dir.path(),
                 test::helper_environment(mode, {{"GR_HELPER_LOCK", lock_file.string()}}),
                 stream_) {}

  // The helper's report, once it has one.
  std::string outcome() {
    for (int i = 0; i < 3000; ++i) {
      std::string text = test::read_file(log_);
      if (!text.empty() && text.back() == '\n') return text.substr(0, text.size() - 1);
      if (process_.poll() && i > 0) return test::read_file(log_);
      ::Sleep(10);
    }
    return "no report";
  }
  void end() { process_.end(); }

 private:
  static inline int count_ = 0;
  fs::path log_;
  platform::File stream_;
  ToolProcess process_;
};

TEST(WindowsLock, AnotherProcessIsRefusedWhileHeldAndSucceedsAfterwards) {
  test::TempDir dir;
  const fs::path file = dir / "cache/setup.lock";
  {
    Lock lock(file);
    EXPECT_EQ(OtherProcess(dir, file).outcome(), kBusy);
  }
  EXPECT_EQ(OtherProcess(dir, file).outcome(), "held");
}

TEST(WindowsLock, ASecondOpenInTheSameProcessIsRefusedAndDoesNotFreeTheFirst) {
  test::TempDir dir;
  const fs::path file = dir / "session.lock";
  {
    Lock first(file);
    EXPECT_EQ(outcome_of_lock(file), kBusy);
    EXPECT_EQ(OtherProcess(dir, file).outcome(), kBusy);
  }
  EXPECT_EQ(outcome_of_lock(file), "taken");
}

TEST(WindowsLock, AnEndedHolderReleasesTheLock) {
  test::TempDir dir;
  const fs::path file = dir / "dependency.lock";
  OtherProcess holder(dir, file);
  ASSERT_EQ(holder.outcome(), "held");
  EXPECT_EQ(outcome_of_lock(file), kBusy);
  holder.end();
  EXPECT_EQ(outcome_of_lock(file), "taken");
  EXPECT_EQ(test::read_file(file), "0");
}

TEST(WindowsFolderHold, HeldAgainstOtherHoldersWhileItCanBeListedRenamedAndRemoved) {
  test::TempDir dir;
  const fs::path staging = dir / "extract-a";
  test::write_file(staging / "tools/step.exe", "tool");
  auto hold = platform::FolderHold::take(staging);
  ASSERT_TRUE(hold);
  EXPECT_EQ(OtherProcess(dir, staging, "hold").outcome(), "refused");
  EXPECT_FALSE(platform::FolderHold::take(staging));

  // What an extraction does with its held staging folder: lists and reads it, then renames it.
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(staging))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names.size(), 2u);
  hold->rename(dir / "promoted");
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_EQ(test::read_file(dir / "promoted/tools/step.exe"), "tool");
  EXPECT_EQ(OtherProcess(dir, dir / "promoted", "hold").outcome(), "refused");
  hold->remove();
  EXPECT_FALSE(fs::exists(dir / "promoted"));
}

TEST(WindowsFolderHold, AnEndedHoldersFolderCanBeTaken) {
  test::TempDir dir;
  const fs::path staging = dir / "extract-b";
  fs::create_directories(staging);
  {
    OtherProcess holder(dir, staging, "hold");
    ASSERT_EQ(holder.outcome(), "held");
    EXPECT_FALSE(platform::FolderHold::take(staging));
    holder.end();
  }
  EXPECT_TRUE(platform::FolderHold::take(staging));
}

// A scanner or an indexer keeping a file open with delete sharing: where the name stays until
// the file is closed (no POSIX delete semantics, as under Wine), the removal of the held folder
// fails instead of trying forever; the folder's hold ends either way.
TEST(WindowsFolderHold, RemovalEndsWhileAFileInsideIsHeldOpen) {
  test::TempDir dir;
  const fs::path staging = dir / "extract-c";
  test::write_file(staging / "tools/step.exe", "tool");
  auto hold = platform::FolderHold::take(staging);
  ASSERT_TRUE(hold);
  {
    platform::File open = platform::File::open_read(staging / "tools/step.exe");
    try {
      hold->remove();
    } catch (const PlatformError& e) {
      EXPECT_EQ(std::string(e.what()).rfind("Cannot remove folder: ", 0), 0u) << e.what();
      EXPECT_TRUE(fs::exists(staging / "tools"));
    }
  }
  EXPECT_TRUE(platform::FolderHold::take(staging) || !fs::exists(staging));
  std::error_code ec;
  platform::remove_tree(staging, ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_FALSE(fs::exists(staging));
}

}  // namespace
}  // namespace gr
