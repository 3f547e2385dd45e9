// Playing an installation: the engine of its current release, with the player's disc image,
// the release's mods, the installation's profile and a fresh log folder.
#pragma once

#include <filesystem>

#include "core/process.h"

namespace gr {

namespace fs = std::filesystem;

// The engine executable, as a package path inside a release.
inline constexpr const char* GAME_EXECUTABLE = "engine/zodazurur.exe";

// The start of the refusal of a folder without an installation; the folder follows it.
inline constexpr const char* NO_INSTALLATION = "This folder holds no Gloamreach installation: ";

// Starts the engine of the installation's current release under the installation's
// session.lock, waits for it to end and returns its exit code unchanged. Throws
// ValidationError, PlatformError or GenericFailure when the game cannot be started.
int launch(const fs::path& installation);

// The same, with the engine's environment built from `environment` instead of this
// process's own.
int launch(const fs::path& installation, Environment environment);

}  // namespace gr
