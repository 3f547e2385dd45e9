// Where the running program lives.
#pragma once

#include <filesystem>

namespace gr {

// The application folder: the folder that holds the running executable. Throws PlatformError.
std::filesystem::path app_root();

// The folder of the files shipped with the program (bundled-kit.zip, bundled-kit.json,
// support, assets).
std::filesystem::path data_folder();

}  // namespace gr
