#include "platform/user_folders.h"

#include <windows.h>

#include <optional>
#include <string>
#include <system_error>

#include "base/failures.h"

namespace gr::platform {

namespace {

std::optional<std::wstring> environment_text(const wchar_t* name) {
  const DWORD needed = GetEnvironmentVariableW(name, nullptr, 0);
  if (needed <= 1) return std::nullopt;  // unset, or set to the empty text
  std::wstring value(needed, L'\0');
  const DWORD n = GetEnvironmentVariableW(name, value.data(), needed);
  if (n == 0 || n >= needed) return std::nullopt;
  value.resize(n);
  return value;
}

}  // namespace

fs::path home_folder() {
  if (auto profile = environment_text(L"USERPROFILE")) return fs::path(*profile);
  auto drive = environment_text(L"HOMEDRIVE");
  auto path = environment_text(L"HOMEPATH");
  if (drive && path) return fs::path(*drive + *path);
  throw_platform("Cannot find the home folder", {},
                 std::error_code(ERROR_ENVVAR_NOT_FOUND, std::system_category()));
}

fs::path user_temp_folder() {
  // TEMP is the user's own folder here; without it, the current folder.
  if (auto temp = environment_text(L"TEMP")) return fs::path(*temp);
  return {};
}

}  // namespace gr::platform
