// Finding the user's Dark Souls Remastered game folder through the Steam client.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace gr {

namespace fs = std::filesystem;

// The Steam client's own folder: on Windows the "SteamPath" value of the user's registry; on
// POSIX the Linux client's folder (~/.steam/steam when it exists, else the Steam folder in the
// XDG data folder). Nothing when it cannot be told; failures are silent.
std::optional<fs::path> steam_folder();

// The Steam library folders to search, in order: the Steam folder, the libraries named in its
// steamapps/libraryfolders.vdf, then "Steam" in `program_files_x86`. A library file that cannot
// be read or decoded adds nothing.
std::vector<fs::path> steam_libraries(const std::optional<fs::path>& steam,
                                      const fs::path& program_files_x86);

// The first library's game folder that holds the game, as text; empty when none does.
std::string find_dsr(const std::vector<fs::path>& libraries);

// The detected Dark Souls Remastered game folder as text, or the empty text.
std::string steam_dsr();

}  // namespace gr
