// What the game engine finds when it starts: a player profile's first-run defaults and the
// workstation's graphics preference.
#pragma once

#include <filesystem>

#include "core/process.h"

namespace gr {

namespace fs = std::filesystem;

// Gives the profile folder (absolute, existing) its first-run defaults: the three settings in
// config.json, once per profile (remembered by a marker file), and a complete keyboard-binding
// file when the profile has none. Never changes a setting the player has or an existing
// binding file.
void seed(const fs::path& profile);

// Applies the workstation's optional machine-graphics.json (in the local application-data
// folder that `env` names) to the engine's environment: sets ZODAZURUR_EXCLUDED_ADAPTER, or
// leaves `env` unchanged. Throws ValidationError for a document that breaks the rule.
void graphics_environment(Environment& env);

}  // namespace gr
