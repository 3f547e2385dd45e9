// The player's inputs and folders: the disc image, the game folder, the installation and
// build folders, their marker and the room they have.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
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

// Where tools cannot use long paths (Windows), refuses a build folder whose work folders would
// give them paths beyond the limit: "Choose a shorter conversion cache folder, such as
// C:\GRBuild". `build` is absolute.
void check_build_path_length(const fs::path& build);

// How much room a volume has and which volume a folder is on.
struct VolumeQuery {
  std::function<std::uint64_t(const fs::path&)> free_bytes;
  std::function<std::string(const fs::path&)> volume_id;
  // The folder where the volume is mounted, which the user knows it by.
  std::function<fs::path(const fs::path&)> volume_root;
};
// The system's own answers.
VolumeQuery system_volumes();

// Checks that the build folder can take `working_bytes` and the installation folder
// `install_bytes` more, counting both against one volume when they share it.
void check_free_space(const fs::path& build, std::uint64_t working_bytes, const fs::path& target,
                      std::uint64_t install_bytes, const VolumeQuery& volumes);

}  // namespace gr
