#ifdef _WIN32

#include "support/windows_helper.h"

#include <fcntl.h>
#include <io.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "core/documents.h"
#include "platform/folder_hold.h"

namespace gr::test {

namespace fs = std::filesystem;

namespace {

// An environment variable as UTF-8, whatever the system's code page.
std::string variable(const char* name) {
  std::wstring wide_name(name, name + std::strlen(name));
  const wchar_t* value = ::_wgetenv(wide_name.c_str());
  if (!value || !*value) return "";
  int size = ::WideCharToMultiByte(CP_UTF8, 0, value, -1, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, value, -1, text.data(), size, nullptr, nullptr);
  text.resize(static_cast<std::size_t>(size) - 1);
  return text;
}

std::string utf8(const fs::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// Writes `text` into `file` under a temporary name first, so readers never see half of it.
void publish(const fs::path& file, const std::string& text) {
  fs::path temporary = file;
  temporary += ".tmp";
  std::ofstream(temporary, std::ios::binary) << text;
  fs::rename(temporary, file);
}

int run_tree() {
  // The grandchild is started plainly, as a careless tool would: it stays in its parent's job.
  std::wstring line = L"\"" + test_binary().wstring() + L"\"";
  ::SetEnvironmentVariableW(L"GR_WINDOWS_HELPER", L"sleep");
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &startup, &info))
    return 2;
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  publish(fs::u8path(variable("GR_HELPER_PIDS")),
          std::to_string(::GetCurrentProcessId()) + " " + std::to_string(info.dwProcessId));
  if (variable("GR_HELPER_THEN") == "exit") return 0;
  ::Sleep(120000);
  return 0;
}

int run_lock() {
  try {
    Lock lock(fs::u8path(variable("GR_HELPER_LOCK")));
    std::printf("held\n");
    std::fflush(stdout);
    ::Sleep(120000);
    return 0;
  } catch (const std::exception& e) {
    std::printf("%s\n", e.what());
    return 1;
  }
}

// Takes a hold on a folder: "held" (kept until the helper ends) or "refused".
int run_hold() {
  try {
    auto hold = platform::FolderHold::take(fs::u8path(variable("GR_HELPER_LOCK")));
    std::printf(hold ? "held\n" : "refused\n");
    std::fflush(stdout);
    if (hold) ::Sleep(120000);
    return 0;
  } catch (const std::exception& e) {
    std::printf("%s\n", e.what());
    return 1;
  }
}

int run_helper(const std::string& mode) {
  if (mode == "exit") {
    std::fputs("to output\n", stdout);
    std::fflush(stdout);
    std::fputs("to errors\n", stderr);
    std::fflush(stderr);
    // Any 32-bit exit code, written in its unsigned or its signed form.
    return static_cast<int>(
        static_cast<std::uint32_t>(std::strtoll(variable("GR_HELPER_CODE").c_str(), nullptr, 10)));
  }
  if (mode == "answer") {
    // Each copy of the binary answers with the file beside it: python.exe with python.answer.
    fs::path answer = test_binary();
    answer.replace_extension(".answer");
    std::ifstream file(answer, std::ios::binary);
    std::fputs(std::string(std::istreambuf_iterator<char>(file), {}).c_str(), stdout);
    return 0;
  }
  if (mode == "show") {
    std::printf("%s\n%s\n", utf8(fs::current_path()).c_str(), variable("GR_HELPER_VALUE").c_str());
    return 0;
  }
  if (mode == "tree") return run_tree();
  if (mode == "sleep") {
    ::Sleep(120000);
    return 0;
  }
  if (mode == "lock") return run_lock();
  if (mode == "hold") return run_hold();
  return 2;
}

const int helper_mode = [] {
  const char* mode = std::getenv("GR_WINDOWS_HELPER");
  if (!mode) return 0;
  // Bytes as written: no CR added before each line feed.
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
  int code = run_helper(mode);
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}();

}  // namespace

fs::path test_binary() {
  std::wstring buffer(32768, L'\0');
  DWORD size = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  buffer.resize(size);
  return fs::path(buffer);
}

Environment helper_environment(const std::string& mode,
                               const std::vector<std::pair<std::string, std::string>>& extra) {
  Environment env = current_environment();
  env["GR_WINDOWS_HELPER"] = mode;
  for (const auto& [name, value] : extra) env[name] = value;
  return env;
}

bool process_ended(DWORD pid, DWORD timeout_ms) {
  HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (!process) return true;  // no such process any more
  const bool ended = ::WaitForSingleObject(process, timeout_ms) == WAIT_OBJECT_0;
  ::CloseHandle(process);
  return ended;
}

bool wait_for_file(const fs::path& file) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(file)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace gr::test

#endif
