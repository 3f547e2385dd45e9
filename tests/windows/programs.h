// What the Windows black-box tests share: the programs beside the test program, starting them
// as Explorer or a script would, and reading what they wrote.
#pragma once

#include <windows.h>

#include <shellapi.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/text.h"
#include "platform/command_line.h"
#include "platform/program.h"
#include "platform/windows/win_text.h"
#include "support/temp_dir.h"

namespace gr {

namespace fs = std::filesystem;
using platform::narrow;
using platform::widen;

// The programs under test and the kit's tools lie beside this test program.
inline fs::path beside(const std::string& name) {
  return platform::executable_path().parent_path() / name;
}

// A started program: standard output and error go to one file. Never outlives the test.
class Started {
 public:
  Started(const std::vector<std::string>& command, const fs::path& output)
      : Started(widen(platform::windows_command_line(command)), output) {}
  // On the desktop `desktop`, where its windows open (own_desktop.h).
  Started(const std::vector<std::string>& command, const fs::path& output, std::wstring desktop)
      : Started(widen(platform::windows_command_line(command)), output, {}, std::move(desktop)) {}
  // A command line as it stands: cmd.exe takes the rest of its line by its own rules.
  // `folder`, when given, is the program's working folder.
  Started(std::wstring line, const fs::path& output, const fs::path& folder = {},
          std::wstring desktop = {}) {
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
    if (!desktop.empty()) startup.lpDesktop = desktop.data();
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
  HANDLE process() const { return info_.hProcess; }
  DWORD id() const { return info_.dwProcessId; }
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

inline DWORD run_program(const std::vector<std::string>& command, const fs::path& output) {
  return Started(command, output).wait();
}

inline std::string read_all(const fs::path& file) {
  return fs::exists(file) ? test::read_file(file) : "(no " + utf8_text(file) + ")";
}

// Every line ends in CR LF, and there is at least one.
inline bool crlf_lines(const std::string& text) {
  if (text.size() < 2 || text.substr(text.size() - 2) != "\r\n") return false;
  for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; ++at)
    if (at == 0 || text[at - 1] != '\r') return false;
  return true;
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

// Waits until `condition` holds: a guard against hanging, not a time under test.
template <typename Condition>
bool within(std::chrono::seconds limit, Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

template <typename Condition>
bool within_two_minutes(Condition condition) {
  return within(std::chrono::minutes(2), condition);
}

// Starts the installation's "Play Gloamreach.cmd" through the command interpreter as Explorer
// does, with the engine stand-in told to record its command line in `record`.cmdline, and
// returns the exit code.
inline DWORD play_through_cmd(const fs::path& target, const fs::path& record, const fs::path& out) {
  ::SetEnvironmentVariableW(L"FAKE_ENGINE_RECORD", record.c_str());
  // /s strips the outer quotes, leaving the quoted path of the script.
  const DWORD played =
      Started(L"cmd.exe /d /s /c \"\"" + (target / "Play Gloamreach.cmd").wstring() + L"\"\"", out)
          .wait();
  ::SetEnvironmentVariableW(L"FAKE_ENGINE_RECORD", nullptr);
  return played;
}

// A command line split as the started program sees its arguments.
inline std::vector<std::string> split_command_line(const std::string& line) {
  int count = 0;
  std::unique_ptr<LPWSTR, decltype(&::LocalFree)> split(
      ::CommandLineToArgvW(widen(line).c_str(), &count), &::LocalFree);
  std::vector<std::string> arguments;
  if (!split) return arguments;
  for (int i = 0; i < count; ++i)
    arguments.push_back(narrow(split.get()[i], wcslen(split.get()[i])));
  return arguments;
}

}  // namespace gr
