#include "platform/system_error.h"

#include <windows.h>

namespace gr::platform {

std::error_code last_error() {
  return {static_cast<int>(GetLastError()), std::system_category()};
}

std::string error_text(std::error_code code) {
  std::string text = code.message();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  return text;
}

bool is_missing_error(std::error_code code) {
  // Errors from std::filesystem arrive in the system category with the Windows number;
  // those from the C runtime arrive as errno values.
  if (code == std::errc::no_such_file_or_directory) return true;
  if (code.category() != std::system_category()) return false;
  switch (code.value()) {
    case ERROR_FILE_NOT_FOUND:        // 2
    case ERROR_PATH_NOT_FOUND:        // 3
    case ERROR_INVALID_DRIVE:         // 15
    case ERROR_NO_MORE_FILES:         // 18
    case ERROR_BAD_NETPATH:           // 53
    case ERROR_BAD_NET_NAME:          // 67
    case ERROR_BAD_PATHNAME:          // 161
    case ERROR_FILENAME_EXCED_RANGE:  // 206
      return true;
    default:
      return false;
  }
}

bool is_name_too_long_error(std::error_code code) {
  // Windows reports over-long names as error 206, which counts as missing; only the C
  // runtime's ENAMETOOLONG lands here.
  return code.category() == std::generic_category() && code.value() == ENAMETOOLONG;
}

}  // namespace gr::platform
