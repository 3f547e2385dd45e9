#include "platform/executable.h"

#include <windows.h>

#include <string>

#include "core/failures.h"

namespace gr::platform {

fs::path executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) throw_last_platform("Cannot find the running program", {});
    // A result that fills the buffer has been truncated; long paths need a bigger one.
    if (n < buffer.size()) {
      buffer.resize(n);
      return fs::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

fs::path application_folder() {
  return executable_path().parent_path();
}

}  // namespace gr::platform
