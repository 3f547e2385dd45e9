// The player's road through the real Windows programs: the kit maker bundles a kit into the
// setup, the setup unpacks it into the user's kit cache, installs with tools that are Windows
// programs, survives being killed in the middle of a step, and the installation starts its
// engine through "Play Gloamreach.cmd" and cmd.exe.
#include <windows.h>

#include <gtest/gtest.h>
#include <shellapi.h>

#include <chrono>
#include <filesystem>
#include <fstream>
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
#include "windows/step_kit.h"

namespace gr {
namespace {

namespace fs = std::filesystem;
using platform::narrow;
using platform::widen;

// The programs under test and the kit's tools lie beside this test program.
using test::beside;

// A started program: standard output and error go to one file. Never outlives the test.
class Started {
 public:
  Started(const std::vector<std::string>& command, const fs::path& output)
      : Started(widen(platform::windows_command_line(command)), output) {}
  // A command line as it stands: cmd.exe takes the rest of its line by its own rules.
  // `folder`, when given, is the program's working folder.
  Started(std::wstring line, const fs::path& output, const fs::path& folder = {}) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE out = ::CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot create " + utf8_text(output));
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = out;
    startup.hStdError = out;
    const BOOL started =
        ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                         folder.empty() ? nullptr : folder.c_str(), &startup, &info_);
    ::CloseHandle(out);
    if (!started) throw std::runtime_error("cannot start " + narrow(line.data(), line.size()));
  }
  ~Started() {
    if (running()) ::TerminateProcess(info_.hProcess, 1);
    ::WaitForSingleObject(info_.hProcess, INFINITE);
    ::CloseHandle(info_.hThread);
    ::CloseHandle(info_.hProcess);
  }
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;

  bool running() const { return ::WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT; }
  // The exit code; a program that runs for ten minutes has hung, and is ended.
  DWORD wait() {
    if (::WaitForSingleObject(info_.hProcess, 600'000) != WAIT_OBJECT_0)
      ::TerminateProcess(info_.hProcess, 99);
    ::WaitForSingleObject(info_.hProcess, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(info_.hProcess, &code);
    return code;
  }
  // What Task Manager's "End task" and taskkill /F do: no clean-up runs in the program.
  void terminate() {
    ::TerminateProcess(info_.hProcess, 1);
    ::WaitForSingleObject(info_.hProcess, INFINITE);
  }

 private:
  PROCESS_INFORMATION info_{};
};

DWORD run(const std::vector<std::string>& command, const fs::path& output) {
  return Started(command, output).wait();
}

std::string read_all(const fs::path& file) {
  return fs::exists(file) ? test::read_file(file) : "(no " + utf8_text(file) + ")";
}

// Every line ends in CR LF, and there is at least one.
bool crlf_lines(const std::string& text) {
  if (text.size() < 2 || text.substr(text.size() - 2) != "\r\n") return false;
  for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; ++at)
    if (at == 0 || text[at - 1] != '\r') return false;
  return true;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

template <typename Condition>
bool within_two_minutes(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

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
    ASSERT_EQ(run({utf8_text(beside("gloamreach-kit.exe")), "bundle", utf8_text(f.kit),
                   utf8_text(setup_folder)},
                  out),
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

  test::InstallFixture f;
  fs::path setup_folder;
  fs::path hold = f.dir / "hold";
  fs::path kit_cache_entry;
};

// Started without options, the setup goes to its window. The tests' Wine has no display, so
// the window cannot be created there: the program says so, and how to install without it.
TEST_F(WindowsSetup, WithoutOptionsGoesToTheWindowAndSaysWhenItCannotOpen) {
  const fs::path out = f.dir / "plain.out";
  EXPECT_EQ(run({utf8_text(setup_folder / "gloamreach-setup.exe")}, out), 1u);
  const std::string text = read_all(out);
  EXPECT_NE(text.find("The setup window could not be created."), std::string::npos) << text;
  EXPECT_NE(text.find("--unattended"), std::string::npos) << text;
  EXPECT_NE(text.find("--help"), std::string::npos) << text;
}

TEST_F(WindowsSetup, ExtractOnlyUnpacksTheEmbeddedKitIntoTheUsersKitCache) {
  bundle();
  const fs::path log = f.dir / "extract.log";
  const fs::path out = f.dir / "extract.out";
  ASSERT_EQ(run({utf8_text(setup_folder / "gloamreach-setup.exe"), "--extract-only", "--status-log",
                 utf8_text(log)},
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
  ASSERT_EQ(run(unattended(), out), 0u) << read_all(out) << read_all(status_log);
  EXPECT_EQ(f.ran(), (std::vector<std::string>{"step3", "assemble"}));
  const std::string status = read_all(status_log);
  EXPECT_TRUE(crlf_lines(status)) << status;
  ASSERT_FALSE(lines_of(status).empty());
  EXPECT_EQ(lines_of(status).back(), "Installation Complete");
  const std::string current = read_all(f.target / "current.json");
  EXPECT_TRUE(crlf_lines(current)) << current;
  const std::string play_file = read_all(f.target / "Play Gloamreach.cmd");
  EXPECT_TRUE(crlf_lines(play_file)) << play_file;

  // The player's shortcut, through the command interpreter as Explorer starts it.
  const fs::path record = f.dir / "engine";
  ASSERT_TRUE(::SetEnvironmentVariableW(L"FAKE_ENGINE_RECORD", record.c_str()));
  const fs::path play_out = f.dir / "play.out";
  // /s strips the outer quotes, leaving the quoted path of the script.
  const DWORD played =
      Started(L"cmd.exe /d /s /c \"\"" + (f.target / "Play Gloamreach.cmd").wstring() + L"\"\"",
              play_out)
          .wait();
  ASSERT_EQ(played, 0u) << read_all(play_out);
  const std::string command_line = read_all(utf8_path(utf8_text(record) + ".cmdline"));
  int count = 0;
  std::unique_ptr<LPWSTR, decltype(&::LocalFree)> split(
      ::CommandLineToArgvW(widen(command_line).c_str(), &count), &::LocalFree);
  ASSERT_TRUE(split) << command_line;
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i)
    arguments.push_back(narrow(split.get()[i], wcslen(split.get()[i])));
  const fs::path release =
      f.target / utf8_path(read(f.target / "current.json")["release"].get<std::string>());
  ASSERT_GE(arguments.size(), 3u) << command_line;
  EXPECT_EQ(fs::path(utf8_path(arguments[0])).lexically_normal(),
            (release / "engine" / "zodazurur.exe").lexically_normal())
      << command_line;
  EXPECT_EQ(arguments[1], "--dvd");
  EXPECT_EQ(utf8_path(arguments[2]), f.disc) << command_line;
  EXPECT_EQ(arguments.back(), "gloamreach.modernControls=true") << command_line;
  EXPECT_EQ(fs::path(utf8_path(read_all(utf8_path(utf8_text(record) + ".cwd")))).lexically_normal(),
            (release / "engine").lexically_normal());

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
  ASSERT_EQ(run(unattended(), out), 0u) << read_all(out) << read_all(status_log);
  EXPECT_TRUE(f.ran().empty());
  const std::vector<std::string> second = lines_of(read_all(status_log));
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(second.back(), "Installation Verified");
}

}  // namespace
}  // namespace gr
