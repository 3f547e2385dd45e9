/*
 * Reads the machine-wide LongPathsEnabled value and runs reg.exe with administrator rights to
 * update the registry. The read treats every failure as "off", while the update throws if the tool
 * cannot be started, waited for or asked for its result. Neither function calls the other, so a
 * finished update does not confirm the setting.
 */
#include "platform/long_paths.h"

#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>

#include <string>
#include <system_error>

#include "base/failures.h"

namespace gr::platform {

namespace {

constexpr const wchar_t* REGISTRY_KEY = L"SYSTEM\\CurrentControlSet\\Control\\FileSystem";

std::error_code windows_error(DWORD code) {
  return {static_cast<int>(code), std::system_category()};
}

// Closes a process handle on every path out of the wait.
struct ProcessHandle {
  HANDLE handle;
  ~ProcessHandle() {
    if (handle) ::CloseHandle(handle);
  }
};

}  // namespace

bool long_paths_setting() {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, REGISTRY_KEY, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return false;
  DWORD type = 0;
  DWORD data = 0;
  // Goes in as the room in `data` and comes back as the stored size; a longer value fails with
  // ERROR_MORE_DATA.
  DWORD bytes = sizeof data;
  const LSTATUS status = ::RegQueryValueExW(key, L"LongPathsEnabled", nullptr, &type,
                                            reinterpret_cast<BYTE*>(&data), &bytes);
  ::RegCloseKey(key);
  // Text or any other type, even of four bytes, is not the number 1.
  return status == ERROR_SUCCESS && type == REG_DWORD && bytes == sizeof data && data == 1;
}

std::uint32_t elevated_registry_update() {
  std::wstring folder(32768, L'\0');
  const UINT length = ::GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
  if (length == 0) {
    const DWORD code = ::GetLastError();
    throw_platform("Cannot find the Windows system folder", {}, windows_error(code));
  }
  folder.resize(length);
  // The full path keeps a search order from choosing which reg.exe gets elevated.
  const std::wstring reg = folder + L"\\reg.exe";

  SHELLEXECUTEINFOW info;
  ZeroMemory(&info, sizeof info);
  info.cbSize = sizeof info;
  // The first flag hands back the process handle that the wait needs and this function must close;
  // the second finishes the launch before the call returns.
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;  // 0x140
  info.hwnd = nullptr;
  info.lpVerb = L"runas";
  info.lpFile = reg.c_str();
  info.lpParameters = LONG_PATHS_REG_ARGUMENTS;
  info.lpDirectory = nullptr;
  info.nShow = SW_HIDE;
  if (!::ShellExecuteExW(&info)) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_CANCELLED)
      throw ValidationError(
          "Administrator approval was cancelled. The Windows setting was not changed.");
    throw_platform("Cannot run the Windows registry tool", {}, windows_error(code));
  }
  // Takes ownership before the waiting starts, so each later throw still closes the handle.
  ProcessHandle process{info.hProcess};
  if (!process.handle)
    throw_platform("Cannot run the Windows registry tool", {}, windows_error(ERROR_INVALID_HANDLE));
  // Slices of 200 ms, with no overall limit: only the end of reg.exe ends the wait.
  for (;;) {
    const DWORD result = ::WaitForSingleObject(process.handle, 200);
    if (result == WAIT_OBJECT_0) break;
    if (result == WAIT_TIMEOUT) continue;
    const DWORD code = ::GetLastError();
    throw_platform("Cannot wait for the Windows registry tool", {}, windows_error(code));
  }
  DWORD exit_code = 0;
  if (!::GetExitCodeProcess(process.handle, &exit_code)) {
    const DWORD code = ::GetLastError();
    throw_platform("Cannot read the result of the Windows registry tool", {}, windows_error(code));
  }
  // A nonzero code from reg.exe does not throw; judging it is left to the caller.
  return exit_code;
}

}  // namespace gr::platform
