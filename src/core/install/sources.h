// The player's inputs and folders: the disc image, the game folder, the installation and
// build folders and their marker.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace gr {

namespace fs = std::filesystem;

inline constexpr const char* INSTALLATION_KIND = "gloamreach-windows";
inline constexpr const char* MARKER_NAME = "installation.json";

// Checks the disc image header and size and the game folder's required files. Returns both
// paths absolute with links resolved.
std::pair<fs::path, fs::path> validate_sources(const fs::path& disc, const fs::path& dsr);

// Checks an installation or build folder against the protected paths. Returns the folder
// made absolute, links not resolved.
// The folder lock files "setup.lock" and "session.lock", and the entries named in `own_entries`
// (files this program itself may have written there before any check, such as a command-line
// mode's status log), do not make the folder non-empty.
fs::path destination(const fs::path& root, const std::vector<fs::path>& protected_paths,
                     const std::vector<std::string>& own_entries = {});

// Writes `folder`/installation.json with {schema, kind, state}.
void write_marker(const fs::path& folder, const std::string& state);

}  // namespace gr
