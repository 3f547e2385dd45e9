// System error codes and their texts.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace gr::platform {

// The calling thread's last system error: errno on POSIX, GetLastError() on Windows.
std::error_code last_error();

// Throws a PlatformError (as throw_platform does) with the calling thread's last system error.
[[noreturn]] void throw_last_platform(const std::string& what, const std::filesystem::path& path);

// The operating system's own text for an error code, as one line.
std::string error_text(std::error_code code);

// True when the error says that a file, or a folder on its path, does not exist
// (ENOENT; on Windows the errors 2, 3, 15, 18, 53, 67, 161 and 206).
bool is_missing_error(std::error_code code);

// True when the error is the POSIX "file name too long" (ENAMETOOLONG).
bool is_name_too_long_error(std::error_code code);

}  // namespace gr::platform
