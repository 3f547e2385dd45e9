// Stand-ins for a player's game files: a sparse GameCube disc image with a real header and a
// game folder with the files the setup requires. Used by tests and the demo.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace gr::test {

// The smallest disc image the setup accepts.
inline constexpr std::uint64_t DISC_IMAGE_BYTES = 100'000'000;

// The files that the setup requires in a game folder, in the order it checks them.
extern const std::vector<std::string> REQUIRED_GAME_FILES;

// The first 32 bytes of a Twilight Princess disc of the given region: "GZ2", the region
// letter, maker "01", zeros, and the GameCube magic word C2 33 9F 3D at byte 28.
std::string disc_header(char region = 'E');

// Writes `start` and extends the file with a hole to `size` bytes: no disk space is used.
void write_sparse_file(const std::filesystem::path& path, const std::string& start,
                       std::uint64_t size);

// A valid disc image: the header of `region`, sparse, `size` bytes.
void write_disc_image(const std::filesystem::path& path, char region = 'E',
                      std::uint64_t size = DISC_IMAGE_BYTES);

// A game folder with every required file (each holding a line naming it) plus `extra` files
// (package paths).
void write_game_folder(const std::filesystem::path& folder,
                       const std::vector<std::string>& extra = {"DarkSoulsRemastered.exe",
                                                                "map/MapStudio/m10_00_00_00.msb"});

}  // namespace gr::test
