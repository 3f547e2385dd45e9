/*
 * Wraps errno as an error_code and sorts such codes by kind.
 */
#include "platform/system_error.h"

#include <cerrno>
#include <cstring>

#include "base/failures.h"

namespace gr::platform {

// Call it right after the failed call, before anything else can change errno.
std::error_code last_error() {
  return {errno, std::generic_category()};
}

std::string error_text(std::error_code code) {
  return error_line(code);
}

bool is_missing_error(std::error_code code) {
  return code == std::errc::no_such_file_or_directory;
}

bool is_name_too_long_error(std::error_code code) {
  return code == std::errc::filename_too_long;
}

}  // namespace gr::platform
