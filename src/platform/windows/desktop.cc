#include "platform/desktop.h"

#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>

#include <cstring>

#include "platform/command_line.h"
#include "platform/windows/win_text.h"

namespace gr::platform {

bool is_windows() {
  return true;
}

bool start_detached(const std::vector<std::string>& command) {
  if (command.empty()) return false;
  std::wstring line = widen(windows_command_line(command));
  STARTUPINFOW startup;
  std::memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info;
  std::memset(&info, 0, sizeof info);
  // No handle is inherited and no job holds it: the new process lives on its own.
  const DWORD flags = CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT;
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr,
                        &startup, &info))
    return false;
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  return true;
}

bool open_with_desktop(const std::string& target) {
  const std::wstring wide = widen(target);
  const HINSTANCE result =
      ::ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  return reinterpret_cast<INT_PTR>(result) > 32;
}

}  // namespace gr::platform
