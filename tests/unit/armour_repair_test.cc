#include "core/install/armour_repair.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <string>
#include <vector>

#include "base/failures.h"
#include "core/application.h"
#include "core/documents.h"
#include "core/package_paths.h"
#include "core/verify.h"
#include "platform/files.h"
#include "support/messages.h"
#include "support/temp_dir.h"

namespace gr {
namespace {

namespace fs = std::filesystem;

const char* SCRIPT = "tools/gr_character/armour_reconstruction.py";
const char* DATA = "data/equipment/elite_knight_reconstruction.json";
const char* UNKNOWN_KIT = "1111111111111111111111111111111111111111111111111111111111111111";
const char* UPDATING = "Updating Armour Compatibility Verification";

std::string base_name(const std::string& path) {
  return path.substr(path.rfind('/') + 1);
}

// The bytes of one recipe file as a kit shipped it: "original" (the sample kit), or one of
// the earlier corrected versions ("linux-source-drive", "steamos"); "corrected" is the
// replacement that the setup ships.
std::string recipe(const std::string& version, const std::string& path) {
  if (version == "corrected") return armour_repair::replacements().at(path);
  return test::read_file(data_folder() / "armour-recipes" / version / base_name(path));
}

// A work folder with a state whose "character-tools" step recorded the recipe files.
class ArmourRepair : public ::testing::Test {
 protected:
  ArmourRepair() : work(dir / "work") {
    fs::create_directories(work);
    state = Json::object();
    state["identity"] = Json{{"kit_sha256", LEGACY_KIT}};
    state["steps"] = Json::object();
    state["steps"]["initialize"] = Json{{"outputs", Json::array()}};
  }

  void place(const std::string& path, const std::string& version) {
    test::write_file(work / path, recipe(version, path));
  }
  void place(const std::string& version) {
    place(SCRIPT, version);
    place(DATA, version);
  }

  // Records the recipe files as they are now as the outputs of "character-tools".
  void record() {
    Json rows = Json::array();
    for (const char* path : {SCRIPT, "local.json", DATA})
      if (fs::exists(work / path))
        rows.push_back(to_json(FileRecord{path, fs::file_size(work / path), sha(work / path)}));
    state["steps"]["character-tools"] = Json{{"outputs", rows}};
  }

  bool run(const std::string& kit = LEGACY_KIT) {
    return armour_repair::apply(work, state, kit,
                                [this](const std::string& text) { statuses.push_back(text); });
  }

  Json written() const { return read(work / "setup-state.json"); }
  bool state_written() const { return fs::exists(work / "setup-state.json"); }

  std::vector<FileRecord> recipe_rows() const {
    return file_records(state["steps"]["character-tools"]["outputs"], "test");
  }

  // Names left in the recipe folders besides the recipes: temporary files, for instance.
  std::vector<std::string> strays() const {
    std::vector<std::string> found;
    for (const char* path : {SCRIPT, DATA})
      for (const auto& entry : fs::directory_iterator((work / path).parent_path()))
        if (entry.path().filename() != base_name(path))
          found.push_back(entry.path().filename().string());
    return found;
  }

  test::TempDir dir;
  fs::path work;
  Json state;
  std::vector<std::string> statuses;
};

TEST_F(ArmourRepair, AnUnknownKitReadsAndWritesNothing) {
  test::write_file(work / SCRIPT, "damaged");
  test::write_file(work / DATA, "damaged");
  state.erase("steps");  // reading the state would fail
  EXPECT_FALSE(run(UNKNOWN_KIT));
  EXPECT_TRUE(statuses.empty());
  EXPECT_FALSE(state_written());
  EXPECT_EQ(test::read_file(work / SCRIPT), "damaged");
}

TEST_F(ArmourRepair, DoesNothingUntilBothRecipeFilesExist) {
  EXPECT_FALSE(run());
  for (const char* present : {SCRIPT, DATA}) {
    fs::remove_all(work / "tools");
    fs::remove_all(work / "data");
    place(present, "original");
    record();
    const Json before = state;
    EXPECT_FALSE(run()) << present;
    EXPECT_EQ(state, before) << present;
    EXPECT_EQ(test::read_file(work / present), recipe("original", present));
  }
  // A folder in the place of a recipe file is no recipe either.
  place(SCRIPT, "original");
  fs::remove(work / DATA);
  fs::create_directories(work / DATA);
  EXPECT_FALSE(run());
  EXPECT_TRUE(statuses.empty());
  EXPECT_FALSE(state_written());
}

// Each version a kit may have shipped is upgraded with its receipts; a second call finds
// nothing to do.
class ShippedVersion : public ArmourRepair, public ::testing::WithParamInterface<const char*> {};

TEST_P(ShippedVersion, IsReplacedWithItsReceiptsAndThenLeftAlone) {
  place(GetParam());
  test::write_file(work / "local.json", "{}");
  record();
  ASSERT_TRUE(run());
  EXPECT_EQ(statuses, std::vector<std::string>{UPDATING});
  for (const char* path : {SCRIPT, DATA})
    EXPECT_EQ(test::read_file(work / path), recipe("corrected", path)) << path;
  EXPECT_TRUE(strays().empty());

  // The rows take the replacement's digest and size, and verify against the work folder.
  const std::vector<FileRecord> rows = recipe_rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].path, SCRIPT);
  EXPECT_EQ(rows[0].bytes, recipe("corrected", SCRIPT).size());
  EXPECT_EQ(rows[2].sha256, sha(work / DATA));
  EXPECT_NO_THROW(verify(work, rows));

  const Json record = state["recipe_repairs"]["armour-numeric-v3"];
  EXPECT_EQ(record, (Json{{SCRIPT, sha(work / SCRIPT)}, {DATA, sha(work / DATA)}}));
  EXPECT_EQ(record.begin().key(), SCRIPT);
  EXPECT_EQ(written(), state);
  EXPECT_EQ(std::prev(written().end()).key(), "recipe_repairs");

  // Repaired and recorded: nothing to do, nothing written.
  statuses.clear();
  fs::remove(work / "setup-state.json");
  EXPECT_FALSE(run());
  EXPECT_TRUE(statuses.empty());
  EXPECT_FALSE(state_written());
}

INSTANTIATE_TEST_SUITE_P(Versions, ShippedVersion,
                         ::testing::Values("original", "linux-source-drive", "steamos"),
                         [](const auto& param_info) {
                           std::string name = param_info.param;
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

// Corrected files with matching receipts still need the record when it is not exactly this
// repair's; the files themselves are not rewritten.
struct RecordCase {
  const char* name;
  Json repairs;  // null: no recipe_repairs member
};

class MissingRecord : public ArmourRepair, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(MissingRecord, IsAddedWithoutRewritingTheFiles) {
  place("corrected");
  record();
  if (!GetParam().repairs.is_null()) state["recipe_repairs"] = GetParam().repairs;
  const platform::FileStamp script = platform::stamp(work / SCRIPT);
  const platform::FileStamp data = platform::stamp(work / DATA);

  ASSERT_TRUE(run());
  EXPECT_EQ(statuses, std::vector<std::string>{UPDATING});
  EXPECT_EQ(platform::stamp(work / SCRIPT), script);
  EXPECT_EQ(platform::stamp(work / DATA), data);
  EXPECT_EQ(state["recipe_repairs"]["armour-numeric-v3"],
            (Json{{SCRIPT, sha(work / SCRIPT)}, {DATA, sha(work / DATA)}}));
  EXPECT_EQ(written(), state);
}

INSTANTIATE_TEST_SUITE_P(
    Records, MissingRecord,
    ::testing::Values(RecordCase{"missing", Json()},
                      RecordCase{"other_repairs_only", Json{{"armour-numeric-v2", Json::object()}}},
                      RecordCase{"other_digests",
                                 Json{{"armour-numeric-v3", Json{{SCRIPT, std::string(64, 'a')},
                                                                 {DATA, std::string(64, 'b')}}}}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The record is a map: the same digests in another order are this repair's record, and a
// record with one member more is not.
TEST_F(ArmourRepair, TheRecordIsComparedAsAMap) {
  place("corrected");
  record();
  const std::string script = sha(work / SCRIPT);
  const std::string data = sha(work / DATA);
  const std::vector<std::pair<Json, bool>> cases = {
      {Json{{DATA, data}, {SCRIPT, script}}, false},
      {Json{{SCRIPT, script}, {DATA, data}, {"extra", data}}, true},
      {Json::array({script, data}), true}};
  for (const auto& [record, rewritten] : cases) {
    SCOPED_TRACE(record.dump());
    fs::remove(work / "setup-state.json");
    statuses.clear();
    state["recipe_repairs"] = Json{{"armour-numeric-v3", record}};
    EXPECT_EQ(run(), rewritten);
    EXPECT_EQ(state_written(), rewritten);
    EXPECT_EQ(statuses.empty(), !rewritten);
  }
}

TEST_F(ArmourRepair, CorrectedFilesWithOldReceiptsUpdateOnlyTheReceipts) {
  place("original");
  record();
  place("corrected");
  const platform::FileStamp data = platform::stamp(work / DATA);
  ASSERT_TRUE(run());
  EXPECT_EQ(platform::stamp(work / DATA), data);
  EXPECT_NO_THROW(verify(work, recipe_rows()));
}

// Files or receipts that are no version the repair knows stop the run; nothing is written.
TEST_F(ArmourRepair, RefusesUnknownRecipesAndReceipts) {
  for (const char* edited : {SCRIPT, DATA}) {
    place("original");
    record();
    test::write_file(work / edited, recipe("original", edited) + "\n# edited by the player\n");
    EXPECT_EQ(test::failure_message([&] { run(); }),
              std::string("Armour repair found an unexpected recipe change: ") + edited);
    EXPECT_NE(test::read_file(work / edited), recipe("corrected", edited));
  }
  for (const char* edited : {SCRIPT, DATA}) {
    place("steamos");
    record();
    for (Json& row : state["steps"]["character-tools"]["outputs"])
      if (row["path"] == edited) row["sha256"] = std::string(64, 'c');
    EXPECT_EQ(test::validation_message([&] { run(); }),
              std::string("Armour repair found an unexpected receipt: ") + edited);
    EXPECT_EQ(test::read_file(work / SCRIPT), recipe("steamos", SCRIPT));
  }
  EXPECT_TRUE(statuses.empty());
  EXPECT_FALSE(state_written());
}

TEST_F(ArmourRepair, AMalformedStateIsAGenericFailure) {
  place("original");
  state["steps"]["broken"] = Json::object();  // no outputs
  EXPECT_THROW(run(), GenericFailure);
  state["steps"]["broken"] = Json{{"outputs", Json::array({Json{{"path", DATA}}})}};
  EXPECT_THROW(run(), GenericFailure);
  EXPECT_FALSE(state_written());
}

#ifndef _WIN32
// A write error on the second file (here: a file size limit that only the second replacement
// exceeds) leaves the first replaced and the state unwritten; the next call finishes.
TEST_F(ArmourRepair, AFailureOnTheSecondFileIsFinishedByTheNextCall) {
  const std::size_t first = recipe("corrected", SCRIPT).size();
  ASSERT_LT(first, recipe("corrected", DATA).size())
      << "this test needs the corrected data file to be larger than the corrected script";
  place("original");
  record();
  const Json before = state;

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{first, first};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
    try {
      run();
    } catch (const PlatformError&) {
      ::_exit(0);
    } catch (...) {
      ::_exit(2);
    }
    ::_exit(1);
  }
  int wait_status = 0;
  ASSERT_EQ(::waitpid(child, &wait_status, 0), child);
  ASSERT_TRUE(WIFEXITED(wait_status));
  ASSERT_EQ(WEXITSTATUS(wait_status), 0) << "the limited call did not fail with a PlatformError";

  EXPECT_EQ(test::read_file(work / SCRIPT), recipe("corrected", SCRIPT));
  EXPECT_EQ(test::read_file(work / DATA), recipe("original", DATA));
  EXPECT_TRUE(strays().empty());
  EXPECT_FALSE(state_written());

  ASSERT_TRUE(run());
  EXPECT_NE(state, before);
  EXPECT_EQ(test::read_file(work / DATA), recipe("corrected", DATA));
  EXPECT_NO_THROW(verify(work, recipe_rows()));
  EXPECT_EQ(written(), state);
}
#endif

}  // namespace
}  // namespace gr
