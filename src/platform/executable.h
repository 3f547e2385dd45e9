// Where the running program lives.
#pragma once

#include <filesystem>

namespace gr::platform {

namespace fs = std::filesystem;

// The absolute path of the running executable, links resolved where the system reports it
// so (/proc/self/exe on Linux). PlatformError when the system cannot tell.
fs::path executable_path();

// The folder that holds the running executable.
fs::path application_folder();

}  // namespace gr::platform
