// Upgrades known older armour recipe files inside a work folder, together with the step
// records that list them, so that a build made with them keeps its verified progress.
#pragma once

#include <array>
#include <filesystem>
#include <map>
#include <string>

#include "core/json.h"
#include "core/status.h"

namespace gr {

namespace fs = std::filesystem;

// The kits whose recipes this setup upgrades, and the recipe versions they shipped. The kits
// are the sample kit (the embedded kit) and its two variants that carry the earlier corrected
// recipes of sample/armour-recipes; a test rebuilds each kit and fails when this table no
// longer matches it.
inline constexpr const char* LEGACY_KIT =
    "47e31360d655ced8fa48ad71d21c7c9c967b6f6f1c3169261bb579618e172532";
inline constexpr const char* LINUX_SOURCE_DRIVE_KIT =
    "8ad775037845fac1aa82f40be10171de4024e18d52541178b78ef00194604ced";
inline constexpr const char* STEAMOS_KIT =
    "009674cb7543522d754382834026990683640bee0fa1d11ae6442cb262afd11a";
inline constexpr std::array<const char*, 3> SUPPORTED_KITS{LEGACY_KIT, LINUX_SOURCE_DRIVE_KIT,
                                                           STEAMOS_KIT};

struct ArmourRecipe {
  const char* path;                     // package path inside the work folder
  const char* original;                 // ORIGINALS: the uncorrected version (embedded kit)
  std::array<const char*, 2> previous;  // PREVIOUS_HASHES: earlier corrected versions, as the
                                        // Linux source-drive and SteamOS kits ship them
};

// In the order of every loop and of the recorded map.
inline constexpr std::array<ArmourRecipe, 2> RECIPES{{
    {"tools/gr_character/armour_reconstruction.py",
     "dba118f3c266e26e12644e6590b126e7060ee28c7ea2ebf51cfd81622eec3165",
     {"483da239dd8f588f4fe8ccf92a606be8d37fc24574eadd8b1b4f4dafb4480e4b",
      "35b83b95905d7a7e36c1ef2e5ac895ccff56b1cde953a48749b47e9d50b828c4"}},
    {"data/equipment/elite_knight_reconstruction.json",
     "870a2aef5b64905b19dfc500484ddc0ab2cec83f2be225446c12a094ab05240f",
     {"0b2ed88969119438018f007b893992501a6cf5c027e890ca754bdd1986d74379",
      "147dcb33733bc8c22a81cfe7a303af19d23dc594f040d7ba83ab442467c9488d"}},
}};

// The state member that records a repair, and its one member.
inline constexpr const char* REPAIRS_MEMBER = "recipe_repairs";
inline constexpr const char* REPAIR_NAME = "armour-numeric-v3";

// Called by module name, armour_repair::apply(...), as a bare `apply` says nothing.
namespace armour_repair {

// Each recipe path -> the bytes of its corrected version, from support/armour-repair in the data
// folder. A missing or unreadable file is a PlatformError.
std::map<std::string, std::string> replacements();

// Repairs the recipe files of the work folder `work` for the kit whose kit.json digest is
// `kit_identity`, updating `state` (the work folder's setup-state.json document) in place and
// writing it. Returns whether anything was written.
bool apply(const fs::path& work, Json& state, const std::string& kit_identity,
           const StatusSink& status);

}  // namespace armour_repair

}  // namespace gr
