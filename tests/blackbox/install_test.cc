// Unattended installations of the built program: real processes, real locks, a real kill.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "blackbox/program_run.h"
#include "core/documents.h"
#include "core/verify.h"
#include "support/install_fixture.h"
#include "support/messages.h"
#include "support/temp_dir.h"

namespace gr {
namespace {

namespace fs = std::filesystem;
using test::InstallFixture;
using test::StepScript;
using test::text_of;

using test::output_lines;
using test::PROGRAM;

// One run of the program with its standard output in a file.
class SetupRun : public test::ProgramRun {
 public:
  SetupRun(const std::vector<std::string>& args, const fs::path& out)
      : ProgramRun(PROGRAM, args, out) {}
};

class Unattended : public ::testing::Test {
 protected:
  std::vector<std::string> args(const fs::path& log = {}) const {
    std::vector<std::string> a{"--unattended",    "--kit",   text_of(f.kit),  "--disc",
                               text_of(f.disc),   "--dsr",   text_of(f.dsr),  "--destination",
                               text_of(f.target), "--cache", text_of(f.cache)};
    if (!log.empty()) a.push_back("--status-log=" + text_of(log));
    return a;
  }
  int run(const fs::path& log = {}) {
    fs::remove(f.ran_log);
    return SetupRun(args(log), f.dir / "stdout.txt").wait();
  }
  std::string status_log() const { return test::read_file(f.cache / "setup-status.log"); }

  // A kit whose first step touches "started" and then waits until `gate` exists.
  void write_held_kit(const fs::path& gate) {
    std::vector<StepScript> steps = test::standard_steps(2);
    steps[0].body = "touch '" + text_of(f.dir / "started") + "'\nwhile [ ! -e '" + text_of(gate) +
                    "' ]; do sleep 0.05; done\n" + steps[0].body;
    f.write_kit(steps);
  }

  static void wait_for(const fs::path& file) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(file) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(fs::exists(file)) << file;
  }

  InstallFixture f;
};

TEST_F(Unattended, InstallsThenOnlyVerifies) {
  f.write_kit(test::standard_steps(3));
  ASSERT_EQ(run(), 0) << status_log();
  const std::vector<std::string> first = output_lines(status_log());
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.back(), "Installation Complete");
  EXPECT_EQ(test::read_file(f.dir / "stdout.txt"), status_log());  // echoed line by line
  EXPECT_EQ(f.ran(), (std::vector<std::string>{"step1", "step2", "assemble"}));

  // The program installed itself as the launcher.
  const std::string folder = sha(PROGRAM).substr(0, 12);
  EXPECT_EQ(sha(f.target / "launchers" / folder / "Gloamreach.exe"), sha(PROGRAM));
  EXPECT_EQ(test::read_file(f.target / "Play Gloamreach.cmd"),
            "@echo off\n\"%~dp0launchers\\" + folder + "\\Gloamreach.exe\" --play \"%~dp0.\"\n");

  const fs::path log = f.dir / "logs" / "second.log";
  ASSERT_EQ(run(log), 0);
  EXPECT_EQ(test::read_file(log),
            "Checking Build Kit\nChecking Game Files\nInstallation Verified\n");
  EXPECT_TRUE(f.ran().empty());
}

TEST_F(Unattended, FailureEndsTheLogWithItsDiagnosticText) {
  std::vector<StepScript> steps = test::standard_steps(2);
  steps[0].body = "exit 3\n";
  f.write_kit(steps);
  EXPECT_EQ(run(), 1);
  const std::vector<std::string> log = output_lines(status_log());
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "CommandFailed: Conversion failed (code 3). See " +
                            text_of(f.work() / "setup-logs" / "step1.log"));
}

TEST_F(Unattended, MissingPathIsAUsageError) {
  f.write_kit(test::standard_steps(2));
  std::vector<std::string> a = args();
  a.resize(a.size() - 2);  // no --cache
  EXPECT_EQ(SetupRun(a, f.dir / "stdout.txt").wait(), 2);
  EXPECT_FALSE(fs::exists(f.cache));
}

// Whether a process still runs (a zombie that only waits to be collected does not).
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return false;
  return text[close + 2] != 'Z' && text[close + 2] != 'X';
}

TEST_F(Unattended, KilledInstallationEndsTheStepsWholeTreeAndResumes) {
  // Step 2 holds the run the first time. It starts two background processes, one of which
  // ignores SIGTERM, records every pid of its tree and waits.
  const fs::path started = f.dir / "started";
  const fs::path pids = f.dir / "pids";
  std::vector<StepScript> steps = test::standard_steps(4);
  steps[1].body = "if [ ! -e '" + text_of(started) +
                  "' ]; then\n"
                  "  sh -c 'trap \"\" TERM; while :; do sleep 0.1; done' &\n"
                  "  stubborn=$!\n"
                  "  sleep 600 &\n"
                  "  echo $$ $stubborn $! > '" +
                  text_of(pids) +
                  "'\n"
                  "  touch '" +
                  text_of(started) +
                  "'\n"
                  "  wait\n"
                  "fi\n" +
                  steps[1].body;
  f.write_kit(steps);
  {
    SetupRun first(args(), f.dir / "stdout.txt");
    wait_for(started);
    first.kill();
    EXPECT_EQ(first.wait(), -SIGKILL);
  }
  // Nobody cleans up after the killed setup: its tool's tree ends by itself, the stubborn
  // process after the grace period.
  std::vector<pid_t> tree;
  {
    std::istringstream text(test::read_file(pids));
    for (pid_t pid; text >> pid;) tree.push_back(pid);
  }
  ASSERT_EQ(tree.size(), 3u);
  for (pid_t pid : tree)
    EXPECT_TRUE(test::eventually([&] { return !running(pid); })) << "still running: " << pid;

  ASSERT_EQ(run(), 0) << status_log();
  EXPECT_EQ(f.ran(), (std::vector<std::string>{"step2", "step3", "assemble"}));
  EXPECT_EQ(output_lines(status_log()).back(), "Installation Complete");
}

TEST_F(Unattended, AClosedStandardOutputEndsTheEchoButNotTheRun) {
  // As in `gloamreach-setup --unattended ... | head -1`: the reader goes away after the first
  // line, while step 1 waits, so every later echo meets a closed pipe.
  const fs::path gate = f.dir / "gate";
  std::vector<StepScript> steps = test::standard_steps(3);
  steps[0].body = "while [ ! -e '" + text_of(gate) + "' ]; do sleep 0.05; done\n" + steps[0].body;
  f.write_kit(steps);
  const fs::path pipe = f.dir / "stdout.fifo";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  SetupRun setup(args(), pipe);
  const int reader = ::open(pipe.c_str(), O_RDONLY);  // once the program has opened it
  ASSERT_GE(reader, 0);
  std::string first;
  for (char c; first.find('\n') == std::string::npos && ::read(reader, &c, 1) == 1;) first += c;
  ::close(reader);
  EXPECT_EQ(first, "Checking Build Kit\n");
  test::write_file(gate, "");

  EXPECT_EQ(setup.wait(), 0) << status_log();
  const std::vector<std::string> log = output_lines(status_log());
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), "Checking Build Kit");
  EXPECT_EQ(log.back(), "Installation Complete");
  EXPECT_EQ(f.ran(), (std::vector<std::string>{"step1", "step2", "assemble"}));
}

TEST_F(Unattended, SecondInstallationIsRefusedWhileTheFirstRuns) {
  const fs::path gate = f.dir / "gate";
  write_held_kit(gate);
  SetupRun first(args(), f.dir / "first.txt");
  wait_for(f.dir / "started");
  const fs::path log = f.dir / "second.log";
  EXPECT_EQ(SetupRun(args(log), f.dir / "second.txt").wait(), 1);
  const std::vector<std::string> second = output_lines(test::read_file(log));
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(second.back(), "ValidationError: Another setup or game session is using this folder");
  test::write_file(gate, "");
  EXPECT_EQ(first.wait(), 0);
}

TEST_F(Unattended, ASecondRunLeavesTheStatusLogOfTheRunningOneAlone) {
  const fs::path gate = f.dir / "gate";
  write_held_kit(gate);
  SetupRun first(args(), f.dir / "first.txt");
  wait_for(f.dir / "started");
  const std::string before = status_log();

  // Same build folder, same default log: the second run is refused without touching it.
  test::ProgramRun second(PROGRAM, args(), f.dir / "second.txt", f.dir / "second-errors.txt");
  EXPECT_EQ(second.wait(), 1);
  EXPECT_EQ(test::read_file(f.dir / "second-errors.txt"),
            "ValidationError: Another setup is writing this status log: " +
                text_of(f.cache / "setup-status.log") +
                "\nWait for it to finish, or choose another log with --status-log.\n");
  EXPECT_EQ(status_log(), before);

  test::write_file(gate, "");
  EXPECT_EQ(first.wait(), 0);
  EXPECT_EQ(status_log(), test::read_file(f.dir / "first.txt"));  // whole, as it was echoed
  EXPECT_EQ(output_lines(status_log()).front(), "Checking Build Kit");
  EXPECT_EQ(output_lines(status_log()).back(), "Installation Complete");
}

// Runs that end before any marker is written leave the folders' lock files behind; those
// folders must still take an installation afterwards.
TEST_F(Unattended, AFolderThatOnlyHoldsLockFilesTakesAnInstallation) {
  struct Case {
    const char* name;
    std::function<void()> before;
  };
  const Case cases[] = {
      {"a run refused while the game holds the installation",
       [this] {
         Lock game(f.target / "session.lock");
         EXPECT_EQ(run(), 1);
         EXPECT_EQ(output_lines(status_log()).back(),
                   "ValidationError: Another setup or game session is using this folder");
         EXPECT_TRUE(fs::exists(f.cache / "setup.lock"));
       }},
      {"the game started on a folder not installed yet",
       [this] {
         fs::create_directories(f.target);
         test::ProgramRun play(PROGRAM, {"--play", text_of(f.target)}, {},
                               f.dir / "play-errors.txt",
                               {{"DISPLAY", std::nullopt},
                                {"WAYLAND_DISPLAY", std::nullopt},
                                {"QT_QPA_PLATFORM", std::nullopt}});
         EXPECT_EQ(play.wait(), 1);
         EXPECT_TRUE(fs::exists(f.target / "session.lock"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(f.target);
    fs::remove_all(f.cache);
    f.write_kit(test::standard_steps(2));
    c.before();
    ASSERT_EQ(run(), 0) << status_log();
    EXPECT_EQ(output_lines(status_log()).back(), "Installation Complete");
  }
}

// An empty value is the current folder, and ".", "x/.." or a trailing separator name the
// folder itself, for every path of an installation.
struct FolderSpelling {
  const char* name;
  const char* option;  // replaced in the usual arguments, or added
  const char* value;
  fs::path InstallFixture::*cwd;  // the folder the program starts in (nullptr: the fixture's)
  const char* cwd_below;          // a sub-folder of that one, when given
};

void PrintTo(const FolderSpelling& c, std::ostream* os) {
  *os << c.name;
}

class FolderSpellings : public Unattended, public ::testing::WithParamInterface<FolderSpelling> {};

TEST_P(FolderSpellings, InstallIntoTheNamedFolders) {
  const FolderSpelling& c = GetParam();
  f.write_kit(test::standard_steps(2));
  const fs::path folder = c.cwd ? f.*c.cwd : f.dir.path();
  const fs::path cwd = c.cwd_below ? folder / c.cwd_below : folder;
  fs::create_directories(cwd);
  std::vector<std::string> a = args();
  const auto given = std::find(a.begin(), a.end(), c.option);
  if (given != a.end())
    *std::next(given) = c.value;
  else
    a.push_back(std::string(c.option) + "=" + c.value);
  const int code =
      test::ProgramRun(PROGRAM, a, f.dir / "stdout.txt", f.dir / "stderr.txt", {}, cwd).wait();
  const std::string log = test::read_file(f.dir / "stdout.txt");
  ASSERT_EQ(code, 0) << log;
  EXPECT_EQ(output_lines(log).back(), "Installation Complete");
  EXPECT_TRUE(fs::exists(f.target / "current.json"));
  EXPECT_TRUE(fs::exists(f.cache / "installation.json"));
  // The build folder holds only what the program puts there: no folder of a spelling.
  for (const auto& entry : fs::directory_iterator(f.cache))
    EXPECT_TRUE(entry.path().filename() == "work" || entry.path().filename() == "setup.lock" ||
                entry.path().filename() == "installation.json" ||
                entry.path().filename() == "setup-status.log")
        << entry.path();
  if (std::string(c.option) == "--status-log")
    EXPECT_EQ(test::read_file(cwd / "setup-status.log"), log);
  else
    EXPECT_EQ(status_log(), log);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FolderSpellings,
    ::testing::Values(
        FolderSpelling{"EmptyDestination", "--destination", "", &InstallFixture::target, nullptr},
        FolderSpelling{"DotDestination", "--destination", ".", &InstallFixture::target, nullptr},
        FolderSpelling{"UpDestination", "--destination", "Gloamreach/x/..", nullptr, nullptr},
        FolderSpelling{"EmptyCache", "--cache", "", &InstallFixture::cache, nullptr},
        FolderSpelling{"DotCache", "--cache", ".", &InstallFixture::cache, nullptr},
        FolderSpelling{"UpCache", "--cache", "build/x/..", nullptr, nullptr},
        FolderSpelling{"TrailingDotCache", "--cache", "build/.", nullptr, nullptr},
        FolderSpelling{"EmptyGameFolder", "--dsr", "", &InstallFixture::dsr, nullptr},
        FolderSpelling{"EmptyKit", "--kit", "", &InstallFixture::kit, nullptr},
        FolderSpelling{"DotKit", "--kit", "./.", &InstallFixture::kit, nullptr},
        FolderSpelling{"EmptyStatusLog", "--status-log", "", nullptr, "logs"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Every installation gets a copy of the program as its launcher: optimised builds ship it
// without symbols and debug information (kept apart, beside the program, for debuggers).
TEST(Programs, AreStrippedInOptimisedBuilds) {
  if (!GR_PROGRAMS_STRIPPED) GTEST_SKIP() << "a Debug build keeps its debug information";
  for (const char* name : {"gloamreach-setup", "gloamreach-kit"}) {
    const fs::path program = fs::path(GR_BINARY_DIR) / name;
    if (!fs::exists(program)) continue;
    const std::string bytes = test::read_file(program);
    // The section names of an ELF file are text in the file itself.
    EXPECT_EQ(bytes.find(".debug_info"), std::string::npos) << name;
    EXPECT_EQ(bytes.find(".symtab"), std::string::npos) << name;
    if (GR_DEBUG_INFORMATION_APART) {
      EXPECT_NE(bytes.find(".gnu_debuglink"), std::string::npos) << name;
      EXPECT_TRUE(fs::exists(program.string() + ".debug")) << name;
    }
  }
}

// The game keeps the installation locked while it runs, whatever happens to the launcher that
// started it: a stop request is passed on to the game, and a killed launcher leaves the lock
// with the game.
struct LauncherStop {
  const char* name;
  int signal_number;
  const char* passed_on;  // what the game was told, one line per request
};

void PrintTo(const LauncherStop& c, std::ostream* os) {
  *os << c.name;
}

class StoppedLauncher : public Unattended, public ::testing::WithParamInterface<LauncherStop> {
 protected:
  // A kit whose engine notes "<hold>.started", each stop request it gets in "<hold>.signals"
  // (without ending), and runs until "<hold>.release" exists; then it exits with 5.
  void write_kit_with_held_game() {
    std::vector<StepScript> steps = test::standard_steps(2);
    const std::string engine =
        "#!/bin/sh\n"
        "[ -n \"$TEST_GAME_HOLD\" ] || exit 5\n"
        "for s in TERM INT HUP; do trap \"echo $s >> '$TEST_GAME_HOLD.signals'\" $s; done\n"
        ": > \"$TEST_GAME_HOLD.started\"\n"
        "while [ ! -e \"$TEST_GAME_HOLD.release\" ]; do sleep 0.05; done\n"
        "exit 5\n";
    std::string& body = steps.back().body;
    const std::string plain = "printf 'engine' > payload/engine/zodazurur.exe\n";
    ASSERT_NE(body.find(plain), std::string::npos);
    body.replace(body.find(plain), plain.size(),
                 "cat > payload/engine/zodazurur.exe <<'ENGINE'\n" + engine +
                     "ENGINE\nchmod 755 payload/engine/zodazurur.exe\n");
    f.write_kit(steps);
  }

  int play(const std::string& name, const fs::path& hold = {}) {
    test::ProgramRun::Environment env{{"DISPLAY", std::nullopt},
                                      {"WAYLAND_DISPLAY", std::nullopt},
                                      {"QT_QPA_PLATFORM", std::nullopt}};
    if (!hold.empty()) env["TEST_GAME_HOLD"] = text_of(hold);
    return test::ProgramRun(PROGRAM, {"--play", text_of(f.target)}, {}, f.dir / (name + ".txt"),
                            env)
        .wait();
  }
};

TEST_P(StoppedLauncher, LeavesTheInstallationLockedUntilTheGameEnds) {
  write_kit_with_held_game();
  ASSERT_EQ(run(), 0) << status_log();
  const fs::path hold = f.dir / "hold";
  // Whatever happens below, the game is let go.
  struct Release {
    fs::path file;
    ~Release() { test::write_file(file, ""); }
  } release{hold.string() + ".release"};

  test::ProgramRun launcher(PROGRAM, {"--play", text_of(f.target)}, {}, f.dir / "launcher.txt",
                            {{"TEST_GAME_HOLD", text_of(hold)},
                             {"DISPLAY", std::nullopt},
                             {"WAYLAND_DISPLAY", std::nullopt},
                             {"QT_QPA_PLATFORM", std::nullopt}});
  wait_for(hold.string() + ".started");
  launcher.signal(GetParam().signal_number);
  if (GetParam().signal_number == SIGKILL) {
    EXPECT_EQ(launcher.wait(), -SIGKILL);
  } else {
    ASSERT_TRUE(test::eventually([&] { return fs::exists(hold.string() + ".signals"); }));
    EXPECT_TRUE(launcher.running());  // still waiting for the game
  }

  EXPECT_EQ(play("second"), 1);
  EXPECT_EQ(test::read_file(f.dir / "second.txt"),
            "Gloamreach: Another setup or game session is using this folder\n");
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(output_lines(status_log()).back(),
            "ValidationError: Another setup or game session is using this folder");
  EXPECT_EQ(f.releases().size(), 1u);

  test::write_file(release.file, "");
  if (GetParam().signal_number != SIGKILL) {
    EXPECT_EQ(launcher.wait(), 5);
  }
  // Once the game has ended, the installation is free again (a killed launcher cannot say
  // when that is).
  EXPECT_TRUE(test::eventually([&] { return play("third") == 5; }))
      << test::read_file(f.dir / "third.txt");
  EXPECT_EQ(run(), 0) << status_log();
  const std::string signals = hold.string() + ".signals";
  EXPECT_EQ(fs::exists(signals) ? test::read_file(signals) : "", GetParam().passed_on);
}

INSTANTIATE_TEST_SUITE_P(Stops, StoppedLauncher,
                         ::testing::Values(LauncherStop{"Terminated", SIGTERM, "TERM\n"},
                                           LauncherStop{"Interrupted", SIGINT, "INT\n"},
                                           LauncherStop{"HungUp", SIGHUP, "HUP\n"},
                                           LauncherStop{"Killed", SIGKILL, ""}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A disc that is no file is refused as no image, and a named pipe in its place does not hold
// the run: it is never opened.
class DiscThatIsNoFile : public Unattended, public ::testing::WithParamInterface<const char*> {};

TEST_P(DiscThatIsNoFile, IsRefusedAsNoImage) {
  const fs::path disc = f.dir / "TP {USA}.iso";
  const std::string kind = GetParam();
  fs::path cwd = f.dir.path();
  std::string value = text_of(disc);
  if (kind == "pipe") {
    ASSERT_EQ(::mkfifo(disc.c_str(), 0600), 0);
  }
  if (kind == "folder") fs::create_directory(disc);
  if (kind == "current folder") {
    fs::create_directory(disc);
    cwd = disc;
    value = "";
  }
  f.write_kit(test::standard_steps(2));
  std::vector<std::string> a = args();
  *std::next(std::find(a.begin(), a.end(), "--disc")) = value;
  EXPECT_EQ(test::ProgramRun(PROGRAM, a, f.dir / "stdout.txt", {}, {}, cwd).wait(), 1);
  EXPECT_EQ(output_lines(status_log()).back(),
            "ValidationError: Select a GameCube Twilight Princess ISO or GCM image");
}

INSTANTIATE_TEST_SUITE_P(Kinds, DiscThatIsNoFile,
                         ::testing::Values("pipe", "folder", "current folder"),
                         [](const auto& param_info) {
                           std::string name = param_info.param;
                           std::replace(name.begin(), name.end(), ' ', '_');
                           return name;
                         });

}  // namespace
}  // namespace gr
