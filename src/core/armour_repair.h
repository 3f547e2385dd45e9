// Upgrades known older armour recipe files inside a work folder, together with the step
// records that list them, so that a build made with them keeps its verified progress.
#pragma once

#include <filesystem>
#include <string>

#include "core/json.h"
#include "core/status.h"

namespace gr {

namespace fs = std::filesystem;

// Repairs the recipe files of the work folder `work` for the kit whose kit.json digest is
// `kit_identity`, updating `state` (the work folder's setup-state.json document) in place and
// writing it. Returns whether anything was written.
bool apply(const fs::path& work, Json& state, const std::string& kit_identity,
           const StatusSink& status);

}  // namespace gr
