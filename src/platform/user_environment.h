// What the user's session says about names, folders and the clock, where platforms differ.
#pragma once

#include <ctime>
#include <filesystem>
#include <map>
#include <string>

namespace gr::platform {

namespace fs = std::filesystem;

// True where environment variable names compare without regard to letter case (Windows).
bool environment_names_ignore_case();

// The user's local application-data folder as `env` names it: LOCALAPPDATA. POSIX systems
// have no such variable; there, when it is unset or empty, the XDG data folder is used
// ($XDG_DATA_HOME when it is absolute, else $HOME/.local/share). Empty when `env` names none.
fs::path local_data_folder(const std::map<std::string, std::string>& env);

// The broken-down local time of `moment`.
std::tm local_time(std::time_t moment);

}  // namespace gr::platform
