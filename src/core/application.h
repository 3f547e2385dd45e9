// Where the running program lives.
#pragma once

#include <filesystem>

namespace gr {

// The application folder: the folder that holds the running executable. Throws PlatformError.
std::filesystem::path app_root();

}  // namespace gr
