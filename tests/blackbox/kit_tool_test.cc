// Runs the built gloamreach-kit as a kit maker would, and unpacks what it bundles with the
// setup's own extraction.
#include <gtest/gtest.h>
#include <zip.h>

#include <set>
#include <string>
#include <vector>

#include "base/text.h"
#include "blackbox/program_run.h"
#include "core/documents.h"
#include "core/inventory.h"
#include "core/kit/bundled_kit.h"
#include "core/package_paths.h"
#include "core/verify.h"
#include "support/temp_dir.h"

namespace gr {
namespace {

namespace fs = std::filesystem;

const fs::path TOOL = fs::path(GR_BINARY_DIR) / "gloamreach-kit";

struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

Outcome run_tool(const std::vector<std::string>& args, const fs::path& scratch) {
  const fs::path out = scratch / "stdout.txt";
  const fs::path err = scratch / "stderr.txt";
  const int code = test::ProgramRun(TOOL, args, out, err).wait();
  return {code, test::read_file(out), test::read_file(err)};
}

const std::string EMOJI_NAME = "data/caf\xC3\xA9 \xF0\x9F\x98\x80.txt";  // 16 UTF-16 units

// A kit folder whose kit.json lists nothing yet but a stale row, with members in an unusual
// order that the tool must keep.
class KitTool : public ::testing::Test {
 protected:
  void SetUp() override {
    test::write_file(kit_ / "tools/run.sh", "#!/bin/sh\necho run\n");
    test::write_file(kit_ / fs::u8path(EMOJI_NAME), "letters");
    test::write_file(kit_ / ".hidden/config", "hidden files are kit files too");
    // Exact modes, whatever the umask: they travel in the archive.
    for (const auto& entry : fs::recursive_directory_iterator(kit_))
      if (entry.is_regular_file()) fs::permissions(entry.path(), fs::perms(0644));
    fs::permissions(kit_ / "tools/run.sh", fs::perms(0755));
    Json stale = Json::array();
    stale.push_back({{"path", "tools/run.sh"}, {"bytes", 0}, {"sha256", "0"}, {"role", "tool"}});
    stale.push_back({{"path", "gone.txt"}, {"bytes", 1}, {"sha256", "1"}});
    manifest_ = {{"version", "2.0"},
                 {"files", stale},
                 {"schema", 1},
                 {"platform", "windows-x64"},
                 {"mode", "source-reconstruction"},
                 {"complete_pipeline", true},
                 {"source_files", Json::array()},
                 {"steps", Json::array()},
                 {"payload", "payload"}};
    atomic(kit_ / "kit.json", manifest_);
  }

  test::TempDir dir_;
  fs::path kit_ = dir_ / "kit";
  Json manifest_;
};

TEST_F(KitTool, ManifestListsTheFolderAndKeepsEverythingElse) {
  const Outcome outcome = run_tool({"manifest", kit_.string()}, dir_.path());
  ASSERT_EQ(outcome.code, 0) << outcome.err;

  Json expected_rows = Json::array();
  for (const FileRecord& record : inventory(kit_)) {
    if (record.path == "kit.json") continue;
    Json row = to_json(record);
    if (record.path == "tools/run.sh") row["role"] = "tool";
    expected_rows.push_back(row);
  }
  ASSERT_EQ(expected_rows.size(), 3u);
  Json expected = manifest_;
  expected["files"] = expected_rows;
  EXPECT_EQ(test::read_file(kit_ / "kit.json"), document_text(expected));
}

TEST_F(KitTool, ManifestPrintsTheSetupsMessageForAnInvalidKit) {
  manifest_["schema"] = 2;
  atomic(kit_ / "kit.json", manifest_);
  const Outcome outcome = run_tool({"manifest", kit_.string()}, dir_.path());
  EXPECT_EQ(outcome.code, 1);
  EXPECT_EQ(outcome.err, "Unsupported build kit for this platform\n");
  // The list is rewritten all the same; only the validation failed.
  EXPECT_EQ(read(kit_ / "kit.json")["files"].size(), 3u);
}

TEST_F(KitTool, LabelFillsStepsFromTheirRecipeAndKeepsWhatTheKitMakerWrote) {
  Json steps = Json::array();
  steps.push_back({{"id", "world-darkroot-source"}, {"recipe", "world:darkroot:source"}});
  steps.push_back({{"id", "audio-check"}});
  steps.push_back({{"id", "prepare-weapons"}, {"label", "Forging swords"}});
  manifest_["steps"] = steps;
  atomic(kit_ / "kit.json", manifest_);

  const Outcome outcome = run_tool({"label", kit_.string()}, dir_.path());
  ASSERT_EQ(outcome.code, 0) << outcome.err;
  const Json written = read(kit_ / "kit.json");
  const Json& labelled = written["steps"];
  EXPECT_EQ(labelled[0], Json({{"id", "world-darkroot-source"},
                               {"recipe", "world:darkroot:source"},
                               {"phase", "Worlds"},
                               {"label", "Reading Darkroot"}}));
  EXPECT_EQ(
      labelled[1],
      Json({{"id", "audio-check"}, {"phase", "Final Checks"}, {"label", "Checking audio levels"}}));
  EXPECT_EQ(
      labelled[2],
      Json({{"id", "prepare-weapons"}, {"label", "Forging swords"}, {"phase", "Characters"}}));
  // The manifest is refreshed too.
  EXPECT_EQ(written["files"].size(), 3u);
}

TEST_F(KitTool, LabelRefusesAMalformedWorldRecipe) {
  manifest_["steps"] = Json::array({{{"id", "w"}, {"recipe", "world:anorlondo:source"}}});
  atomic(kit_ / "kit.json", manifest_);
  const std::string before = test::read_file(kit_ / "kit.json");
  const Outcome outcome = run_tool({"label", kit_.string()}, dir_.path());
  EXPECT_EQ(outcome.code, 1);
  EXPECT_FALSE(outcome.err.empty());
  EXPECT_EQ(test::read_file(kit_ / "kit.json"), before);
}

TEST_F(KitTool, BundleWritesAnArchiveTheSetupUnpacks) {
  ASSERT_EQ(run_tool({"manifest", kit_.string()}, dir_.path()).code, 0);
  const fs::path out = dir_ / "out";
  const Outcome outcome = run_tool({"bundle", kit_.string(), out.string()}, dir_.path());
  ASSERT_EQ(outcome.code, 0) << outcome.err;

  const Json record = read(out / "bundled-kit.json");
  EXPECT_EQ(record, Json({{"archive_sha256", sha(out / "bundled-kit.zip")},
                          {"kit_sha256", sha(kit_ / "kit.json")},
                          {"max_path", utf16_length(EMOJI_NAME)}}));

  int code = 0;
  zip_t* zip = zip_open((out / "bundled-kit.zip").c_str(), ZIP_RDONLY, &code);
  ASSERT_NE(zip, nullptr);
  std::set<std::string> names;
  for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    // Decoded strictly, a name reads back as UTF-8 only when its UTF-8 flag is set.
    const std::string name = zip_get_name(zip, index, ZIP_FL_ENC_STRICT);
    names.insert(name);
    zip_stat_t stat;
    ASSERT_EQ(zip_stat_index(zip, index, 0, &stat), 0);
    EXPECT_EQ(stat.comp_method, ZIP_CM_DEFLATE) << name;
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    ASSERT_EQ(zip_file_get_external_attributes(zip, index, 0, &opsys, &attributes), 0);
    EXPECT_EQ(opsys, ZIP_OPSYS_UNIX);
    EXPECT_EQ(attributes >> 16, name == "tools/run.sh" ? 0100755u : 0100644u) << name;
  }
  zip_discard(zip);
  EXPECT_EQ(names,
            (std::set<std::string>{"kit.json", "tools/run.sh", EMOJI_NAME, ".hidden/config"}));

  CancelFlag never;
  const fs::path unpacked = extract(out / "bundled-kit.zip", out / "bundled-kit.json",
                                    dir_ / "cache", never, ignore_status());
  EXPECT_EQ(inventory(unpacked), inventory(kit_));
  EXPECT_NE(fs::status(unpacked / "tools/run.sh").permissions() & fs::perms::owner_exec,
            fs::perms::none);
}

TEST_F(KitTool, BundleRefusesAnInvalidKitAndWritesNothing) {
  // The stale list does not match the folder.
  const fs::path out = dir_ / "out";
  const Outcome outcome = run_tool({"bundle", kit_.string(), out.string()}, dir_.path());
  EXPECT_EQ(outcome.code, 1);
  EXPECT_FALSE(outcome.err.empty());
  EXPECT_FALSE(fs::exists(out));
}

struct UsageCase {
  std::vector<std::string> args;
  int code;
  std::string expected_out;  // a part of standard output
};

TEST(KitToolUsage, HelpAndUsageErrors) {
  test::TempDir dir;
  const std::vector<UsageCase> cases = {
      {{"--help"}, 0, "bundle KIT OUT"},
      {{"manifest", "--help"}, 0, "Usage: gloamreach-kit manifest KIT"},
      {{"bundle", "-h"}, 0, "Usage: gloamreach-kit bundle KIT OUT"},
      {{}, 2, ""},
      {{"frobnicate"}, 2, ""},
      {{"manifest"}, 2, ""},
      {{"manifest", "a", "b"}, 2, ""},
      {{"bundle", "only-kit"}, 2, ""},
      {{"manifest", "--force", "kit"}, 2, ""},
  };
  for (const UsageCase& c : cases) {
    std::string shown;
    for (const std::string& arg : c.args) shown += arg + " ";
    const Outcome outcome = run_tool(c.args, dir.path());
    EXPECT_EQ(outcome.code, c.code) << shown;
    if (c.code == 0) {
      EXPECT_NE(outcome.out.find(c.expected_out), std::string::npos) << shown << outcome.out;
    } else {
      EXPECT_TRUE(outcome.out.empty()) << shown;
      EXPECT_NE(outcome.err.find("Usage: gloamreach-kit"), std::string::npos) << shown;
    }
  }
}

}  // namespace
}  // namespace gr
