// The program as `cmake --install` lays it out, taken from the build's stage folder.
#pragma once

#include <filesystem>

namespace gr::test {

// The installed application folder: the programs with their data folders beside them.
std::filesystem::path installed_app();

// Copies the installed application folder into `app` (made when missing; files already there,
// such as an embedded kit, stay), as a player's copy of the program.
void copy_installed_app(const std::filesystem::path& app);

}  // namespace gr::test
