#include "platform/system_error.h"

#include <windows.h>

#include <cerrno>

#include "base/failures.h"

namespace gr::platform {

std::error_code last_error() {
  return {static_cast<int>(GetLastError()), std::system_category()};
}

std::string error_text(std::error_code code) {
  return error_line(code);
}

bool is_missing_error(std::error_code code) {
  // Errors of the C runtime arrive as errno values, those of the system in the system
  // category with the Windows number. Only the numbers themselves count: the C++ library maps
  // more Windows errors (an invalid name, a missing module) to ENOENT than mean "missing".
  if (code.category() == std::generic_category()) return code.value() == ENOENT;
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
