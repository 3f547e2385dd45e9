// The play mode: how the launcher copy in an installation runs.
#pragma once

#include <filesystem>

namespace gr {

// Plays the installation and returns the engine's exit code as the program's. A failure to
// start is shown in an error box titled "Gloamreach" (on standard error where no display can
// be reached) and gives exit code 1.
int play_mode(const std::filesystem::path& installation);

}  // namespace gr
