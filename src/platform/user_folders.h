// The user's own folders, as the system names them.
#pragma once

#include <filesystem>
#include <optional>

namespace gr::platform {

namespace fs = std::filesystem;

// The value of environment variable `name` as a path; absent when unset or empty. On Windows
// the value is read as UTF-16, so names outside the ANSI code page survive.
std::optional<fs::path> environment_path(const char* name);

// The user's home folder: HOME, else the account database on POSIX; USERPROFILE, else
// HOMEDRIVE and HOMEPATH on Windows. PlatformError when none is known.
fs::path home_folder();

}  // namespace gr::platform
