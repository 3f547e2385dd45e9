// The armour repair's table of kits and recipe versions against the files they stand for: the
// sample kit as gloamreach-kit labels it, its two variants with the earlier corrected recipes,
// and the corrected recipes shipped in support/armour-repair.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blackbox/program_run.h"
#include "core/install/armour_repair.h"
#include "core/verify.h"
#include "support/temp_dir.h"

namespace gr {
namespace {

namespace fs = std::filesystem;

using test::KIT_TOOL;
const fs::path SOURCE = fs::path(GR_SOURCE_DIR);

// One kit the repair serves: the name of its constant, its digest there, and the folder of
// the recipe versions it ships (the sample kit's own "recipes" for the embedded kit).
struct ServedKit {
  const char* constant;
  const char* digest;
  fs::path recipes;
  int version;  // -1: ORIGINALS; 0, 1: the PREVIOUS_HASHES entry of each recipe
};

const std::vector<ServedKit>& served_kits() {
  static const std::vector<ServedKit> kits{
      {"LEGACY_KIT", LEGACY_KIT, SOURCE / "sample" / "kit" / "recipes", -1},
      {"LINUX_SOURCE_DRIVE_KIT", LINUX_SOURCE_DRIVE_KIT,
       SOURCE / "sample" / "armour-recipes" / "linux-source-drive", 0},
      {"STEAMOS_KIT", STEAMOS_KIT, SOURCE / "sample" / "armour-recipes" / "steamos", 1},
  };
  return kits;
}

std::string base_name(const std::string& path) {
  return path.substr(path.rfind('/') + 1);
}

const char* TABLE = "src/core/install/armour_repair.h";

TEST(ArmourRepairTable, MatchesTheSampleKitsAndTheirRecipes) {
  for (const ServedKit& served : served_kits()) {
    test::TempDir dir;
    const fs::path kit = dir / "kit";
    fs::copy(SOURCE / "sample" / "kit", kit, fs::copy_options::recursive);
    for (const ArmourRecipe& recipe : RECIPES) {
      const fs::path version = served.recipes / base_name(recipe.path);
      const std::string expected = served.version < 0
                                       ? recipe.original
                                       : recipe.previous[static_cast<std::size_t>(served.version)];
      EXPECT_EQ(sha(version), expected)
          << version.string() << " changed: the recipe digests of " << TABLE
          << " no longer match it. Restore the file, or, for a deliberate change, change the "
          << "table (and every kit digest that depends on the file) with it.";
      fs::copy_file(version, kit / "recipes" / base_name(recipe.path),
                    fs::copy_options::overwrite_existing);
    }
    ASSERT_EQ(
        test::ProgramRun(KIT_TOOL, {"label", kit.string()}, dir / "label.out", dir / "label.err")
            .wait(),
        0)
        << test::read_file(dir / "label.err");
    EXPECT_EQ(sha(kit / "kit.json"), served.digest)
        << "The sample kit (sample/kit) or the recipes in " << served.recipes.string()
        << " changed, so the kit that gloamreach-kit labels from them has a new kit.json "
        << "digest. Set " << served.constant << " in " << TABLE << " to " << sha(kit / "kit.json")
        << " if the change is deliberate: the armour repair serves only the kits in its table.";
  }
}

TEST(ArmourRepairTable, ShipsACorrectedVersionThatNoKitHas) {
  for (const ArmourRecipe& recipe : RECIPES) {
    const std::string corrected =
        sha(SOURCE / "support" / "armour-repair" / base_name(recipe.path));
    EXPECT_NE(corrected, recipe.original) << recipe.path;
    for (const char* previous : recipe.previous) EXPECT_NE(corrected, previous) << recipe.path;
  }
}

// Labelling is deterministic, so the embedded kit's digest is the same on every build.
TEST(ArmourRepairTable, LabellingTheSampleKitTwiceGivesOneDigest) {
  std::vector<std::string> digests;
  for (int i = 0; i < 2; ++i) {
    test::TempDir dir;
    fs::copy(SOURCE / "sample" / "kit", dir / "kit", fs::copy_options::recursive);
    ASSERT_EQ(
        test::ProgramRun(KIT_TOOL, {"label", (dir / "kit").string()}, dir / "label.out").wait(), 0);
    digests.push_back(sha(dir / "kit" / "kit.json"));
  }
  EXPECT_EQ(digests[0], digests[1]);
}

}  // namespace
}  // namespace gr
