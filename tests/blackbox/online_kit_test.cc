// An online kit through the built program on a PC made of stand-ins (support/online_rig.h):
// the tools are prepared from scratch, reused, repaired after damage, and then used by an
// unattended installation whose engine is played.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "blackbox/program_run.h"
#include "core/documents.h"
#include "core/inventory.h"
#include "core/package_paths.h"
#include "core/verify.h"
#include "support/game_inputs.h"
#include "support/messages.h"
#include "support/online_rig.h"
#include "support/temp_dir.h"

namespace gr {
namespace {

namespace fs = std::filesystem;
using test::lines;
using test::PROGRAM;

const std::vector<std::string>& FRESH = test::FRESH_ACQUISITION;

class OnlineKit : public testing::Test {
 protected:
  int setup(const std::vector<std::string>& args) {
    test::ProgramRun::Environment env;
    for (const auto& [name, value] : rig_.environment()) env[name] = value;
    return test::ProgramRun(PROGRAM, args, dir_.path() / "setup.out", dir_.path() / "setup.err",
                            env)
        .wait();
  }
  std::vector<std::string> prepare() {
    EXPECT_EQ(
        setup({"--prepare-dependencies", "--kit", rig_.kit().string(), "--cache", cache_.string()}),
        0)
        << test::read_file(cache_ / "dependency-status.log");
    return lines(test::read_file(cache_ / "dependency-status.log"));
  }
  fs::path dependency_folder() const {
    return cache_ / "dependencies" / sha(rig_.kit() / "kit.json").substr(0, 12);
  }

  test::TempDir dir_;
  test::OnlineRig rig_{dir_.path() / "rig"};
  // A build folder whose path has spaces, a letter beyond ASCII and braces.
  fs::path cache_ = dir_.path() / "build {ü} x";
};

TEST_F(OnlineKit, PreparedOnceReusedRepairedThenInstalledAndPlayed) {
  std::vector<std::string> expected = FRESH;
  expected.push_back("Dependencies Ready");
  EXPECT_EQ(prepare(), expected);
  const fs::path folder = dependency_folder();
  const Json receipt = read(folder / "ready.json");
  // Every application was found installed: winget never ran.
  EXPECT_TRUE(rig_.pc().winget_calls().empty());
  // The environment is made of real files that the receipt lists; Blender's stale byte code
  // stayed behind and its sources were compiled in the overlay.
  std::set<std::string> listed;
  for (const Json& row : receipt["files"]) listed.insert(row["path"].get<std::string>());
  EXPECT_TRUE(listed.contains("tools/python/bin/python"));
  EXPECT_TRUE(listed.contains("tools/ffmpeg/ffmpeg"));
  EXPECT_TRUE(listed.contains("tools/icon-renderer/chromium/chrome-headless-shell"));
  EXPECT_TRUE(listed.contains("tools/io_soulstruct.zip"));
  EXPECT_TRUE(listed.contains("tools/soulstruct-modifications.json"));
  EXPECT_FALSE(listed.contains("tools/blender/5.2/scripts/startup/__pycache__/stale.pyc"));
  EXPECT_TRUE(fs::exists(folder / "kit/tools/blender/5.2/scripts/startup/__pycache__"));
  EXPECT_FALSE(fs::is_symlink(folder / "kit/tools/python/lib64"));

  EXPECT_EQ(prepare(),
            (std::vector<std::string>{"Checking Downloaded Dependencies", "Dependencies Ready"}));

  // Damage to a copied program and to a package of the environment: the repair restores both,
  // and the new receipt certifies what the pinned inputs give, not the damage.
  std::string package;
  for (const Json& row : receipt["files"]) {
    const std::string path = row["path"].get<std::string>();
    if (path.starts_with("tools/python/") && path.ends_with("site-packages/numpy/__init__.py"))
      package = path;
  }
  ASSERT_FALSE(package.empty());
  const std::string package_sha = sha(safe(folder / "kit", package));
  test::write_file(folder / "kit" / "tools" / "ffmpeg" / "ffmpeg", "damaged");
  // Still a working module, so nothing but the check can notice.
  test::write_file(safe(folder / "kit", package),
                   test::read_file(safe(folder / "kit", package)) + "# damaged\n");
  expected = {"Checking Downloaded Dependencies", "Repairing Downloaded Dependencies"};
  expected.insert(expected.end(), FRESH.begin(), FRESH.end());
  expected.push_back("Dependencies Ready");
  EXPECT_EQ(prepare(), expected);
  EXPECT_EQ(sha(safe(folder / "kit", package)), package_sha);
  const Json repaired = read(folder / "ready.json");
  for (const Json& row : repaired["files"]) {
    if (row["path"] == package) {
      EXPECT_EQ(row["sha256"], package_sha);
    }
  }
  EXPECT_EQ(prepare(),
            (std::vector<std::string>{"Checking Downloaded Dependencies", "Dependencies Ready"}));

  const fs::path disc = dir_.path() / "inputs" / "GZ2E01.iso";
  const fs::path dsr = dir_.path() / "inputs" / "DARK SOULS REMASTERED";
  const fs::path target = dir_.path() / "Gloamreach {ü}";
  test::write_disc_image(disc);
  test::write_game_folder(dsr);
  ASSERT_EQ(setup({"--unattended", "--kit", rig_.kit().string(), "--disc", disc.string(), "--dsr",
                   dsr.string(), "--destination", target.string(), "--cache", cache_.string()}),
            0)
      << test::read_file(cache_ / "setup-status.log");
  const std::vector<std::string> log = lines(test::read_file(cache_ / "setup-status.log"));
  EXPECT_EQ(log.at(2), "Checking Downloaded Dependencies");
  EXPECT_EQ(log.back(), "Installation Complete");
  // The kit's first step ran the overlay's own interpreter, Blender's and ffmpeg.
  EXPECT_EQ(log.at(3), "Tools: Checking the acquired tools (1/15)");

  ASSERT_EQ(setup({"--play", target.string()}), 0) << test::read_file(dir_.path() / "setup.err");
  std::vector<fs::path> starts;
  for (const auto& entry : fs::directory_iterator(target / "logs")) starts.push_back(entry);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_NE(test::read_file(starts[0] / "stdout.log").find("Gloamreach sample engine"),
            std::string::npos);
}

}  // namespace
}  // namespace gr
