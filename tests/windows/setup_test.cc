// The player's road through the real Windows programs: the kit maker bundles a kit into the
// setup, the setup unpacks it into the user's kit cache, installs with tools that are Windows
// programs, survives being killed in the middle of a step, and the installation starts its
// engine through "Play Gloamreach.cmd" and cmd.exe.
#include <windows.h>

#include <gtest/gtest.h>
#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "core/documents.h"
#include "core/json.h"
#include "core/process.h"
#include "core/verify.h"
#include "platform/command_line.h"
#include "platform/program.h"
#include "platform/windows/win_text.h"
#include "support/install_fixture.h"
#include "support/kit_fixture.h"
#include "support/temp_dir.h"
#include "support/windows_helper.h"
#include "windows/programs.h"
#include "windows/step_kit.h"

namespace gr {
namespace {

namespace fs = std::filesystem;
using platform::narrow;
using platform::widen;

class WindowsSetup : public ::testing::Test {
 protected:
  WindowsSetup() {
    // The installation goes where a player's might: spaces, braces and non-ASCII letters.
    f.target = f.dir / "Spiele {Ω} ä" / "Gloamreach";
    // The conversion folder must be short, as the setup tells a player to choose it.
    f.cache = fs::path(L"C:\\GRB-" + std::to_wstring(::GetCurrentProcessId()));
    fs::remove_all(f.cache);
    setup_folder = f.dir / "Setup ü";
    fs::create_directories(setup_folder);
    fs::copy_file(beside("gloamreach-setup.exe"), setup_folder / "gloamreach-setup.exe");
    write_kit();
  }
  ~WindowsSetup() override {
    std::error_code ignored;
    if (!kit_cache_entry.empty()) fs::remove_all(kit_cache_entry, ignored);
    fs::remove_all(f.cache, ignored);
  }

  void write_kit() {
    test::write_step_kit(f, hold);
    // Where the setup keeps this kit once unpacked: LOCALAPPDATA\GR\kit\<first 12 of its id>.
    const std::optional<std::string> local = platform::environment_variable("LOCALAPPDATA");
    ASSERT_TRUE(local && !local->empty());
    kit_cache_entry = utf8_path(*local) / "GR" / "kit" / sha(f.kit / "kit.json").substr(0, 12);
    fs::remove_all(kit_cache_entry);
  }

  void bundle() {
    const fs::path out = f.dir / "kit.out";
    ASSERT_EQ(run_program(
                  {utf8_text(kit_tool), "bundle", utf8_text(f.kit), utf8_text(setup_folder)}, out),
              0u)
        << read_all(out);
    ASSERT_TRUE(fs::is_regular_file(setup_folder / "bundled-kit.zip"));
  }

  std::vector<std::string> unattended() const {
    return {utf8_text(setup_folder / "gloamreach-setup.exe"),
            "--unattended",
            "--kit",
            utf8_text(f.kit),
            "--disc",
            utf8_text(f.disc),
            "--dsr",
            utf8_text(f.dsr),
            "--destination",
            utf8_text(f.target),
            "--cache",
            utf8_text(f.cache)};
  }

  // The player's shortcut, through the command interpreter as Explorer starts it: the engine
  // of the current release with the disc and the profile's options.
  void play_and_check() {
    const fs::path record = f.dir / "engine";
    const fs::path play_out = f.dir / "play.out";
    ASSERT_EQ(play_through_cmd(f.target, record, play_out), 0u) << read_all(play_out);
    const std::string command_line = read_all(utf8_path(utf8_text(record) + ".cmdline"));
    const std::vector<std::string> arguments = split_command_line(command_line);
    const fs::path release =
        f.target / utf8_path(read(f.target / "current.json")["release"].get<std::string>());
    ASSERT_GE(arguments.size(), 3u) << command_line;
    EXPECT_EQ(fs::path(utf8_path(arguments[0])).lexically_normal(),
              (release / "engine" / "zodazurur.exe").lexically_normal())
        << command_line;
    EXPECT_EQ(arguments[1], "--dvd");
    EXPECT_EQ(utf8_path(arguments[2]), f.disc) << command_line;
    EXPECT_EQ(arguments.back(), "gloamreach.modernControls=true") << command_line;
    EXPECT_EQ(
        fs::path(utf8_path(read_all(utf8_path(utf8_text(record) + ".cwd")))).lexically_normal(),
        (release / "engine").lexically_normal());
  }

  test::InstallFixture f;
  fs::path setup_folder;
  fs::path kit_tool = beside("gloamreach-kit.exe");
  fs::path hold = f.dir / "hold";
  fs::path kit_cache_entry;
};

// Started without options, the setup goes to its window. The tests' Wine has no display, so
// the window cannot be created there: the program says so, and how to install without it.
TEST_F(WindowsSetup, WithoutOptionsGoesToTheWindowAndSaysWhenItCannotOpen) {
  const fs::path out = f.dir / "plain.out";
  EXPECT_EQ(run_program({utf8_text(setup_folder / "gloamreach-setup.exe")}, out), 1u);
  const std::string text = read_all(out);
  EXPECT_NE(text.find("The setup window could not be created."), std::string::npos) << text;
  EXPECT_NE(text.find("--unattended"), std::string::npos) << text;
  EXPECT_NE(text.find("--help"), std::string::npos) << text;
}

TEST_F(WindowsSetup, ExtractOnlyUnpacksTheEmbeddedKitIntoTheUsersKitCache) {
  bundle();
  const fs::path log = f.dir / "extract.log";
  const fs::path out = f.dir / "extract.out";
  ASSERT_EQ(run_program({utf8_text(setup_folder / "gloamreach-setup.exe"), "--extract-only",
                         "--status-log", utf8_text(log)},
                        out),
            0u)
      << read_all(out) << read_all(log);
  const std::string text = read_all(log);
  EXPECT_TRUE(crlf_lines(text)) << text;
  const std::vector<std::string> lines = lines_of(text);
  ASSERT_FALSE(lines.empty()) << text;
  EXPECT_EQ(lines.back(), "Verified Kit: " + utf8_text(kit_cache_entry));
  // The unpacked kit is the kit that was bundled, file for file.
  EXPECT_EQ(test::read_file(kit_cache_entry / "kit.json"), test::read_file(f.kit / "kit.json"));
  EXPECT_EQ(sha(kit_cache_entry / "tools" / "step.exe"), sha(f.kit / "tools" / "step.exe"));
}

TEST_F(WindowsSetup, KilledInAStepResumesThenPlaysThroughCmdAndAlone) {
  bundle();
  const fs::path out = f.dir / "setup.out";
  const fs::path status_log = f.cache / "setup-status.log";

  // Killed while step 3's tool runs: the job object ends the tool with the setup.
  test::write_file(hold, "hold");
  const fs::path tool_pid = utf8_path(utf8_text(hold) + ".pid");
  {
    Started setup(unattended(), out);
    ASSERT_TRUE(within_two_minutes([&] { return fs::exists(tool_pid) || !setup.running(); }))
        << read_all(out);
    ASSERT_TRUE(setup.running()) << read_all(out) << read_all(status_log);
    setup.terminate();
  }
  const DWORD tool = std::stoul(test::read_file(tool_pid));
  EXPECT_TRUE(test::process_ended(tool, 60'000)) << "the step's tool outlived the killed setup";
  EXPECT_EQ(f.ran(), (std::vector<std::string>{"step1", "step2", "step3"}));
  EXPECT_FALSE(fs::exists(f.target / "current.json"));

  // The resume runs only the step that was cut short and those after it.
  fs::remove(hold);
  fs::remove(f.ran_log);
  ASSERT_EQ(run_program(unattended(), out), 0u) << read_all(out) << read_all(status_log);
  EXPECT_EQ(f.ran(), (std::vector<std::string>{"step3", "assemble"}));
  const std::string status = read_all(status_log);
  EXPECT_TRUE(crlf_lines(status)) << status;
  ASSERT_FALSE(lines_of(status).empty());
  EXPECT_EQ(lines_of(status).back(), "Installation Complete");
  const std::string current = read_all(f.target / "current.json");
  EXPECT_TRUE(crlf_lines(current)) << current;
  const std::string play_file = read_all(f.target / "Play Gloamreach.cmd");
  EXPECT_TRUE(crlf_lines(play_file)) << play_file;

  // The player's shortcut.
  play_and_check();

  const fs::path record = f.dir / "engine";
  const fs::path play_out = f.dir / "play.out";

  // The launcher is the setup's executable alone in a folder of its own, and the setup's
  // executable needs nothing beside it: a copy alone in an empty folder, started there with
  // only Windows' own folders on the search path, plays.
  std::vector<std::string> launcher_files;
  for (const auto& entry : fs::recursive_directory_iterator(f.target / "launchers"))
    if (!entry.is_directory())
      launcher_files.push_back(utf8_text(entry.path().lexically_relative(f.target)));
  ASSERT_EQ(launcher_files.size(), 1u);
  EXPECT_EQ(fs::path(utf8_path(launcher_files[0])).filename(), "Gloamreach.exe");
  const fs::path alone = f.dir / "Leer";
  fs::create_directories(alone);
  fs::copy_file(beside("gloamreach-setup.exe"), alone / "Gloamreach.exe");
  fs::remove(utf8_path(utf8_text(record) + ".cmdline"));
  ASSERT_TRUE(::SetEnvironmentVariableW(L"FAKE_ENGINE_RECORD", record.c_str()));
  wchar_t windows[MAX_PATH] = {};
  ASSERT_GT(::GetSystemWindowsDirectoryW(windows, MAX_PATH), 0u);
  std::wstring old_path(32767, L'\0');
  old_path.resize(::GetEnvironmentVariableW(L"PATH", old_path.data(), 32767));
  const std::wstring system_only = std::wstring(windows) + L"\\system32;" + windows;
  ASSERT_TRUE(::SetEnvironmentVariableW(L"PATH", system_only.c_str()));
  const DWORD alone_played =
      Started(widen(platform::windows_command_line(
                  {utf8_text(alone / "Gloamreach.exe"), "--play", utf8_text(f.target)})),
              play_out, alone)
          .wait();
  ::SetEnvironmentVariableW(L"PATH", old_path.c_str());
  ::SetEnvironmentVariableW(L"FAKE_ENGINE_RECORD", nullptr);
  EXPECT_EQ(alone_played, 0u) << read_all(play_out);
  EXPECT_TRUE(fs::exists(utf8_path(utf8_text(record) + ".cmdline"))) << read_all(play_out);
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(alone), fs::directory_iterator()),
            std::vector<fs::path>{alone / "Gloamreach.exe"});

  // Nothing changed since: the second run only verifies.
  fs::remove(f.ran_log);
  ASSERT_EQ(run_program(unattended(), out), 0u) << read_all(out) << read_all(status_log);
  EXPECT_TRUE(f.ran().empty());
  const std::vector<std::string> second = lines_of(read_all(status_log));
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(second.back(), "Installation Verified");
}

// The Windows release package as a player unpacks it, in the folder that GR_PACKAGE_FOLDER
// names (scripts/release sets it): its own kit tool bundles the kit in, its own setup installs
// from the embedded kit, and the installation plays through "Play Gloamreach.cmd".
class WindowsPackage : public WindowsSetup {
 protected:
  void SetUp() override {
    const std::optional<std::string> folder = platform::environment_variable("GR_PACKAGE_FOLDER");
    if (!folder) GTEST_SKIP() << "GR_PACKAGE_FOLDER names no unpacked package";
    setup_folder = utf8_path(*folder);
    kit_tool = setup_folder / "gloamreach-kit.exe";
  }
};

TEST_F(WindowsPackage, BundlesInstallsFromTheEmbeddedKitAndPlays) {
  for (const char* shipped : {"gloamreach-setup.exe", "gloamreach-kit.exe", "README.txt",
                              "support/diagnose_armour.py", "assets/setup-icon.png"})
    EXPECT_TRUE(fs::is_regular_file(setup_folder / shipped)) << shipped;
  bundle();
  std::vector<std::string> command = unattended();
  const auto kit = std::find(command.begin(), command.end(), "--kit");
  ASSERT_NE(kit, command.end());
  command.erase(kit, kit + 2);
  const fs::path out = f.dir / "setup.out";
  const fs::path status_log = f.cache / "setup-status.log";
  ASSERT_EQ(run_program(command, out), 0u) << read_all(out) << read_all(status_log);
  const std::vector<std::string> status = lines_of(read_all(status_log));
  ASSERT_FALSE(status.empty());
  EXPECT_EQ(status.front(), "Preparing Setup Files");
  EXPECT_EQ(status.back(), "Installation Complete");
  EXPECT_TRUE(fs::exists(kit_cache_entry / "kit.json")) << "the embedded kit was not unpacked";
  play_and_check();
}

}  // namespace
}  // namespace gr
