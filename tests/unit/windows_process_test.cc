// Supervised tools on Windows: the tool runs in a job, and closing the job ends its whole tree.
#include <gtest/gtest.h>
#include <windows.h>

#include <sstream>
#include <thread>

#include "base/failures.h"
#include "core/process.h"
#include "support/temp_dir.h"
#include "support/windows_helper.h"

namespace gr {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Starts the test program itself as the supervised tool, with environment variables telling it
// which helper role to play. run_command writes the tool's output to log_ and reports failure by
// exception, and the tests check both. For the process tree, the helper writes process numbers to
// a "pids" file, which the tests read to see whether those processes have ended.
class WindowsProcess : public ::testing::Test {
 protected:
  void run(const Environment& env, const CancelFlag& cancel) {
    run_command({test::test_binary().string()}, dir_.path(), env, log_, cancel);
  }
  std::vector<DWORD> pids() {
    std::istringstream text(test::read_file(dir_ / "pids"));
    std::vector<DWORD> result;
    for (DWORD pid; text >> pid;) result.push_back(pid);
    return result;
  }
  Environment tree_env(const char* then) {
    return test::helper_environment(
        "tree", {{"GR_HELPER_PIDS", (dir_ / "pids").string()}, {"GR_HELPER_THEN", then}});
  }

  test::TempDir dir_;
  // Built from dir_, so it must stay declared after it.
  fs::path log_ = dir_ / "tool.log";
  CancelFlag cancel_;
};

TEST_F(WindowsProcess, ExitCodeAndBothStreamsReachTheCaller) {
  for (int code : {0, 3, 255}) {
    SCOPED_TRACE(code);
    Environment env = test::helper_environment("exit", {{"GR_HELPER_CODE", std::to_string(code)}});
    try {
      run(env, cancel_);
      // Reached only when run returns normally, which is right for code 0 alone; 3 and 255 must
      // arrive as CommandFailed.
      EXPECT_EQ(code, 0);
    } catch (const CommandFailed& e) {
      EXPECT_EQ(e.returncode(), code);
      EXPECT_EQ(std::string(e.what()),
                "Conversion failed (code " + std::to_string(code) + "). See " + log_.string());
    }
    // The exact match also shows that the log starts afresh for each run.
    EXPECT_EQ(test::read_file(log_), "to output\nto errors\n");
  }
}

TEST_F(WindowsProcess, RunsInTheGivenFolderWithTheGivenEnvironment) {
  fs::create_directories(dir_ / "work folder");
  // The value is "café" in UTF-8, so a conversion through another code page would change the
  // bytes.
  Environment env = test::helper_environment("show", {{"GR_HELPER_VALUE", "caf\xC3\xA9 & co"}});
  run_command({test::test_binary().string()}, dir_ / "work folder", env, log_, cancel_);
  EXPECT_EQ(test::read_file(log_), (dir_ / "work folder").string() + "\ncaf\xC3\xA9 & co\n");
}

TEST_F(WindowsProcess, AMissingProgramIsAPlatformError) {
  EXPECT_THROW(run_command({(dir_ / "no-such-tool.exe").string()}, dir_.path(),
                           current_environment(), log_, cancel_),
               PlatformError);
}

TEST_F(WindowsProcess, CancellingEndsTheToolAndWhatItStarted) {
  CancelFlag cancel;
  std::thread canceller([&] {
    // Waits for the pids file, so that the cancel reaches a running tool.
    test::wait_for_file(dir_ / "pids");
    cancel.set();
  });
  EXPECT_THROW(run(tree_env("sleep"), cancel), Cancelled);
  // The thread uses the local flag and must finish before that goes out of scope.
  canceller.join();
  std::vector<DWORD> started = pids();
  ASSERT_EQ(started.size(), 2u);
  // Only that the processes end counts: how a process ended by its job reports its exit code
  // differs between systems.
  for (DWORD pid : started) EXPECT_TRUE(test::process_ended(pid, 10000)) << pid;
}

TEST_F(WindowsProcess, WhatTheToolLeftRunningEndsWithTheStep) {
  run(tree_env("exit"), cancel_);
  std::vector<DWORD> started = pids();
  ASSERT_EQ(started.size(), 2u);
  // The second number is the process that the tool left behind.
  EXPECT_TRUE(test::process_ended(started[1], 10000));
}

}  // namespace
}  // namespace gr
