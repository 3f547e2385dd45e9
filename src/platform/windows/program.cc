/*
 * Gives the program its Windows view of itself: arguments, environment variables, its own location
 * and its standard streams, plus a message box for failures. Text passes between UTF-8 and the
 * UTF-16 system calls through widen and narrow. The stream queries build on stream_present, so a
 * process without a console gets false from them. Nothing is cached: a query asks the system again
 * on every call.
 */
#include "platform/program.h"

#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <memory>

#include "base/failures.h"
#include "platform/system_error.h"
#include "platform/windows/win_text.h"

namespace gr::platform {

namespace {

// GetStdHandle gives null when the process has no such stream and INVALID_HANDLE_VALUE when the
// call fails; both count as absent.
bool stream_present(DWORD which) {
  HANDLE handle = ::GetStdHandle(which);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

}  // namespace

// The parameters go unused: the command line is read again as UTF-16, so characters outside the
// ANSI code page survive. If it cannot be split, the result is empty.
std::vector<std::string> arguments(int, char**) {
  int count = 0;
  std::unique_ptr<LPWSTR, decltype(&::LocalFree)> list(
      ::CommandLineToArgvW(::GetCommandLineW(), &count), &::LocalFree);
  std::vector<std::string> result;
  if (!list) return result;
  // Entry 0 is the program's name, which parse_command_line does not expect.
  for (int i = 1; i < count; ++i) {
    const wchar_t* argument = list.get()[i];
    result.push_back(narrow(argument, wcslen(argument)));
  }
  return result;
}

std::optional<std::string> environment_variable(const std::string& name) {
  const std::wstring wide_name = widen(name);
  std::wstring value(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    DWORD size = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(),
                                           static_cast<DWORD>(value.size()));
    // Zero means either unset or set to the empty text. Only the last error tells them apart,
    // which is why it is cleared before each call.
    if (size == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    // A return below the buffer size is the length without the terminator, otherwise it is the
    // size needed with it: a value of 300 units returns 301, and the second call then returns 300.
    if (size < value.size()) return narrow(value.data(), size);
    value.resize(size);
  }
}

fs::path executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD size = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (size == 0) throw_last_platform("Cannot find the running program", {});
    // A path that does not fit is cut and size equals the buffer's, so the buffer doubles, from
    // 260 to 520 units, and so on.
    if (size < buffer.size()) return fs::path(buffer.substr(0, size));
    buffer.resize(buffer.size() * 2);
  }
}

void check_standard_streams() {}

bool has_standard_output() {
  return stream_present(STD_OUTPUT_HANDLE);
}

bool has_standard_error() {
  return stream_present(STD_ERROR_HANDLE);
}

bool standard_output_is_terminal() {
  DWORD mode = 0;
  return stream_present(STD_OUTPUT_HANDLE) &&
         ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

bool standard_streams_share_target() {
  if (!stream_present(STD_OUTPUT_HANDLE) || !stream_present(STD_ERROR_HANDLE)) return false;
  HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  // A process has one console at most.
  DWORD mode = 0;
  if (::GetConsoleMode(output, &mode) != 0 && ::GetConsoleMode(error, &mode) != 0) return true;
  BY_HANDLE_FILE_INFORMATION a{};
  BY_HANDLE_FILE_INFORMATION b{};
  // Volume serial number and file index together identify an open file. If either query fails, the
  // streams count as separate.
  return ::GetFileInformationByHandle(output, &a) != 0 &&
         ::GetFileInformationByHandle(error, &b) != 0 &&
         a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

void show_error(const std::string& title, const std::string& message) {
  // A hidden top-level owner keeps the box out of any other program's window and gives it a
  // taskbar presence of its own.
  HWND owner = ::CreateWindowExW(0, L"STATIC", widen(title).c_str(), WS_OVERLAPPED, 0, 0, 0, 0,
                                 nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
  ::MessageBoxW(owner, widen(message).c_str(), widen(title).c_str(), MB_OK | MB_ICONERROR);
  if (owner) ::DestroyWindow(owner);
}

}  // namespace gr::platform
