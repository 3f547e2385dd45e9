#include "core/process.h"

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/failures.h"
#include "setup/status_log.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using gr::test::read_file;
using gr::test::TempDir;
using gr::test::write_file;

// Supervision of shell-script tools through process groups and signals; the Windows
// counterpart (jobs) is tested in windows_process_test.cc.
#ifndef _WIN32

// --- helper modes -------------------------------------------------------------------------
// The test binary re-runs itself as a child: GR_PROCESS_TEST_HELPER picks what it does before
// any test starts.

// Prints the child's open descriptors, one per line, leaving out the one used for the listing.
int list_descriptors() {
  DIR* folder = ::opendir("/proc/self/fd");
  if (!folder) return 2;
  std::string listing;
  while (dirent* entry = ::readdir(folder)) {
    std::string name = entry->d_name;
    if (name == "." || name == ".." || name == std::to_string(::dirfd(folder))) continue;
    listing += name + "\n";
  }
  ::closedir(folder);
  std::fputs(listing.c_str(), stdout);
  return 0;
}

// Stands in for a setup run: supervises one tool (GR_TEST_TOOL, log GR_TEST_TOOL_LOG). With
// GR_TEST_STATUS_LOG it runs through the command-line modes' own run with that status log;
// otherwise it prints the outcome, and opens no file that could take a closed standard input's
// place.
int supervise() {
  // As if started from a terminal, whatever the test runner ignores.
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal_number, SIG_DFL);
  if (std::getenv("GR_TEST_CLOSE_STDIN")) ::close(0);
  const fs::path tool = std::getenv("GR_TEST_TOOL");
  const auto run = [&](const gr::CancelFlag& cancel) {
    gr::run_command({tool.string()}, tool.parent_path(), gr::current_environment(),
                    std::getenv("GR_TEST_TOOL_LOG"), cancel);
  };
  if (const char* status_log = std::getenv("GR_TEST_STATUS_LOG")) {
    return gr::setup::run_logged(status_log, false,
                                 [&](const gr::StatusSink& status, const gr::CancelFlag& cancel) {
                                   run(cancel);
                                   status("finished");
                                   return 0;
                                 });
  }
  try {
    run(gr::CancelFlag());
    std::printf("finished\n");
    return 0;
  } catch (const std::exception& e) {
    std::printf("%s\n", gr::diagnostic_text(e).c_str());
    return 1;
  }
}

const int helper_mode = [] {
  const char* mode = std::getenv("GR_PROCESS_TEST_HELPER");
  if (!mode) return 0;
  std::fflush(stdout);
  int code = std::string(mode) == "list-fds" ? list_descriptors() : supervise();
  std::fflush(stdout);
  std::_Exit(code);
}();

// --- test helpers -------------------------------------------------------------------------

fs::path test_binary() {
  return fs::read_symlink("/proc/self/exe");
}

fs::path write_script(const fs::path& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body);
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
  return path;
}

// Gone, or a zombie that no longer runs and only waits for its parent to collect it.
bool process_gone(pid_t pid) {
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::size_t close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return true;
  return text[close + 2] == 'Z' || text[close + 2] == 'X';
}

// The parent of a running process.
pid_t parent_of(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  // "pid (name) state ppid ...": the name may hold anything, so it is skipped from its end.
  std::istringstream fields(stat.substr(stat.rfind(')') + 1));
  std::string state;
  pid_t parent = 0;
  fields >> state >> parent;
  return parent;
}

// The processes among `pids` still running after a generous grace period: a killed process
// disappears only when the kernel has delivered the signal.
std::vector<pid_t> survivors(const std::vector<pid_t>& pids) {
  auto deadline = std::chrono::steady_clock::now() + 5s;
  for (;;) {
    std::vector<pid_t> alive;
    for (pid_t pid : pids)
      if (!process_gone(pid)) alive.push_back(pid);
    if (alive.empty() || std::chrono::steady_clock::now() > deadline) return alive;
    std::this_thread::sleep_for(20ms);
  }
}

// Waits until a tool has written `file` (scripts write it under another name and rename it,
// so it is never seen half-written). False after a generous bound.
bool wait_for_file(const fs::path& file) {
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!fs::exists(file)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

std::vector<pid_t> read_pids(const fs::path& file) {
  std::istringstream text(read_file(file));
  std::vector<pid_t> pids;
  for (pid_t pid; text >> pid;) pids.push_back(pid);
  return pids;
}

// Records the pids given as arguments in the file "pids", atomically.
const char* kRecordPids = "record() { echo \"$@\" > pids.tmp && mv pids.tmp pids; }\n";

class ProcessTest : public ::testing::Test {
 protected:
  fs::path script(const std::string& name, const std::string& body) {
    return write_script(dir_ / name, std::string(kRecordPids) + body);
  }
  void run(const std::vector<std::string>& command, const gr::CancelFlag& cancel) {
    gr::run_command(command, dir_.path(), env_, log_, cancel);
  }
  void run(const std::vector<std::string>& command) { run(command, cancel_); }

  TempDir dir_;
  gr::Environment env_ = gr::current_environment();
  fs::path log_ = dir_ / "tool.log";
  gr::CancelFlag cancel_;
};

// --- outcomes -----------------------------------------------------------------------------

TEST_F(ProcessTest, ReportsTheExitCodeOrMinusTheSignalWithTheLogPath) {
  struct Case {
    std::string body;
    std::int64_t code;
  };
  for (const Case& c : std::vector<Case>{{"exit 3\n", 3},
                                         {"exit 255\n", 255},
                                         {"kill -KILL $$\n", -SIGKILL},
                                         {"kill -TERM $$\n", -SIGTERM}}) {
    SCOPED_TRACE(c.body);
    try {
      run({script("tool.sh", c.body).string()});
      ADD_FAILURE() << "no failure";
    } catch (const gr::CommandFailed& e) {
      EXPECT_EQ(e.returncode(), c.code);
      EXPECT_EQ(e.log(), log_);
      EXPECT_EQ(std::string(e.what()),
                "Conversion failed (code " + std::to_string(c.code) + "). See " + log_.string());
    }
  }
}

TEST_F(ProcessTest, OutputAndErrorsShareOneLogInTheOrderWritten) {
  run({script("tool.sh", "echo one; echo two >&2; echo three; echo four >&2\n").string()});
  EXPECT_EQ(read_file(log_), "one\ntwo\nthree\nfour\n");
}

TEST_F(ProcessTest, ASecondRunEmptiesTheLogOfTheFirst) {
  run({script("first.sh", "echo a long first line of output\n").string()});
  EXPECT_THROW(run({script("second.sh", "echo second\nexit 1\n").string()}), gr::CommandFailed);
  EXPECT_EQ(read_file(log_), "second\n");
}

TEST_F(ProcessTest, PassesArgumentsFolderAndExactlyTheGivenEnvironment) {
  fs::path work = dir_ / "work folder";
  fs::create_directories(work);
  fs::path tool = script("tool.sh", "pwd; printf '<%s>\\n' \"$@\"\n");
  gr::CancelFlag cancel;
  gr::run_command({tool.string(), "two words", "", "quote\"d", "$HOME"}, work, env_, log_, cancel);
  EXPECT_EQ(read_file(log_), work.string() + "\n<two words>\n<>\n<quote\"d>\n<$HOME>\n");

  // Nothing of the setup's own environment is added; a bare program name is looked up in the
  // PATH of the given environment.
  gr::run_command({"env"}, work, {{"PATH", "/usr/bin:/bin"}, {"ONLY", "this"}}, log_, cancel);
  EXPECT_EQ(read_file(log_), "ONLY=this\nPATH=/usr/bin:/bin\n");
}

TEST_F(ProcessTest, AMissingProgramIsAPlatformErrorAndLeavesAnEmptyLog) {
  write_file(log_, "old content\n");
  for (const std::string& program :
       {(dir_ / "no-such-tool").string(), std::string("gr-no-such-tool-anywhere")}) {
    SCOPED_TRACE(program);
    EXPECT_THROW(run({program}), gr::PlatformError);
    ASSERT_TRUE(fs::exists(log_));
    EXPECT_EQ(fs::file_size(log_), 0u);
  }
  // A working folder that does not exist stops the start the same way.
  gr::CancelFlag cancel;
  EXPECT_THROW(gr::run_command({script("tool.sh", "echo ran\n").string()}, dir_ / "missing", env_,
                               log_, cancel),
               gr::PlatformError);
  EXPECT_EQ(fs::file_size(log_), 0u);
}

TEST_F(ProcessTest, TheToolInheritsNoDescriptorOfTheSetup) {
  // Opened the way careless code opens files: inheritable.
  int file = ::open("/dev/null", O_RDONLY);
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  env_["GR_PROCESS_TEST_HELPER"] = "list-fds";
  run({test_binary().string()});
  ::close(file);
  ::close(pipe_ends[0]);
  ::close(pipe_ends[1]);
  EXPECT_EQ(read_file(log_), "0\n1\n2\n");
}

// --- ending the tree ----------------------------------------------------------------------

TEST_F(ProcessTest, CancellingEndsTheToolAndEveryProcessItStartedPromptly) {
  // The tool's background child ignores SIGTERM: only the group's SIGKILL ends it.
  fs::path tool = script("tool.sh",
                         "sh -c 'trap \"\" TERM; exec sleep 1000' &\n"
                         "stubborn=$!\n"
                         "sleep 1000 &\n"
                         "echo started\n"
                         "record $$ $stubborn $!\n"
                         "wait\n");
  gr::CancelFlag cancel;
  std::chrono::steady_clock::time_point cancelled_at;
  std::thread canceller([&] {
    wait_for_file(dir_ / "pids");
    cancelled_at = std::chrono::steady_clock::now();
    cancel.set();
  });
  EXPECT_THROW(run({tool.string()}, cancel), gr::Cancelled);
  auto noticed = std::chrono::steady_clock::now() - cancelled_at;
  canceller.join();

  EXPECT_LT(noticed, 2s);
  EXPECT_EQ(read_file(log_), "started\n");  // the partial log stays
  std::vector<pid_t> pids = read_pids(dir_ / "pids");
  ASSERT_EQ(pids.size(), 3u);
  EXPECT_EQ(survivors(pids), std::vector<pid_t>{});
}

TEST_F(ProcessTest, ACancelledFlagSetBeforeTheStartEndsTheToolAtTheFirstWait) {
  cancel_.set();
  EXPECT_THROW(run({script("tool.sh", "record $$\nsleep 1000\n").string()}), gr::Cancelled);
}

TEST_F(ProcessTest, BackgroundProcessesEndWithTheStepAlsoAfterSuccess) {
  run({script("tool.sh", "sleep 1000 &\nrecord $!\necho done\n").string()});
  EXPECT_EQ(read_file(log_), "done\n");
  EXPECT_EQ(survivors(read_pids(dir_ / "pids")), std::vector<pid_t>{});
}

TEST_F(ProcessTest, AToolThatIgnoresTermIsKilledAfterItsGracePeriod) {
  fs::path tool = script("tool.sh",
                         "trap 'echo TERM received' TERM\n"
                         "record $$\n"
                         "while :; do sleep 0.1; done\n");
  gr::platform::File stream = gr::platform::File::create_truncate(log_);
  std::chrono::steady_clock::duration took;
  {
    gr::ToolProcess process({tool.string()}, dir_.path(), env_, stream);
    ASSERT_TRUE(wait_for_file(dir_ / "pids"));
    EXPECT_FALSE(process.poll());
    auto start = std::chrono::steady_clock::now();
    process.end();
    took = std::chrono::steady_clock::now() - start;
  }
  EXPECT_GE(took, 5s);  // the tool had its full grace period
  EXPECT_NE(read_file(log_).find("TERM received"), std::string::npos);
  EXPECT_EQ(survivors(read_pids(dir_ / "pids")), std::vector<pid_t>{});
}

TEST_F(ProcessTest, PollReportsTheEndOnceAndKeepsTheCode) {
  gr::platform::File stream = gr::platform::File::create_truncate(log_);
  gr::ToolProcess process({script("tool.sh", "exit 7\n").string()}, dir_.path(), env_, stream);
  EXPECT_FALSE(process.returncode());
  while (!process.poll()) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(process.poll(), 7);
  EXPECT_EQ(process.returncode(), 7);
}

// --- the setup itself is stopped ----------------------------------------------------------

struct Interrupt {
  int number;
  const char* name;
};

void PrintTo(const Interrupt& c, std::ostream* os) {
  *os << c.name;
}

class InterruptTest : public ProcessTest, public ::testing::WithParamInterface<Interrupt> {};

TEST_P(InterruptTest, ASignalledSetupEndsItsToolBeforeItFails) {
  const int signal_number = GetParam().number;
  fs::path tool = script("tool.sh",
                         "sleep 1000 &\n"
                         "record $PPID $$ $!\n"
                         "wait\n");
  gr::Environment env = env_;
  env["GR_PROCESS_TEST_HELPER"] = "supervise";
  env["GR_TEST_TOOL"] = tool.string();
  env["GR_TEST_TOOL_LOG"] = log_.string();
  env["GR_TEST_STATUS_LOG"] = (dir_ / "status.log").string();
  gr::platform::File stream = gr::platform::File::create_truncate(dir_ / "setup.log");
  gr::ToolProcess setup({test_binary().string()}, dir_.path(), env, stream);
  ASSERT_TRUE(wait_for_file(dir_ / "pids"));
  std::vector<pid_t> pids = read_pids(dir_ / "pids");
  ASSERT_EQ(pids.size(), 3u);
  // The tool's parent is the supervisor of its group; the setup is the supervisor's parent.
  ASSERT_EQ(::kill(parent_of(pids[0]), signal_number), 0);

  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!setup.poll() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(setup.poll(), 1);
  EXPECT_EQ(read_file(dir_ / "status.log"), gr::setup::interrupted_text(GetParam().name) + "\n");
  EXPECT_EQ(survivors({pids[0], pids[1], pids[2]}), std::vector<pid_t>{});
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptTest,
                         ::testing::Values(Interrupt{SIGINT, "SIGINT"},
                                           Interrupt{SIGTERM, "SIGTERM"},
                                           Interrupt{SIGHUP, "SIGHUP"}));

TEST_F(ProcessTest, AToolOfASetupWithoutStandardInputReadsAnEmptyInput) {
  fs::path tool = script("tool.sh", "cat; echo input ended\n");
  gr::Environment env = env_;
  env["GR_PROCESS_TEST_HELPER"] = "supervise";
  env["GR_TEST_TOOL"] = tool.string();
  env["GR_TEST_TOOL_LOG"] = log_.string();
  env["GR_TEST_CLOSE_STDIN"] = "1";
  gr::run_command({test_binary().string()}, dir_.path(), env, dir_ / "setup.log", cancel_);
  EXPECT_EQ(read_file(dir_ / "setup.log"), "finished\n");
  EXPECT_EQ(read_file(log_), "input ended\n");
}

#endif  // !_WIN32

}  // namespace
