// What the user's session says about names, folders and the clock, where platforms differ.
#pragma once

#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace gr::platform {

namespace fs = std::filesystem;

// True where environment variable names compare without regard to letter case (Windows).
bool environment_names_ignore_case();

// Each per-user folder that the program uses has one rule, here, named after what the folder
// holds. They differ where the folders' owners differ (the XDG rules ignore a relative
// XDG_DATA_HOME; the Linux Steam client does not).

// The folder whose "Gloamreach" folder holds the workstation document, as the engine's
// environment `env` names it: LOCALAPPDATA. POSIX systems have no such variable; there, when it
// is unset or empty, the XDG data folder is used ($XDG_DATA_HOME when it is absolute, else
// $HOME/.local/share). Empty when `env` names none.
fs::path workstation_data_folder(const std::map<std::string, std::string>& env);

// One environment variable's value, or nothing.
using VariableLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The setup window's local data folder, which holds the default installation folder and the
// setup logs: on Windows (`windows`) LOCALAPPDATA, or `home` when it is unset or empty;
// elsewhere XDG_DATA_HOME, or `home`/.local/share when it is unset or empty.
fs::path setup_data_folder(bool windows, const VariableLookup& variable,
                           const std::function<fs::path()>& home);

// The default per-user kit cache: LOCALAPPDATA/GR/kit, or on Windows without it the home
// folder's GR/kit; elsewhere the user's cache folder's Gloamreach/kit ($XDG_CACHE_HOME when it
// is absolute, else the home folder's .cache). Throws PlatformError when no home is known.
fs::path kit_cache_folder();

// The data folder in which the Linux Steam client lies: XDG_DATA_HOME as it is set, else
// $HOME/.local/share; nothing without either.
std::optional<fs::path> steam_data_folder();

// The broken-down local time of `moment`.
std::tm local_time(std::time_t moment);

}  // namespace gr::platform
