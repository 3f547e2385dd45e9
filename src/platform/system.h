// Small facts about the operating system that the core's rules depend on.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace gr::platform {

namespace fs = std::filesystem;

// True where the conversion tools can only use paths within the legacy length limit, so the
// build folder's path must stay short (Windows).
bool legacy_path_limit();

// The folders of the executable search path (PATH), in order.
std::vector<fs::path> search_path();

// The file names under which a program called `name` is found on the search path: the name
// with each executable extension of PATHEXT on Windows, the bare name elsewhere.
std::vector<std::string> program_file_names(const std::string& name);

// True when `file` is a regular file that this user may run.
bool is_program(const fs::path& file);

}  // namespace gr::platform
