// Creating links in tests. Creating links needs privileges or features that a system may lack
// (Windows without developer mode, Wine), so these report failure instead of throwing and the
// test skips itself.
#pragma once

#include <filesystem>

namespace gr::test {

// A symbolic link to a folder.
bool make_directory_link(const std::filesystem::path& target, const std::filesystem::path& link);

// A mount-point junction to a folder (Windows); elsewhere a symbolic link.
bool make_junction(const std::filesystem::path& target, const std::filesystem::path& link);

}  // namespace gr::test
