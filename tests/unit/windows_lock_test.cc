// Folder locks on Windows: a locked byte range, held against other processes and other opens.
#include <gtest/gtest.h>
#include <windows.h>

#include "base/failures.h"
#include "core/documents.h"
#include "core/process.h"
#include "support/messages.h"
#include "support/temp_dir.h"
#include "support/windows_helper.h"

namespace gr {
namespace {

namespace fs = std::filesystem;
using test::outcome_of_lock;

const std::string kBusy = "Another setup or game session is using this folder";

// Another process tries the lock and reports what happened: "held" or the failure's message.
// A holder that got the lock keeps it until its ToolProcess ends (closing its job).
class OtherProcess {
 public:
  OtherProcess(const test::TempDir& dir, const fs::path& lock_file)
      : log_(dir / ("holder-" + std::to_string(++count_) + ".log")),
        stream_(platform::File::create_truncate(log_)),
        process_({test::test_binary().string()}, dir.path(),
                 test::helper_environment("lock", {{"GR_HELPER_LOCK", lock_file.string()}}),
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

}  // namespace
}  // namespace gr
