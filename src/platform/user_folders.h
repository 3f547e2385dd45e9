// The user's own folders, as the system names them.
#pragma once

#include <filesystem>

namespace gr::platform {

namespace fs = std::filesystem;

// The user's home folder: HOME, else the account database on POSIX; USERPROFILE, else
// HOMEDRIVE and HOMEPATH on Windows. PlatformError when none is known.
fs::path home_folder();

}  // namespace gr::platform
