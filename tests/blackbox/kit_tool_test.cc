// Runs the built gloamreach-kit as a kit maker would, and unpacks what it bundles with the
// setup's own extraction.
#include <gtest/gtest.h>
#include <zip.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <optional>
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
#include "support/kit_fixture.h"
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
  const Json run = {
      {"executable", "tools/run.sh"}, {"args", Json::array()}, {"outputs", Json::array()}};
  Json steps = Json::array();
  steps.push_back({{"id", "world-darkroot-source"}, {"recipe", "world:darkroot:source"}});
  steps.push_back({{"id", "audio-check"}});
  steps.push_back({{"id", "prepare-weapons"}, {"label", "Forging swords"}});
  for (Json& step : steps) step.update(run);
  manifest_["steps"] = steps;
  atomic(kit_ / "kit.json", manifest_);

  const Outcome outcome = run_tool({"label", kit_.string()}, dir_.path());
  ASSERT_EQ(outcome.code, 0) << outcome.err;
  const Json written = read(kit_ / "kit.json");
  const Json& labelled = written["steps"];
  // Filled members come after the kit maker's own, which stay as written.
  const auto filled = [&steps](std::size_t i, const Json& added) {
    Json step = steps[i];
    for (const auto& item : added.items()) step[item.key()] = item.value();
    return step;
  };
  EXPECT_EQ(labelled[0], filled(0, {{"phase", "Worlds"}, {"label", "Reading Darkroot"}}));
  EXPECT_EQ(labelled[1],
            filled(1, {{"phase", "Final Checks"}, {"label", "Checking audio levels"}}));
  EXPECT_EQ(labelled[2], filled(2, {{"phase", "Characters"}}));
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
  const fs::path unpacked = bundled_kit::extract(out / "bundled-kit.zip", out / "bundled-kit.json",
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

TEST_F(KitTool, VersionControlFoldersAreNeitherListedNorPacked) {
  for (const char* folder : {".git", ".hg", ".svn", "tools/.git"})
    test::write_file(kit_ / folder / "objects" / "ab", "history");
  ASSERT_EQ(run_tool({"manifest", kit_.string()}, dir_.path()).code, 0);
  EXPECT_EQ(read(kit_ / "kit.json")["files"].size(), 3u);

  const fs::path out = dir_ / "out";
  ASSERT_EQ(run_tool({"bundle", kit_.string(), out.string()}, dir_.path()).code, 0);
  CancelFlag never;
  const fs::path unpacked = bundled_kit::extract(out / "bundled-kit.zip", out / "bundled-kit.json",
                                                 dir_ / "cache", never, ignore_status());
  EXPECT_FALSE(fs::exists(unpacked / ".git"));
  EXPECT_EQ(inventory(unpacked).size(), 4u);

  // Any other stray still fails, and the check names it.
  test::write_file(kit_ / ".github" / "notes", "not listed");
  const Outcome outcome = run_tool({"check", kit_.string()}, dir_.path());
  EXPECT_EQ(outcome.code, 1);
  EXPECT_EQ(outcome.err, "Unlisted files in build kit\n  not listed: .github/notes\n");
}

TEST_F(KitTool, BundlePacksOnlyTheListedFilesAndStaysOutOfTheKit) {
  ASSERT_EQ(run_tool({"manifest", kit_.string()}, dir_.path()).code, 0);
  // Inside the kit the archive would be a stray file of the kit it holds.
  for (const fs::path& inside : {kit_, kit_ / "dist"}) {
    const Outcome outcome = run_tool({"bundle", kit_.string(), inside.string()}, dir_.path());
    EXPECT_EQ(outcome.code, 1) << inside;
    EXPECT_EQ(outcome.err,
              "Choose an output folder outside the kit folder: " + inside.string() + "\n");
    EXPECT_FALSE(fs::exists(inside / "bundled-kit.zip"));
  }
}

// The same kit content gives the same archive, whatever the files' times.
TEST(KitToolBundle, SampleKitBundlesToTheSameBytesAfterTouchingItsFiles) {
  test::TempDir dir;
  const fs::path kit = dir / "sample kit";
  fs::copy(fs::path(GR_SOURCE_DIR) / "sample" / "kit", kit, fs::copy_options::recursive);
  ASSERT_EQ(run_tool({"label", kit.string()}, dir.path()).code, 0);

  const auto bundle_digest = [&](const std::string& name,
                                 const test::ProgramRun::Environment& env) {
    const fs::path out = dir / name;
    const int code = test::ProgramRun(TOOL, {"bundle", kit.string(), out.string()}, dir / "out.txt",
                                      dir / "err.txt", env)
                         .wait();
    EXPECT_EQ(code, 0) << test::read_file(dir / "err.txt");
    return sha(out / "bundled-kit.zip");
  };
  const std::string first = bundle_digest("first", {{"SOURCE_DATE_EPOCH", std::nullopt}});
  const auto later = fs::file_time_type::clock::now() + std::chrono::hours(30);
  for (const auto& entry : fs::recursive_directory_iterator(kit))
    if (entry.is_regular_file()) fs::last_write_time(entry.path(), later);
  EXPECT_EQ(bundle_digest("second", {{"SOURCE_DATE_EPOCH", std::nullopt}}), first);

  // A release build pins its own time; the time is the only difference it makes.
  const std::string pinned = bundle_digest("pinned", {{"SOURCE_DATE_EPOCH", "1700000000"}});
  EXPECT_NE(pinned, first);
  EXPECT_EQ(bundle_digest("pinned again", {{"SOURCE_DATE_EPOCH", "1700000000"}}), pinned);
  int code = 0;
  zip_t* zip = zip_open((dir / "pinned" / "bundled-kit.zip").c_str(), ZIP_RDONLY, &code);
  ASSERT_NE(zip, nullptr);
  zip_stat_t stat;
  ASSERT_EQ(zip_stat_index(zip, 0, 0, &stat), 0);
  zip_discard(zip);
  // 2023-11-14 22:13:20 UTC, to the two seconds of the format, read back in local time.
  std::tm local = *std::localtime(&stat.mtime);
  EXPECT_EQ(local.tm_year + 1900, 2023);
  EXPECT_EQ(local.tm_min, 13);
  EXPECT_EQ(local.tm_sec, 20);
}

// One kit that passes, and one fault at a time; the message must name the step or member.
struct CheckCase {
  const char* name;
  std::function<void(Json& manifest, const fs::path& kit)> fault;
  std::vector<std::string> expected;  // parts of the error output
};

// Named by its name alone: its bytes would put addresses into the test's name.
void PrintTo(const CheckCase& c, std::ostream* os) {
  *os << c.name;
}

Json good_step() {
  return {{"id", "convert"},
          {"label", "Converting"},
          {"executable", "tools/run.sh"},
          {"args", {"{kit}/data", "--out={workspace}/payload"}},
          {"outputs", {"payload"}}};
}

const std::string DIGEST(64, 'a');

Json good_dependencies() {
  Json winget = Json::object();
  for (const char* name : {"python", "blender", "ffmpeg", "cpp"})
    winget[name] = {{"id", std::string("Vendor.") + name}, {"version", "1"}};
  return {{"schema", 1},
          {"winget", winget},
          {"browser_exe_sha256", DIGEST},
          {"soulstruct",
           {{"url", "https://example.invalid/s.zip"},
            {"sha256", DIGEST},
            {"prefix", "soulstruct-main/"},
            {"wheels", {{{"wheel", "a.whl"}, {"sha256", DIGEST}}}},
            {"native_donor",
             {{"url", "https://example.invalid/d.zip"},
              {"sha256", DIGEST},
              {"wheel", "d.whl"},
              {"member", "x.pyd"},
              {"member_sha256", DIGEST}}}}}};
}

class KitCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(KitCheck, NamesTheFault) {
  test::TempDir dir;
  const fs::path kit = dir / "kit";
  const test::KitFiles files = {{"tools/run.sh", "#!/bin/sh\n"},
                                {"dependencies.json", good_dependencies().dump()},
                                {"requirements-blender.txt", "numpy\n"},
                                {"requirements-conversion.txt", "numpy\n"},
                                {"requirements-soulstruct.txt", "x --hash=sha256:0\n"}};
  Json manifest = test::make_kit(kit, files,
                                 {{"dependency_mode", "linux-proton"},
                                  {"source_files", {"map/a.msb"}},
                                  {"environment", {{"TOOLS", "{kit}/tools"}}},
                                  {"steps", Json::array({good_step()})}});
  GetParam().fault(manifest, kit);
  test::write_manifest(kit, manifest);
  const std::string before = test::read_file(kit / "kit.json");

  const Outcome outcome = run_tool({"check", kit.string()}, dir.path());
  if (GetParam().expected.empty()) {
    EXPECT_EQ(outcome.code, 0) << outcome.err;
  } else {
    EXPECT_EQ(outcome.code, 1);
    for (const std::string& part : GetParam().expected)
      EXPECT_NE(outcome.err.find(part), std::string::npos) << part << "\n" << outcome.err;
  }
  // Read-only: the kit is exactly as it was.
  EXPECT_EQ(test::read_file(kit / "kit.json"), before);
  std::set<std::string> after;
  for (const FileRecord& row : inventory(kit)) after.insert(row.path);
  std::set<std::string> listed{"kit.json"};
  for (const auto& [path, content] : files) listed.insert(path);
  EXPECT_EQ(after, listed);
}

// Writes the kit's file `path` anew and relists it, as a kit maker's edit would.
void rewrite(Json& manifest, const fs::path& kit, const std::string& path,
             const std::string& content) {
  test::write_file(kit / path, content);
  for (Json& row : manifest["files"])
    if (row["path"] == path) row = to_json(FileRecord{path, content.size(), sha(kit / path)});
}

Json& step(Json& manifest) {
  return manifest["steps"][0];
}

const CheckCase CHECK_CASES[] = {
    {"Passes", [](Json&, const fs::path&) {}, {}},
    {"OfflineUnlistedExecutable",
     [](Json& m, const fs::path&) {
       m.erase("dependency_mode");
       step(m)["executable"] = "tools/python/Scripts/python.exe";
     },
     {"The executable \"tools/python/Scripts/python.exe\" is not listed in \"files\": "
      "step 1 (\"convert\") in kit.json"}},
    {"OnlineExecutableFromTheAcquisition",
     [](Json& m, const fs::path&) { step(m)["executable"] = "tools/ffmpeg/ffmpeg.exe"; },
     {}},
    {"OnlineExecutableNobodyProvides",
     [](Json& m, const fs::path&) { step(m)["executable"] = "tools/ffmpeg.exe"; },
     {"\"tools/ffmpeg.exe\" is neither listed", "tools/python/, tools/blender/",
      "step 1 (\"convert\")"}},
    {"StepIdWithAColon",
     [](Json& m, const fs::path&) { step(m)["id"] = "world:asylum:source"; },
     {"cannot name its log file \"world:asylum:source.log\"", "step 1 (\"world:asylum:source\")"}},
    {"StepWithoutLabel",
     [](Json& m, const fs::path&) { step(m).erase("label"); },
     {"Missing member \"label\": step 1 (\"convert\") in kit.json"}},
    {"UnknownPlaceholderInArgs",
     [](Json& m, const fs::path&) { step(m)["args"] = {"{game}/x"}; },
     {"Unknown build-kit variable in \"args\": {game}/x: step 1 (\"convert\")"}},
    {"ArgsNotAList",
     [](Json& m, const fs::path&) { step(m)["args"] = "{kit}"; },
     {"Member \"args\" must be a list: step 1 (\"convert\")"}},
    {"PlaceholderInOutputs",
     [](Json& m, const fs::path&) { step(m)["outputs"] = {"{workspace}/payload"}; },
     {"holds a placeholder", "{workspace}/payload: step 1 (\"convert\")"}},
    {"UnsafeOutput",
     [](Json& m, const fs::path&) { step(m)["outputs"] = {"../payload"}; },
     {"Unsafe package path: ../payload"}},
    {"UnknownPlaceholderInEnvironment",
     [](Json& m, const fs::path&) { m["environment"]["TOOLS"] = "{tools}/bin"; },
     {"Unknown build-kit variable: {tools}/bin: variable \"TOOLS\" of \"environment\""}},
    {"PayloadMissing",
     [](Json& m, const fs::path&) { m.erase("payload"); },
     {"Missing member \"payload\": kit.json"}},
    {"VersionMissing",
     [](Json& m, const fs::path&) { m.erase("version"); },
     {"Missing member \"version\": kit.json"}},
    {"SourceFilesNotTexts",
     [](Json& m, const fs::path&) { m["source_files"] = {1}; },
     {"Every entry of \"source_files\" must be a text: kit.json"}},
    {"NegativeByteCount",
     [](Json& m, const fs::path&) { m["minimum_working_bytes"] = -1; },
     {"Member \"minimum_working_bytes\" must be a whole number from 0 up: kit.json"}},
    {"DependenciesWithoutCpp",
     [](Json& m, const fs::path& kit) {
       Json spec = good_dependencies();
       spec["winget"].erase("cpp");
       rewrite(m, kit, "dependencies.json", spec.dump());
     },
     {"Missing member \"cpp\": \"winget\" in dependencies.json"}},
    {"DependenciesWithAShortDigest",
     [](Json& m, const fs::path& kit) {
       Json spec = good_dependencies();
       spec["soulstruct"]["native_donor"]["member_sha256"] = "abc";
       rewrite(m, kit, "dependencies.json", spec.dump());
     },
     {"Member \"member_sha256\" must be 64 lowercase hexadecimal digits: \"native_donor\" of "
      "\"soulstruct\" in dependencies.json"}},
    {"DependenciesNotJson",
     [](Json& m, const fs::path& kit) { rewrite(m, kit, "dependencies.json", "{"); },
     {"dependencies.json"}},
    {"SeveralFaultsAtOnce",
     [](Json& m, const fs::path&) {
       m.erase("payload");
       step(m)["args"] = {"{game}"};
     },
     {"The kit cannot be installed:\n", "Missing member \"payload\"", "{game}"}},
};

INSTANTIATE_TEST_SUITE_P(Faults, KitCheck, ::testing::ValuesIn(CHECK_CASES),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(KitCheckOnline, AProtonKitWithoutItsDependencyFileIsNamed) {
  test::TempDir dir;
  const fs::path kit = dir / "kit";
  test::write_kit(kit, {{"tools/run.sh", "#!/bin/sh\n"}},
                  {{"dependency_mode", "linux-proton"}, {"steps", Json::array({good_step()})}});
  const Outcome outcome = run_tool({"check", kit.string()}, dir.path());
  EXPECT_EQ(outcome.code, 1);
  for (const char* name : {"dependencies.json", "requirements-blender.txt"})
    EXPECT_NE(outcome.err.find((kit / name).string()), std::string::npos) << outcome.err;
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
      {{"--help"}, 0, "gloamreach-kit bundle my-kit dist"},
      {{"--version"}, 0, "gloamreach-kit 0."},
      {{"check", "--help"}, 0, "Usage: gloamreach-kit check KIT"},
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
