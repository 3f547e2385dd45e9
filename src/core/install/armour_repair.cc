/*
 * Swaps known older recipe files in a work folder for corrected bytes and rewrites the digests and
 * sizes that step records hold for them, so that still_valid can still verify those outputs.
 * Everything is read and checked before the first write: kit, files on disk, then receipts. Files
 * are written before the state document, and a later call can finish a run that stopped in
 * between. install calls apply before the first step, and run_steps calls it again before
 * ARMOUR_STEP, when earlier steps may have put the recipes in place.
 */
#include "core/install/armour_repair.h"

#include <algorithm>
#include <vector>

#include "base/failures.h"
#include "core/application.h"
#include "core/documents.h"
#include "core/file_names.h"
#include "core/json_access.h"
#include "core/package_paths.h"
#include "core/tree.h"
#include "core/verify.h"
#include "platform/sha256.h"

namespace gr {

namespace {

bool supported(const std::string& kit_identity) {
  return std::find(SUPPORTED_KITS.begin(), SUPPORTED_KITS.end(), kit_identity) !=
         SUPPORTED_KITS.end();
}

std::string digest_of(const std::string& bytes) {
  platform::Sha256 digest;
  digest.update(bytes.data(), bytes.size());
  return digest.hex_digest();
}

// What one recipe path may hold, and what it should hold.
struct Recipe {
  // Refers to an entry of the constant RECIPES table, so it stays valid for the whole run.
  const ArmourRecipe& known;
  fs::path file;            // inside the work folder
  std::string replacement;  // bytes of the corrected version
  std::string wanted;       // their digest
  std::string found;        // digest of the work folder's file

  // The corrected digest counts as allowed too, so a folder that is already repaired, wholly or in
  // part, passes the checks again.
  bool allowed(const std::string& digest) const {
    return digest == known.original || digest == wanted ||
           std::find_if(known.previous.begin(), known.previous.end(),
                        [&](const char* d) { return digest == d; }) != known.previous.end();
  }
};

// The receipt rows: rows of any step's outputs that name a recipe path, in state order.
std::vector<std::pair<Json*, const Recipe*>> receipt_rows(Json& state,
                                                          const std::vector<Recipe>& recipes) {
  // The pairs point into `state` and `recipes`: neither the outputs lists nor the vector may grow
  // or shrink while they are in use. Several steps may list the same path, and each such row gets
  // its own pair.
  std::vector<std::pair<Json*, const Recipe*>> rows;
  member(state, "steps", SETUP_STATE);
  Json& steps = state["steps"];
  if (!steps.is_object())
    throw GenericFailure(std::string("Member \"steps\" must be an object: ") + SETUP_STATE);
  for (auto step = steps.begin(); step != steps.end(); ++step) {
    const std::string owner = "step \"" + step.key() + "\" in " + SETUP_STATE;
    list_member(*step, "outputs", owner);
    for (Json& row : (*step)["outputs"]) {
      const std::string path = text_member(row, "path", owner);
      for (const Recipe& recipe : recipes)
        if (path == recipe.known.path) {
          text_member(row, "sha256", owner);  // a row without a digest is malformed
          rows.emplace_back(&row, &recipe);
        }
    }
  }
  return rows;
}

Json recorded_digests(const std::vector<Recipe>& recipes) {
  Json map = Json::object();
  for (const Recipe& recipe : recipes) map[recipe.known.path] = recipe.wanted;
  return map;
}

// True when `state` already holds exactly this repair's record. The record is a map, so the
// order of its members does not matter.
bool recorded(const Json& state, const Json& digests) {
  // A missing or non-object record counts as not recorded, which makes apply write it anew.
  const Json* repairs = optional_member(state, REPAIRS_MEMBER);
  if (!repairs || !repairs->is_object()) return false;
  const auto it = repairs->find(REPAIR_NAME);
  return it != repairs->end() && it->is_object() && same_json(*it, digests);
}

}  // namespace

namespace armour_repair {

std::map<std::string, std::string> replacements() {
  const fs::path folder = data_folder() / "support" / "armour-repair";
  std::map<std::string, std::string> bytes;
  for (const ArmourRecipe& recipe : RECIPES) {
    const std::string path = recipe.path;
    // The support folder is flat, so only the last path component is used:
    // "tools/gr_character/armour_reconstruction.py" is read from "armour_reconstruction.py".
    bytes[path] = read_bytes(folder / path.substr(path.rfind('/') + 1));
  }
  return bytes;
}

bool apply(const fs::path& work, Json& state, const std::string& kit_identity,
           const StatusSink& status) {
  if (!supported(kit_identity)) return false;

  std::vector<fs::path> files;
  for (const ArmourRecipe& recipe : RECIPES) {
    files.push_back(safe(work, recipe.path));
    // Before the steps have produced both recipes there is nothing to repair, so the call ends
    // with files and state untouched.
    if (!is_file_itself_or_false(files.back())) return false;
  }

  std::map<std::string, std::string> corrected = replacements();
  std::vector<Recipe> recipes;
  for (std::size_t i = 0; i < RECIPES.size(); ++i) {
    std::string& bytes = corrected[RECIPES[i].path];
    recipes.push_back({RECIPES[i], files[i], bytes, digest_of(bytes), ""});
  }
  // Digests of all files are taken before any is replaced, so the check below can refuse the whole
  // repair while the folder is unchanged.
  for (Recipe& recipe : recipes) recipe.found = sha(recipe.file);

  for (const Recipe& recipe : recipes)
    if (!recipe.allowed(recipe.found))
      throw ValidationError(std::string("Armour repair found an unexpected recipe change: ") +
                            recipe.known.path);
  // Receipts are checked apart from the files because the two can differ: after a stop between the
  // writes below, a file has the wanted digest while its row still has an older one.
  const auto rows = receipt_rows(state, recipes);
  for (const auto& [row, recipe] : rows)
    if (!recipe->allowed((*row)["sha256"].get<std::string>()))
      throw ValidationError(std::string("Armour repair found an unexpected receipt: ") +
                            recipe->known.path);

  const Json digests = recorded_digests(recipes);
  const bool files_change = std::any_of(recipes.begin(), recipes.end(),
                                        [](const Recipe& r) { return r.found != r.wanted; });
  const bool rows_change = std::any_of(rows.begin(), rows.end(), [](const auto& entry) {
    return (*entry.first)["sha256"] != entry.second->wanted;
  });
  // All three must already agree to skip the work; correct files with a stale row or no repair
  // record still lead to a write.
  if (!files_change && !rows_change && recorded(state, digests)) return false;

  status("Updating Armour Compatibility Verification");
  for (const Recipe& recipe : recipes)
    // Through a synced temporary file: the recipe is always the old or the new version.
    if (recipe.found != recipe.wanted)
      write_whole(recipe.file, recipe.replacement, Placement::replace);
  for (const auto& [row, recipe] : rows) {
    (*row)["sha256"] = recipe->wanted;
    (*row)["bytes"] = static_cast<std::uint64_t>(recipe->replacement.size());
  }
  // Indexing adds a null member when there is none, which the next line turns into an object;
  // other entries of an existing object are kept.
  Json& repairs = state[REPAIRS_MEMBER];
  if (!repairs.is_object()) repairs = Json::object();
  repairs[REPAIR_NAME] = digests;
  // Written last, so the saved state names the corrected digests only once the files hold those
  // bytes.
  atomic(work / SETUP_STATE, state);
  return true;
}

}  // namespace armour_repair

}  // namespace gr
