// Runs the built gloamreach-kit as a kit maker would, and unpacks what it bundles with the
// setup's own extraction.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "base/failures.h"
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

// The tests start the built program as a separate process, so what they pin is what a kit maker
// sees: exit codes, output texts and files on disk. The binary has to be built before these tests
// run.
const fs::path TOOL = fs::path(GR_BINARY_DIR) / "gloamreach-kit";

// The code is 0 for success, 1 for a refused or faulty kit and 2 for wrong usage in the tests
// below. The -1 is a starting value that run_tool replaces.
struct ToolOutcome {
  int code = -1;
  std::string out;
  std::string err;
};

// Waits for the tool to end before it reads the two files. The scratch folder must lie outside the
// kit under test, or stdout.txt and stderr.txt would become unlisted files of that kit. The texts
// are copied into the result, so a later run with the same scratch folder leaves earlier outcomes
// as they were.
ToolOutcome run_tool(const std::vector<std::string>& args, const fs::path& scratch) {
  const fs::path out = scratch / "stdout.txt";
  const fs::path err = scratch / "stderr.txt";
  const int code = test::ProgramRun(TOOL, args, out, err).wait();
  return {code, test::read_file(out), test::read_file(err)};
}

// Chosen so that three ways of measuring a path give three numbers: 19 bytes of UTF-8, 15 code
// points and 16 UTF-16 units. The last letter of the word lies outside ASCII and the emoji outside
// the basic plane, where UTF-16 needs two units.
const std::string EMOJI_NAME = "data/caf\xC3\xA9 \xF0\x9F\x98\x80.txt";  // 16 UTF-16 units

// A kit folder whose kit.json lists nothing yet but a stale row, with members in an unusual
// order that the tool must keep.
class KitTool : public ::testing::Test {
 protected:
  // Runs before each test of the fixture. The folder is filled first and kit.json written last, so
  // its mode is not set here and follows from how atomic() creates it.
  void SetUp() override {
    test::write_file(kit_ / "tools/run.sh", "#!/bin/sh\necho run\n");
    test::write_file(kit_ / fs::u8path(EMOJI_NAME), "letters");
    test::write_file(kit_ / ".hidden/config", "hidden files are kit files too");
    // Exact modes, whatever the umask: they travel in the archive.
    for (const auto& entry : fs::recursive_directory_iterator(kit_))
      if (entry.is_regular_file()) fs::permissions(entry.path(), fs::perms(0644));
    // Has to follow the loop, which has just given this file 0644 as well. It becomes the kit's
    // one executable, which the mode checks of the archive rely on.
    fs::permissions(kit_ / "tools/run.sh", fs::perms(0755));
    // The first row has a wrong size and digest but a role worth keeping; the second names a file
    // that does not exist. A refresh must therefore correct one row, drop the other and add the
    // two files that have no row yet.
    Json stale = Json::array();
    stale.push_back({{"path", "tools/run.sh"}, {"bytes", 0}, {"sha256", "0"}, {"role", "tool"}});
    stale.push_back({{"path", "gone.txt"}, {"bytes", 1}, {"sha256", "1"}});
    // The list of files stands near the top and the schema after it, so a tool that sorts the
    // members or moves the ones it rewrites would change the text of the document.
    manifest_ = {{"version", "2.0"},
                 {"files", stale},
                 {"schema", 1},
                 {"platform", "windows-x64"},
                 {"mode", "source-reconstruction"},
                 {"complete_pipeline", true},
                 {"source_files", Json::array()},
                 {"steps",
                  {{{"id", "assemble"},
                    {"label", "Assembling"},
                    {"executable", "tools/run.sh"},
                    {"args", Json::array()},
                    {"outputs", {"payload"}}}}},
                 {"payload", "payload"}};
    // The member manifest_ stays as the test's own copy. Tests that need another kit change that
    // copy and write it again, and it serves as the base of the expected result.
    atomic(kit_ / "kit.json", manifest_);
  }

  // Declared before kit_, whose initializer uses it. Outputs and scratch files go into this folder
  // next to the kit, not into the kit.
  test::TempDir dir_;
  fs::path kit_ = dir_ / "kit";
  Json manifest_;
};

// Builds the expected document from the fixture's manifest with nothing but the list replaced, so
// a change to any other member makes the comparison fail.
TEST_F(KitTool, ManifestListsTheFolderAndKeepsEverythingElse) {
  const ToolOutcome outcome = run_tool({"manifest", kit_.string()}, dir_.path());
  ASSERT_EQ(outcome.code, 0) << outcome.err;

  // The rows are expected in the order that inventory() gives. kit.json is left out, since it
  // cannot hold its own digest, and the role is added by hand because it comes from the stale row,
  // not from the file on disk.
  Json expected_rows = Json::array();
  for (const FileRecord& record : inventory(kit_)) {
    if (record.path == "kit.json") continue;
    Json row = to_json(record);
    if (record.path == "tools/run.sh") row["role"] = "tool";
    expected_rows.push_back(row);
  }
  // The script, the file with the emoji and the hidden file. The row for gone.txt must not have
  // survived.
  ASSERT_EQ(expected_rows.size(), 3u);
  Json expected = manifest_;
  expected["files"] = expected_rows;
  // Compares texts rather than parsed values, so the order of members and the layout of the
  // document count too.
  EXPECT_EQ(test::read_file(kit_ / "kit.json"), document_text(expected));
}

// The kit is in order apart from its schema number, and the whole error output is compared, so one
// line and nothing more may be printed.
TEST_F(KitTool, ManifestPrintsTheSetupsMessageForAnInvalidKit) {
  manifest_["schema"] = 2;
  atomic(kit_ / "kit.json", manifest_);
  const ToolOutcome outcome = run_tool({"manifest", kit_.string()}, dir_.path());
  EXPECT_EQ(outcome.code, 1);
  EXPECT_EQ(outcome.err, "Unsupported build kit for this platform\n");
  // The list is rewritten all the same; only the validation failed.
  EXPECT_EQ(read(kit_ / "kit.json")["files"].size(), 3u);
}

// Three ways for a step to get its label: from a recipe, from the id when there is no recipe, and
// from the kit maker, whose own text wins.
TEST_F(KitTool, LabelFillsStepsFromTheirRecipeAndKeepsWhatTheKitMakerWrote) {
  const Json run = {
      {"executable", "tools/run.sh"}, {"args", Json::array()}, {"outputs", {"payload"}}};
  Json steps = Json::array();
  steps.push_back({{"id", "world-darkroot-source"}, {"recipe", "world:darkroot:source"}});
  steps.push_back({{"id", "audio-check"}});
  steps.push_back({{"id", "prepare-weapons"}, {"label", "Forging swords"}});
  // The members that make a step runnable are the same for the three steps and are appended after
  // id, recipe and label, so each case above shows just what the labelling looks at.
  for (Json& step : steps) step.update(run);
  manifest_["steps"] = steps;
  atomic(kit_ / "kit.json", manifest_);

  const ToolOutcome outcome = run_tool({"label", kit_.string()}, dir_.path());
  ASSERT_EQ(outcome.code, 0) << outcome.err;
  const Json written = read(kit_ / "kit.json");
  const Json& labelled = written["steps"];
  // Filled members come after the kit maker's own, which stay as written.
  const auto filled = [&steps](std::size_t i, const Json& added) {
    // Starts from the step as it was before the run, so the comparison also notices a member of
    // the kit maker's that was changed or lost on the way.
    Json step = steps[i];
    for (const auto& item : added.items()) step[item.key()] = item.value();
    return step;
  };
  EXPECT_EQ(labelled[0], filled(0, {{"phase", "Worlds"}, {"label", "Reading Darkroot"}}));
  EXPECT_EQ(labelled[1],
            filled(1, {{"phase", "Final Checks"}, {"label", "Checking audio levels"}}));
  // No rule knows "prepare-weapons": its label is the kit maker's, and no phase is guessed.
  EXPECT_EQ(labelled[2], steps[2]);
  // The manifest is refreshed too.
  EXPECT_EQ(written["files"].size(), 3u);
}

// Labelling is all or nothing: the first step has a known id and could be filled, but as two
// others have no rule, the document must stay byte for byte the same.
TEST_F(KitTool, LabelNamesTheStepsThatNoRuleKnowsAndWritesNothing) {
  const Json run = {
      {"executable", "tools/run.sh"}, {"args", Json::array()}, {"outputs", {"payload"}}};
  Json steps = Json::array();
  // The ids cover one known step, one unknown id and one unknown recipe. In the message the steps
  // count from 1, and the third is named by its recipe "polish-shields", not by its id "w".
  steps.push_back({{"id", "initialize"}});
  steps.push_back({{"id", "prepare-weapons"}});
  steps.push_back({{"id", "w"}, {"recipe", "polish-shields"}});
  for (Json& step : steps) step.update(run);
  manifest_["steps"] = steps;
  atomic(kit_ / "kit.json", manifest_);
  const std::string before = test::read_file(kit_ / "kit.json");

  const ToolOutcome outcome = run_tool({"label", kit_.string()}, dir_.path());
  EXPECT_EQ(outcome.code, 1);
  // The expected text runs without a gap from the heading to the third step, so it would not match
  // if the known first step were listed as well.
  EXPECT_NE(
      outcome.err.find("No label is known for these steps of " + (kit_ / "kit.json").string() +
                       ":\n  step 2 (\"prepare-weapons\")\n  step 3 (\"polish-shields\")\n"),
      std::string::npos)
      << outcome.err;
  EXPECT_NE(outcome.err.find("Write each one's \"label\""), std::string::npos) << outcome.err;
  EXPECT_EQ(outcome.err.find("Building equipment and animations"), std::string::npos);
  EXPECT_EQ(test::read_file(kit_ / "kit.json"), before);
}

TEST_F(KitTool, LabelRefusesAMalformedWorldRecipe) {
  manifest_["steps"] = Json::array({{{"id", "w"}, {"recipe", "world:anorlondo:source"}}});
  atomic(kit_ / "kit.json", manifest_);
  const std::string before = test::read_file(kit_ / "kit.json");
  const ToolOutcome outcome = run_tool({"label", kit_.string()}, dir_.path());
  EXPECT_EQ(outcome.code, 1);
  EXPECT_FALSE(outcome.err.empty());
  EXPECT_EQ(test::read_file(kit_ / "kit.json"), before);
}

TEST_F(KitTool, BundleWritesAnArchiveTheSetupUnpacks) {
  // Needed first, because the fixture's list is stale and bundle refuses a kit whose list does not
  // match its folder.
  ASSERT_EQ(run_tool({"manifest", kit_.string()}, dir_.path()).code, 0);
  const fs::path out = dir_ / "out";
  const ToolOutcome outcome = run_tool({"bundle", kit_.string(), out.string()}, dir_.path());
  ASSERT_EQ(outcome.code, 0) << outcome.err;

  const Json record = read(out / "bundled-kit.json");
  // The digest of kit.json is taken after the manifest run, which rewrote it. The longest path is
  // the emoji name with 16 UTF-16 units, ahead of ".hidden/config" with 14; counted in bytes it
  // would come out as 19.
  EXPECT_EQ(record, Json({{"archive_sha256", sha(out / "bundled-kit.zip")},
                          {"kit_sha256", sha(kit_ / "kit.json")},
                          {"max_path", utf16_length(EMOJI_NAME)}}));

  int code = 0;
  zip_t* zip = zip_open((out / "bundled-kit.zip").c_str(), ZIP_RDONLY, &code);
  ASSERT_NE(zip, nullptr);
  std::set<std::string> names;
  // libzip counts entries as a signed number and takes indexes as unsigned ones, hence the cast.
  // If the count is -1 for an error, the loop does not run and the comparison of names below
  // fails.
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
    // The upper half of the external attributes is a Unix mode only when the entry says it was
    // made on Unix, so this goes with the check of the mode.
    EXPECT_EQ(opsys, ZIP_OPSYS_UNIX);
    // Shifting by 16 leaves the Unix mode with its file type: 0100000 for a regular file plus 0755
    // or 0644. kit.json is expected with 0644 too, although SetUp gives it no mode.
    EXPECT_EQ(attributes >> 16, name == "tools/run.sh" ? 0100755u : 0100644u) << name;
  }
  // Closes the archive without writing anything back, so the file that is unpacked below is the
  // one that the tool made.
  zip_discard(zip);
  // The set must match exactly, so an entry for a folder, such as "tools/", would fail the test as
  // much as a missing file.
  EXPECT_EQ(names,
            (std::set<std::string>{"kit.json", "tools/run.sh", EMOJI_NAME, ".hidden/config"}));

  CancelFlag never;
  // Hands the archive and its record to the setup's own code, with a cancel flag that is never
  // raised. This ties both programs together: a change of the format in one of them shows up here.
  const fs::path unpacked = bundled_kit::extract(out / "bundled-kit.zip", out / "bundled-kit.json",
                                                 dir_ / "cache", never, ignore_status());
  // The records hold path, size and digest but no permissions, so the execute bit of the script
  // gets its own check after this one.
  EXPECT_EQ(inventory(unpacked), inventory(kit_));
  EXPECT_NE(fs::status(unpacked / "tools/run.sh").permissions() & fs::perms::owner_exec,
            fs::perms::none);
}

// Not even the output folder may appear, so the kit has to be checked before anything is created
// there.
TEST_F(KitTool, BundleRefusesAnInvalidKitAndWritesNothing) {
  // The stale list does not match the folder.
  const fs::path out = dir_ / "out";
  const ToolOutcome outcome = run_tool({"bundle", kit_.string(), out.string()}, dir_.path());
  EXPECT_EQ(outcome.code, 1);
  EXPECT_FALSE(outcome.err.empty());
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(KitTool, VersionControlFoldersAreNeitherListedNorPacked) {
  for (const char* folder : {".git", ".hg", ".svn", "tools/.git"})
    test::write_file(kit_ / folder / "objects" / "ab", "history");
  ASSERT_EQ(run_tool({"manifest", kit_.string()}, dir_.path()).code, 0);
  // Still the three files of the fixture: neither the folders at the top of the kit nor the nested
  // tools/.git add a row.
  EXPECT_EQ(read(kit_ / "kit.json")["files"].size(), 3u);

  const fs::path out = dir_ / "out";
  ASSERT_EQ(run_tool({"bundle", kit_.string(), out.string()}, dir_.path()).code, 0);
  CancelFlag never;
  const fs::path unpacked = bundled_kit::extract(out / "bundled-kit.zip", out / "bundled-kit.json",
                                                 dir_ / "cache", never, ignore_status());
  EXPECT_FALSE(fs::exists(unpacked / ".git"));
  // The three listed files and kit.json itself.
  EXPECT_EQ(inventory(unpacked).size(), 4u);

  // Any other stray still fails, and the check names it.
  test::write_file(kit_ / ".github" / "notes", "not listed");
  // ".github" begins with ".git" but is not left out, so folders are matched by their whole name.
  // The test file was written after the list, which is why check finds it unlisted.
  const ToolOutcome outcome = run_tool({"check", kit_.string()}, dir_.path());
  EXPECT_EQ(outcome.code, 1);
  EXPECT_EQ(outcome.err, "Unlisted files in build kit\n  not listed: .github/notes\n");
}

// The setup's failures as a kit maker meets them: the hints point to the kit tool, not to a
// player's download or repair.
struct HintCase {
  // Also the name of the folder that holds this case's copy of the kit, so names must differ from
  // each other. Several contain a space, which takes such paths through the tool as well.
  const char* name;
  const char* command;
  // Gets the copy made for the case, not the fixture's kit, so one fault cannot leak into the next
  // case.
  std::function<void(const fs::path& kit)> fault;
  std::vector<std::string> expected;  // parts of the error output, with {kit} for the folder
};

TEST_F(KitTool, FailuresGiveAKitMakersHint) {
  ASSERT_EQ(run_tool({"manifest", kit_.string()}, dir_.path()).code, 0);
  // Kept for the last line of the test, which shows that the cases worked on copies and left the
  // fixture's own list alone.
  const std::string listed = test::read_file(kit_ / "kit.json");
  // The first two cases differ by length. The original script has 19 bytes; ending in "exit 3" it
  // has 17, which is a size mismatch, while "echo ran" in place of "echo run" keeps the 19 bytes,
  // so only the checksum can tell.
  const std::vector<HintCase> cases = {
      {"changed size",
       "check",
       [](const fs::path& kit) { test::write_file(kit / "tools/run.sh", "#!/bin/sh\nexit 3\n"); },
       {"File size mismatch: {kit}/tools/run.sh",
        "Run \"gloamreach-kit manifest\" on the kit after changing its files."}},
      {"changed content",
       "bundle",
       [](const fs::path& kit) { test::write_file(kit / "tools/run.sh", "#!/bin/sh\necho ran\n"); },
       {"File checksum mismatch: {kit}/tools/run.sh",
        "The file contents have changed. Run \"gloamreach-kit manifest\""}},
      {"listed file deleted",
       "check",
       [](const fs::path& kit) { fs::remove(kit / "tools/run.sh"); },
       {"Required file is missing: {kit}/tools/run.sh\nRun \"gloamreach-kit manifest\""}},
      {"linked file",
       "check",
       [](const fs::path& kit) { fs::create_symlink("run.sh", kit / "tools/again.sh"); },
       {"A build kit cannot hold links: tools/again.sh\nReplace the link with a copy"}},
      {"linked folder",
       "manifest",
       [](const fs::path& kit) { fs::create_directory_symlink("tools", kit / "more-tools"); },
       {"A build kit cannot hold links: more-tools\n"}},
      {"no files listed yet",
       "check",
       [this](const fs::path& kit) {
         // Empties the list of the fixture's manifest and writes it into the copy. The files are
         // still there, so the kit is one whose list was never made.
         Json manifest = manifest_;
         manifest["files"] = Json::array();
         atomic(kit / "kit.json", manifest);
       },
       {"kit.json lists no files: {kit}/kit.json\nRun \"gloamreach-kit manifest\" on the kit"}},
  };
  for (const HintCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path kit = dir_ / "cases" / c.name;
    // The copy needs an existing parent folder. As the target exists, fs::copy puts the contents
    // of the kit straight into it.
    fs::create_directories(kit);
    fs::copy(kit_, kit, fs::copy_options::recursive);
    c.fault(kit);
    std::vector<std::string> args{c.command, kit.string()};
    // bundle takes an output folder as a second argument; without it the run would end as a usage
    // error with code 2 instead of reaching the fault.
    if (std::string(c.command) == "bundle") args.push_back((dir_ / "out").string());
    const ToolOutcome outcome = run_tool(args, dir_.path());
    EXPECT_EQ(outcome.code, 1);
    // Taken by value because the placeholder is replaced in place. One replacement is enough, as
    // no part holds {kit} twice, and 5 is the length of that text.
    for (std::string part : c.expected) {
      if (const std::size_t at = part.find("{kit}"); at != std::string::npos)
        part.replace(at, 5, kit.string());
      EXPECT_NE(outcome.err.find(part), std::string::npos) << part << "\n" << outcome.err;
    }
    // These phrases belong to advice for a player, who cannot repair a kit. They must be absent
    // for each fault.
    for (const char* players : {"Download setup again", "Linked folders", "payload inventory"})
      EXPECT_EQ(outcome.err.find(players), std::string::npos) << outcome.err;
  }
  EXPECT_EQ(test::read_file(kit_ / "kit.json"), listed);
}

// The archive stores 0644, or 0755 for a file with any execute bit, so a kit gives the same
// bytes whatever the kit maker's umask.
TEST_F(KitTool, BundleBytesDoNotDependOnTheUmask) {
  ASSERT_EQ(run_tool({"manifest", kit_.string()}, dir_.path()).code, 0);
  std::vector<std::string> digests;
  // The masks are octal but the folder names come out in decimal: 022 gives kit-18 and out-18, 077
  // gives kit-63 and out-63. Two separate copies keep one run from affecting the other.
  for (const mode_t mask : {mode_t{022}, mode_t{077}}) {
    const fs::path copy = dir_ / ("kit-" + std::to_string(mask));
    const fs::path out = dir_ / ("out-" + std::to_string(mask));
    // The mask belongs to the whole test process and is inherited by the tool. It is put back
    // right after the run and before the assertion, so a failed assertion cannot leave it changed
    // for later tests.
    const mode_t previous = ::umask(mask);
    // Files made under the mask, as a checkout or a copy of the kit maker's would be.
    for (const FileRecord& row : inventory(kit_)) {
      const fs::path file = copy / fs::u8path(row.path);
      fs::create_directories(file.parent_path());
      fs::copy_file(kit_ / fs::u8path(row.path), file);
    }
    // Gives 0755 under the first mask and 0700 under the second. Both have an execute bit, so the
    // archive must store 0755 for both.
    fs::permissions(copy / "tools/run.sh", fs::perms(0777) & ~fs::perms(mask),
                    fs::perm_options::replace);
    const ToolOutcome outcome = run_tool({"bundle", copy.string(), out.string()}, dir_.path());
    ::umask(previous);
    ASSERT_EQ(outcome.code, 0) << outcome.err;
    digests.push_back(sha(out / "bundled-kit.zip"));
  }
  EXPECT_EQ(digests[0], digests[1]);
}

// The archive is written under a temporary name of ours (and libzip's own beside it) and
// renamed; a killed bundle leaves such a file, and the next bundle into the folder removes what
// carries those names, and nothing else.
TEST_F(KitTool, BundleRemovesWhatAKilledBundleLeft) {
  ASSERT_EQ(run_tool({"manifest", kit_.string()}, dir_.path()).code, 0);
  const fs::path out = dir_ / "out";
  // The shapes to be removed: the archive's name, eight characters and ".tmp", either alone or
  // with a further ending of six or eight characters. The second name has an underscore among the
  // eight.
  const std::vector<std::string> leftovers = {"bundled-kit.zip.a1b2c3d4.tmp",
                                              "bundled-kit.zip.a1b2c3d_.tmp.Ab12Cd",
                                              "bundled-kit.zip.0badf00d.tmp.0badf00d"};
  // Near misses that must stay: no ".tmp", a part of five characters, another archive's name, a
  // capital letter among the eight, and an ending of one character. Loosening the match in the
  // tool would delete a kit maker's file here.
  const std::vector<std::string> others = {
      "bundled-kit.zip.backup", "bundled-kit.zip.a1B2c3",       "bundled-kit.zip.notes.tmp",
      "other.zip.a1b2c3d4.tmp", "bundled-kit.zip.A1b2c3d4.tmp", "bundled-kit.zip.a1b2c3d4.tmp.x"};
  for (const std::string& name : leftovers) test::write_file(out / name, "half an archive");
  for (const std::string& name : others) test::write_file(out / name, "the kit maker's");
  const ToolOutcome outcome = run_tool({"bundle", kit_.string(), out.string()}, dir_.path());
  ASSERT_EQ(outcome.code, 0) << outcome.err;
  for (const std::string& name : leftovers) EXPECT_FALSE(fs::exists(out / name)) << name;
  for (const std::string& name : others) EXPECT_TRUE(fs::exists(out / name)) << name;
  EXPECT_TRUE(fs::exists(out / "bundled-kit.zip"));
}

// A bundle killed while it writes leaves no file under the archive's name, and what it leaves
// is gone after the next bundle.
TEST_F(KitTool, ABundleKilledWhileWritingIsCleanedUpByTheNext) {
  // Incompressible bytes, so that deflating them takes a while.
  std::string noise(64 << 20, '\0');
  // A xorshift generator with a fixed start, so the noise is the same in each run. The start must
  // not be zero, as shifts and exclusive-or would then yield nothing but zeros.
  std::uint64_t state = 88172645463325252ull;
  for (char& byte : noise) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    byte = static_cast<char>(state);
  }
  test::write_file(kit_ / "data/noise.bin", noise);
  ASSERT_EQ(run_tool({"manifest", kit_.string()}, dir_.path()).code, 0);
  const fs::path out = dir_ / "out";
  // Called in a polling loop while the tool works, so the folder may not exist yet. The error_code
  // forms turn that, or a failing step of the iteration, into a shorter or empty list instead of
  // an exception.
  const auto leftovers = [&] {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(out, ec), end; !ec && it != end; it.increment(ec))
      names.push_back(it->path().filename().string());
    return names;
  };
  {
    test::ProgramRun bundle(TOOL, {"bundle", kit_.string(), out.string()}, dir_ / "killed.out",
                            dir_ / "killed.err");
    // Waits until the tool has created its first file, so that the kill lands in the middle of
    // writing. The 64 MiB of noise are there to keep that moment long enough.
    ASSERT_TRUE(test::eventually([&] { return !leftovers().empty(); }));
    bundle.kill();
    // Collects the killed process before the folder is listed, so nothing can still be written
    // while the names are compared.
    bundle.wait();
  }
  const std::vector<std::string> left = leftovers();
  ASSERT_FALSE(left.empty());
  // Searching backwards from position 0 is a test for a prefix. The prefix ends in a dot, so a
  // finished "bundled-kit.zip" or "bundled-kit.json" fails it: a bundle that had completed before
  // the kill would not pass unnoticed.
  for (const std::string& name : left) EXPECT_EQ(name.rfind("bundled-kit.zip.", 0), 0u) << name;

  const ToolOutcome outcome = run_tool({"bundle", kit_.string(), out.string()}, dir_.path());
  ASSERT_EQ(outcome.code, 0) << outcome.err;
  // An exact count, so that a leftover of the killed run would show as a third name.
  EXPECT_EQ(leftovers().size(), 2u);  // bundled-kit.zip and bundled-kit.json
}

// The longest path that a bundle accepts is one that the setup unpacks below a kit cache folder
// of the length that the check allows for.
TEST_F(KitTool, TheLongestPathABundleAcceptsFitsAPlayersKitCache) {
  const std::string longest = "data/" + std::string(166, 'x') + ".bin";  // 175 characters
  test::write_file(kit_ / longest, "deep");
  ASSERT_EQ(run_tool({"manifest", kit_.string()}, dir_.path()).code, 0);
  const fs::path out = dir_ / "out";
  const ToolOutcome outcome = run_tool({"bundle", kit_.string(), out.string()}, dir_.path());
  ASSERT_EQ(outcome.code, 0) << outcome.err;
  // Counts the separator that follows the temporary folder, so this is the length of everything
  // before the cache folder's own name.
  const std::size_t base = dir_.path().string().size() + 1;
  // Guards the subtraction below: the lengths are unsigned, and a base above 50 would wrap round
  // to an enormous string.
  ASSERT_LT(base, 50u);
  // Fills the path up to the wanted length whatever the temporary folder is called. With a folder
  // of 20 characters the base is 21, and 29 letters bring the path to 50.
  const fs::path cache = dir_ / std::string(50 - base, 'c');  // 50 characters
  CancelFlag never;
  const fs::path unpacked = bundled_kit::extract(out / "bundled-kit.zip", out / "bundled-kit.json",
                                                 cache, never, ignore_status());
  EXPECT_TRUE(fs::exists(unpacked / longest));
  // One character more is refused by both.
  EXPECT_THROW(bundled_kit::extract(out / "bundled-kit.zip", out / "bundled-kit.json",
                                    cache.string() + "c", never, ignore_status()),
               ValidationError);
  // Makes the path 176 characters long, one above the limit. The shorter file stays in the kit, so
  // the refusals that follow come from the new one.
  test::write_file(kit_ / (longest + "x"), "deeper");
  ASSERT_EQ(run_tool({"manifest", kit_.string()}, dir_.path()).code, 1);
  EXPECT_NE(run_tool({"bundle", kit_.string(), (dir_ / "out2").string()}, dir_.path())
                .err.find("A kit path is too long"),
            std::string::npos);
}

TEST_F(KitTool, BundlePacksOnlyTheListedFilesAndStaysOutOfTheKit) {
  ASSERT_EQ(run_tool({"manifest", kit_.string()}, dir_.path()).code, 0);
  // Inside the kit the archive would be a stray file of the kit it holds.
  for (const fs::path& inside : {kit_, kit_ / "dist"}) {
    // The second folder does not exist yet, so the refusal has to go by where the path lies, not
    // by what is on disk.
    const ToolOutcome outcome = run_tool({"bundle", kit_.string(), inside.string()}, dir_.path());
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
  // Works on a copy, because label and manifest rewrite kit.json. The space in the folder's name
  // is passed along as part of a single argument.
  fs::copy(fs::path(GR_SOURCE_DIR) / "sample" / "kit", kit, fs::copy_options::recursive);
  ASSERT_EQ(run_tool({"label", kit.string()}, dir.path()).code, 0);

  // Bundles into a folder of its own for each name and returns the archive's digest. The code is
  // checked with EXPECT rather than ASSERT, since a fatal assertion returns without a value and
  // cannot be used in a function that returns one.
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
  // Thirty hours change both the day and the time of day, so neither part of a file's time may
  // find its way into the archive.
  const auto later = fs::file_time_type::clock::now() + std::chrono::hours(30);
  for (const auto& entry : fs::recursive_directory_iterator(kit))
    if (entry.is_regular_file()) fs::last_write_time(entry.path(), later);
  EXPECT_EQ(bundle_digest("second", {{"SOURCE_DATE_EPOCH", std::nullopt}}), first);

  // A release build pins its own time; the time is the only difference it makes.
  const std::string pinned = bundle_digest("pinned", {{"SOURCE_DATE_EPOCH", "1700000000"}});
  EXPECT_NE(pinned, first);
  // Goes to another output folder, so the repeated digest also shows that the folder's name has no
  // influence.
  EXPECT_EQ(bundle_digest("pinned again", {{"SOURCE_DATE_EPOCH", "1700000000"}}), pinned);
  int code = 0;
  zip_t* zip = zip_open((dir / "pinned" / "bundled-kit.zip").c_str(), ZIP_RDONLY, &code);
  ASSERT_NE(zip, nullptr);
  zip_stat_t stat;
  ASSERT_EQ(zip_stat_index(zip, 0, 0, &stat), 0);
  // The archive can be closed before the time is used, because the stat structure holds the time
  // by value.
  zip_discard(zip);
  // 2023-11-14 22:13:20 UTC, to the two seconds of the format, read back in local time.
  std::tm local = *std::localtime(&stat.mtime);
  // The day and the hour are not compared, as they shift with the local time zone. The second is
  // even, so the two-second steps of the format lose nothing.
  EXPECT_EQ(local.tm_year + 1900, 2023);
  EXPECT_EQ(local.tm_min, 13);
  EXPECT_EQ(local.tm_sec, 20);
}

// The shipped sample kit is a finished kit: it checks as it is.
TEST(KitToolSample, TheShippedSampleKitPasses) {
  test::TempDir dir;
  // Checks the folder in the source tree itself instead of a copy. That is possible because check
  // is read-only, which the KitCheck tests below verify; its output goes to the temporary folder.
  const ToolOutcome outcome =
      run_tool({"check", (fs::path(GR_SOURCE_DIR) / "sample" / "kit").string()}, dir.path());
  EXPECT_EQ(outcome.code, 0) << outcome.err;
}

// A kit maker's own kit made from the sample: with a step added its kit.json is one that the
// armour repair does not know, so it must carry the corrected recipe files.
TEST(KitToolSample, ACopyWithAStepAddedNeedsTheCorrectedRecipes) {
  test::TempDir dir;
  const fs::path kit = dir / "my-kit";
  fs::copy(fs::path(GR_SOURCE_DIR) / "sample" / "kit", kit, fs::copy_options::recursive);
  Json manifest = read(kit / "kit.json");
  // The step comes without a label, but its id is one that the labelling rules know, as the
  // earlier label test shows.
  Json extra = {{"id", "audio-check"},
                {"executable", "tools/audit.sh"},
                {"args", Json::array()},
                {"outputs", {"audit/audio.txt"}}};
  auto& steps = manifest["steps"];
  // Inserts before the last step, so the sample's final step stays the final one.
  steps.insert(steps.end() - 1, extra);
  atomic(kit / "kit.json", manifest);

  // The run has to fail on the recipes, not on the labels. The message must name both recipe files
  // and the folder that holds the corrected ones.
  ToolOutcome outcome = run_tool({"label", kit.string()}, dir.path());
  EXPECT_EQ(outcome.code, 1);
  for (const char* part : {"\"recipes/armour_reconstruction.py\"",
                           "\"recipes/elite_knight_reconstruction.json\"", "support/armour-repair"})
    EXPECT_NE(outcome.err.find(part), std::string::npos) << part << "\n" << outcome.err;

  for (const char* name : {"armour_reconstruction.py", "elite_knight_reconstruction.json"})
    fs::copy_file(fs::path(GR_SOURCE_DIR) / "support" / "armour-repair" / name,
                  kit / "recipes" / name, fs::copy_options::overwrite_existing);
  // Refreshes the rows of the two replaced files. manifest changes nothing but the list, so a
  // label of the added step can only come from the label run above, even though that run ended
  // with 1.
  outcome = run_tool({"manifest", kit.string()}, dir.path());
  EXPECT_EQ(outcome.code, 0) << outcome.err;
}

// One kit that passes, and one fault at a time; the message must name the step or member.
struct CheckCase {
  // Becomes part of the test's name, so it must be unique and consist of letters, digits and
  // underscores.
  const char* name;
  // May change the manifest in memory, the files on disk or both. The test writes the manifest to
  // kit.json afterwards, so a fault need not do so.
  std::function<void(Json& manifest, const fs::path& kit)> fault;
  // An empty list means that the kit must pass; otherwise each part has to occur in the error
  // output.
  std::vector<std::string> expected;  // parts of the error output
};

// Named by its name alone: its bytes would put addresses into the test's name.
void PrintTo(const CheckCase& c, std::ostream* os) {
  *os << c.name;
}

// A step without a fault: it uses two known placeholders, and its output is the payload folder.
// Each call returns a new value, so a case can alter its copy.
Json good_step() {
  return {{"id", "convert"},
          {"label", "Converting"},
          {"executable", "tools/run.sh"},
          {"args", {"{kit}/data", "--out={workspace}/payload"}},
          {"outputs", {"payload"}}};
}

const std::string DIGEST(64, 'a');

// A complete dependency record for the cases to damage. The winget table needs its four names, and
// "wheels" is a list with one row, which messages call row 1.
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

// The files of an online kit that the add-on's assembly and sanitisation take in.
test::KitFiles online_support_files() {
  test::KitFiles files = {
      {"tools/soulstruct-support/trs_transform.py", "# replacement\n"},
      {"tools/soulstruct-support/pyrelink-0.2.0-cp313-cp313-win_amd64.whl", "wheel"}};
  // Each file holds its own name as content, which gives the files different digests without any
  // real binaries.
  for (const char* tool : {"Lua.exe", "LuaC.exe", "LUA-LICENSE.txt", "msvcp140.dll",
                           "vcruntime140.dll", "vcruntime140_1.dll", "vcomp140.dll"})
    files[std::string("tools/native-support/") + tool] = tool;
  return files;
}

class KitCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(KitCheck, NamesTheFault) {
  test::TempDir dir;
  const fs::path kit = dir / "kit";
  test::KitFiles files = {{"tools/run.sh", "#!/bin/sh\n"},
                          {"dependencies.json", good_dependencies().dump()},
                          {"requirements-blender.txt", "numpy\n"},
                          {"requirements-conversion.txt", "numpy\n"},
                          {"requirements-soulstruct.txt", "x --hash=sha256:0\n"}};
  // Moves the support files into the map. The kit is an online one, so without them the unchanged
  // kit would already be reported as incomplete.
  files.merge(online_support_files());
  Json manifest = test::make_kit(kit, files,
                                 {{"dependency_mode", "linux-proton"},
                                  {"source_files", {"map/a.msb"}},
                                  {"environment", {{"TOOLS", "{kit}/tools"}}},
                                  {"steps", Json::array({good_step()})}});
  // Has to come before the fault, because two cases set a mode of their own on this file and would
  // be overruled otherwise.
  fs::permissions(kit / "tools/run.sh", fs::perms(0755));
  GetParam().fault(manifest, kit);
  test::write_manifest(kit, manifest);
  // The snapshots are taken after the fault and after kit.json was written, so they show what the
  // tool did and not what the case did.
  const std::string before = test::read_file(kit / "kit.json");
  const std::vector<FileRecord> files_before = inventory(kit);

  const ToolOutcome outcome = run_tool({"check", kit.string()}, dir.path());
  if (GetParam().expected.empty()) {
    EXPECT_EQ(outcome.code, 0) << outcome.err;
  } else {
    EXPECT_EQ(outcome.code, 1);
    for (const std::string& part : GetParam().expected)
      EXPECT_NE(outcome.err.find(part), std::string::npos) << part << "\n" << outcome.err;
  }
  // Read-only: the kit is exactly as it was.
  EXPECT_EQ(test::read_file(kit / "kit.json"), before);
  EXPECT_EQ(inventory(kit), files_before);
}

// Writes the kit's file `path` anew and relists it, as a kit maker's edit would.
void rewrite(Json& manifest, const fs::path& kit, const std::string& path,
             const std::string& content) {
  // The row gets the new size and digest, so the list still matches the folder and the check
  // reaches the content that the case is about. The row is replaced whole, and a path without a
  // row changes the file alone.
  test::write_file(kit / path, content);
  for (Json& row : manifest["files"])
    if (row["path"] == path) row = to_json(FileRecord{path, content.size(), sha(kit / path)});
}

// Adds the kit file `path` and its row, as `gloamreach-kit manifest` would.
void add_file(Json& manifest, const fs::path& kit, const std::string& path,
              const std::string& content) {
  test::write_file(kit / fs::u8path(path), content);
  // Appends without looking for an existing row, so the path must be new to the kit; otherwise it
  // would be listed twice.
  manifest["files"].push_back(
      to_json(FileRecord{path, content.size(), sha(kit / fs::u8path(path))}));
}

// Removes the kit file `path` and its row.
void remove_file(Json& manifest, const fs::path& kit, const std::string& path) {
  fs::remove(kit / path);
  // Builds the list anew with the other rows in their order. File and row go together, so the case
  // shows a kit that lacks the file, not a listed file that was lost.
  Json kept = Json::array();
  for (const Json& row : manifest["files"])
    if (row["path"] != path) kept.push_back(row);
  manifest["files"] = kept;
}

Json& step(Json& manifest) {
  // A reference into the manifest, so that cases can edit the first step in place. Adding steps to
  // the list can move them, so fetch the reference again after that.
  return manifest["steps"][0];
}

Json& soulstruct(Json& spec) {
  return spec["soulstruct"];
}

// A path of `length` characters below data/.
std::string long_path(std::size_t length) {
  // The 9 stands for the five characters of "data/" and the four of ".bin": a length of 175 gives
  // 166 letters between them. The length must be at least 9, or the unsigned subtraction wraps
  // round.
  return "data/" + std::string(length - 9, 'x') + ".bin";
}

// The uncorrected armour recipe that the sample kit carries.
std::string uncorrected_recipe() {
  return test::read_file(fs::path(GR_SOURCE_DIR) / "sample/kit/recipes/armour_reconstruction.py");
}

// The first row leaves the kit alone and must pass, which shows that the failures of the others
// come from their own change. Rows with an empty last member mark the edges of a rule: what looks
// close to a fault and is allowed.
const CheckCase CHECK_CASES[] = {
    {"Passes", [](Json&, const fs::path&) {}, {}},
    {"OfflineUnlistedExecutable",
     [](Json& m, const fs::path&) {
       // Without this member the kit is an offline one, and an executable has to be among its
       // listed files. The two cases after this one keep the member and may name programs that the
       // acquisition brings.
       m.erase("dependency_mode");
       step(m)["executable"] = "tools/python/Scripts/python.exe";
     },
     {"The executable \"tools/python/Scripts/python.exe\" is not listed in \"files\": "
      "step 1 (\"convert\") in kit.json"}},
    {"OnlineExecutableFromTheAcquisition",
     [](Json& m, const fs::path&) { step(m)["executable"] = "tools/ffmpeg/ffmpeg.exe"; },
     {}},
    // The acquisition copies ffmpeg under the platform's own program name.
    {"OnlineExecutableFromTheAcquisitionWithoutExe",
     [](Json& m, const fs::path&) { step(m)["executable"] = "tools/ffmpeg/ffmpeg"; },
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
     [](Json& m, const fs::path&) {
       // The good output stays in front, so the payload folder still has a step that produces it
       // and the path that climbs out is the fault under test.
       step(m)["outputs"] = {"payload", "../payload"};
     },
     {"The output \"../payload\" is not a safe package path (Unsafe package path: ../payload): "
      "step 1 (\"convert\")"}},
    {"UnsafeExecutable",
     [](Json& m, const fs::path&) { step(m)["executable"] = "tools/../run.sh"; },
     {"The executable \"tools/../run.sh\" is not a safe package path (Unsafe package path: "
      "tools/../run.sh): step 1 (\"convert\")"}},
    {"ExecutableWithoutRunBit",
     [](Json&, const fs::path& kit) { fs::permissions(kit / "tools/run.sh", fs::perms(0644)); },
     {"The executable \"tools/run.sh\" has no execute permission, so the setup cannot start "
      "it: step 1 (\"convert\")",
      "chmod +x"}},
    {"ExecutableWithOnlyTheOwnersRunBit",
     [](Json&, const fs::path& kit) { fs::permissions(kit / "tools/run.sh", fs::perms(0744)); },
     {}},
    {"DuplicateStepIds",
     [](Json& m, const fs::path&) {
       // The ids name the steps' log files, so "Convert" and "convert" would meet where letter
       // case does not count. The third step repeats the id exactly, and both are reported against
       // step 1 with different wording.
       Json second = good_step();
       second["id"] = "Convert";
       m["steps"].push_back(second);
       m["steps"].push_back(good_step());
     },
     {"Step 1 has the same id (letter case aside): step 2 (\"Convert\")",
      "Step 1 has the same id: step 3 (\"convert\")"}},
    {"PayloadThatNoStepProduces",
     [](Json& m, const fs::path&) {
       // One name begins with "payload" and the other is a beginning of it. Neither counts, so
       // paths are compared by whole parts and not as text.
       step(m)["outputs"] = {"payload-old", "pay"};
     },
     {"No step lists the payload folder \"payload\" in its \"outputs\": kit.json"}},
    {"PayloadInsideAStepsOutput",
     [](Json& m, const fs::path&) {
       // The payload lies one level below the output, so the step that produces "out" is taken to
       // produce it too.
       step(m)["outputs"] = {"out"};
       m["payload"] = "out/payload";
     },
     {}},
    {"PayloadFilledFileByFile",
     [](Json& m, const fs::path&) { step(m)["outputs"] = {"payload/payload.json"}; },
     {}},
    {"EveryUnknownPlaceholderOfAStep",
     [](Json& m, const fs::path&) {
       // The known placeholder in the middle must not end the search, and an argument with two
       // unknown ones is quoted whole.
       step(m)["args"] = {"{game}", "{kit}/ok", "{disc}/{track}"};
     },
     {"Unknown build-kit variable in \"args\": {game}: step 1",
      "Unknown build-kit variable in \"args\": {disc}/{track}: step 1"}},
    {"EveryUnknownPlaceholderOfTheEnvironment",
     [](Json& m, const fs::path&) {
       // "B" is valid and stands between two faults, both of which must be reported with the name
       // of their variable.
       m["environment"] = {{"A", "{tools}"}, {"B", "{kit}"}, {"C", "{bin}"}};
     },
     {"Unknown build-kit variable: {tools}: variable \"A\"",
      "Unknown build-kit variable: {bin}: variable \"C\""}},
    {"PathLongerThanAPlayersKitCacheAllows",
     [](Json& m, const fs::path& kit) { add_file(m, kit, long_path(176), "x"); },
     {"A kit path is too long for the kit cache on a player's PC (176 characters): " +
          long_path(176),
      "Setup cache path is too long", "175 characters"}},
    {"PathThatAPlayersKitCacheHolds",
     [](Json& m, const fs::path& kit) { add_file(m, kit, long_path(175), "x"); },
     {}},
    {"UncorrectedArmourRecipeInAKitTheRepairDoesNotKnow",
     [](Json& m, const fs::path& kit) { add_file(m, kit, "recipes/a.py", uncorrected_recipe()); },
     {"The kit carries the uncorrected armour recipe files \"recipes/a.py\": kit.json",
      "support/armour-repair"}},
    {"CorrectedArmourRecipe",
     [](Json& m, const fs::path& kit) {
       // Same path as in the case before, with the corrected content. The name "a.py" is not that
       // of the recipe, so the check has to recognise the file by what it holds.
       add_file(m, kit, "recipes/a.py",
                test::read_file(fs::path(GR_SOURCE_DIR) /
                                "support/armour-repair/armour_reconstruction.py"));
     },
     {}},
    {"OnlineKitWithoutANativeTool",
     [](Json& m, const fs::path& kit) {
       // Takes out two files, both of which must be named in one run, so a kit maker need not
       // repeat the check for each.
       remove_file(m, kit, "tools/native-support/vcomp140.dll");
       remove_file(m, kit, "tools/native-support/Lua.exe");
     },
     {"The kit has no \"tools/native-support/vcomp140.dll\", which the tool acquisition builds "
      "into the soulstruct add-on: kit.json",
      "\"tools/native-support/Lua.exe\""}},
    {"OnlineKitWithoutTheAddedWheel",
     [](Json& m, const fs::path& kit) {
       remove_file(m, kit, "tools/soulstruct-support/pyrelink-0.2.0-cp313-cp313-win_amd64.whl");
     },
     {"The kit has no \"tools/soulstruct-support/pyrelink-0.2.0-cp313-cp313-win_amd64.whl\""}},
    {"PlainHttpAddresses",
     [](Json& m, const fs::path& kit) {
       // Two addresses with different faults: plain HTTP, and the right scheme in capitals, which
       // is refused as well.
       Json spec = good_dependencies();
       soulstruct(spec)["url"] = "http://example.invalid/s.zip";
       soulstruct(spec)["native_donor"]["url"] = "HTTPS://example.invalid/d.zip";
       rewrite(m, kit, "dependencies.json", spec.dump());
     },
     {"Member \"url\" must be an https:// address, as the setup downloads over HTTPS only: "
      "http://example.invalid/s.zip: \"soulstruct\" in dependencies.json",
      "HTTPS://example.invalid/d.zip: \"native_donor\" of \"soulstruct\""}},
    {"EveryProblemOfTheSoulstructRecord",
     [](Json& m, const fs::path& kit) {
       // Damages the record at three depths: its own members, a row of its list and the donor
       // inside it. Each message has to say where its fault lies, and the first must not hide the
       // rest.
       Json spec = good_dependencies();
       soulstruct(spec)["sha256"] = "abc";
       soulstruct(spec).erase("prefix");
       soulstruct(spec)["wheels"][0].erase("wheel");
       soulstruct(spec)["wheels"][0]["sha256"] = "ABC";
       soulstruct(spec)["native_donor"].erase("member");
       rewrite(m, kit, "dependencies.json", spec.dump());
     },
     {"Member \"sha256\" must be 64 lowercase hexadecimal digits: \"soulstruct\" in",
      "Missing member \"prefix\": \"soulstruct\" in",
      "Missing member \"wheel\": row 1 of \"wheels\"",
      "Member \"sha256\" must be 64 lowercase hexadecimal digits: row 1 of \"wheels\"",
      "Missing member \"member\": \"native_donor\""}},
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
       // Two unrelated faults, one at the top of the manifest and one inside a step, have to
       // appear together under a single heading.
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
  // The script is the kit's one support file here, so what an online kit requires is missing. The
  // message must give the full path of each missing file.
  test::write_kit(kit, {{"tools/run.sh", "#!/bin/sh\n"}},
                  {{"dependency_mode", "linux-proton"}, {"steps", Json::array({good_step()})}});
  const ToolOutcome outcome = run_tool({"check", kit.string()}, dir.path());
  EXPECT_EQ(outcome.code, 1);
  for (const char* name : {"dependencies.json", "requirements-blender.txt"})
    EXPECT_NE(outcome.err.find((kit / name).string()), std::string::npos) << outcome.err;
}

struct ToolUsageCase {
  std::vector<std::string> args;
  // Also decides which checks apply: with 0 the text is looked for in standard output, with any
  // other code expected_out is not used.
  int code;
  std::string expected_out;  // a part of standard output
};

TEST(KitToolUsage, HelpAndUsageErrors) {
  test::TempDir dir;
  // The version is matched up to "0." so that a new minor version does not break the test. In the
  // last row the number of folders is right, which leaves the unknown option as the reason for the
  // usage error.
  const std::vector<ToolUsageCase> cases = {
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
  for (const ToolUsageCase& c : cases) {
    std::string shown;
    for (const std::string& arg : c.args) shown += arg + " ";
    const ToolOutcome outcome = run_tool(c.args, dir.path());
    EXPECT_EQ(outcome.code, c.code) << shown;
    if (c.code == 0) {
      EXPECT_NE(outcome.out.find(c.expected_out), std::string::npos) << shown << outcome.out;
    } else {
      // For a usage error the help goes to standard error, so a program that reads the tool's
      // standard output gets nothing instead of a usage text.
      EXPECT_TRUE(outcome.out.empty()) << shown;
      EXPECT_NE(outcome.err.find("Usage: gloamreach-kit"), std::string::npos) << shown;
    }
  }
}

}  // namespace
}  // namespace gr
