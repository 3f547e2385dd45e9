/*
 * Checks the conversion from its small parts up to whole installations. The first tests cover the
 * work key, the expansion of placeholders and the environment given to a step, all without
 * touching a disk. The Install tests then write a kit of shell scripts, run the installation and
 * compare the status texts, the steps that ran and the files left behind. Many run it twice, after
 * a cancellation, a damaged file or a changed input, to show what is reused and what is made
 * again. The work folder holds the steps' records, the target folder holds the published releases.
 */
#include "core/install/conversion.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "base/failures.h"
#include "core/acquire/discovery.h"
#include "core/documents.h"
#include "core/inventory.h"
#include "core/package_paths.h"
#include "core/verify.h"
#include "platform/volume.h"
#include "support/install_fixture.h"
#include "support/messages.h"
#include "support/small_volume.h"
#include "support/temp_dir.h"

namespace gr {
namespace {

namespace fs = std::filesystem;
using test::failure_message;
using test::InstallFixture;
using test::StepScript;
using test::text_of;

// The status texts of the steps from..to (1-based) of `steps`.
[[maybe_unused]] std::vector<std::string> step_texts(const std::vector<StepScript>& steps,
                                                     std::size_t from, std::size_t to) {
  std::vector<std::string> texts;
  // Both ends are included, so from = 5, to = 5 gives a single text. The total in each text is the
  // size of the whole list, not of the range.
  for (std::size_t i = from; i <= to; ++i) {
    const StepScript& step = steps[i - 1];
    const std::string position =
        " (" + std::to_string(i) + "/" + std::to_string(steps.size()) + ")";
    // A step labelled Make, second of three, reads "Make (2/3)", or "Models: Make (2/3)" when its
    // phase is Models.
    texts.push_back(step.phase.empty() ? step.label + position
                                       : step.phase + ": " + step.label + position);
  }
  return texts;
}

// Joins the parts in the order given, so an expected sequence can be put together from fixed texts
// and step ranges.
[[maybe_unused]] std::vector<std::string> concat(
    std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Shown at the start of a run, whether it goes on to convert or just verifies an existing release.
const std::vector<std::string> kStart{"Checking Build Kit", "Checking Game Files"};
// The end of a run that publishes. Several tests cancel at the middle text, when the steps are
// done and the release is being copied.
const std::vector<std::string> kPublish{"Verifying Source Files", "Installing Gloamreach",
                                        "Installation Complete"};

// Gives step1, step2 and so on, both ends included. The last of the standard steps is called
// assemble, so a run of standard_steps(9) is ids(1, 8) followed by assemble.
[[maybe_unused]] std::vector<std::string> ids(int from, int to) {
  std::vector<std::string> names;
  for (int i = from; i <= to; ++i) names.push_back("step" + std::to_string(i));
  return names;
}

[[maybe_unused]] Json state_of(const fs::path& work) {
  return read(work / "setup-state.json");
}

// --- the work key -------------------------------------------------

TEST(WorkKey, IsTheDigestOfTheCanonicalText) {
  // python3 -c 'import json,hashlib; print(hashlib.sha256(json.dumps({"sources":
  //   {"dsr": "C:\\Games", "files": [{"sha256": "22", "path": "a/b"}], "disc": {"sha256": "11",
  //   "path": "D:\\tp.iso"}}, "kit_sha256": "00"}, sort_keys=True).encode()).hexdigest()[:12])'
  const Json identity = Json::parse(
      R"({"kit_sha256": "00", "sources": {"disc": {"path": "D:\\tp.iso", "sha256": "11"},
          "dsr": "C:\\Games", "files": [{"path": "a/b", "sha256": "22"}]}})");
  // Pins the exact text that is hashed, down to the blank after each comma and colon. Different
  // spacing would change the keys, and with them the names of the work folders.
  EXPECT_EQ(canonical_text(identity),
            R"({"kit_sha256": "00", "sources": {"disc": {"path": "D:\\tp.iso", "sha256": "11"}, )"
            R"("dsr": "C:\\Games", "files": [{"path": "a/b", "sha256": "22"}]}})");
  EXPECT_EQ(work_key(identity), "874eaceb905b");
  // printf '%s' '{"a": "\u00e9", "b": [1, true, null]}' | sha256sum
  EXPECT_EQ(work_key(Json::parse(R"({"b": [1, true, null], "a": "é"})")), "6f8bfde984b8");
}

// --- expand --------------------------------------------------------------------------------

struct ExpandCase {
  const char* value;
  const char* expanded;  // nullptr: fails
  const char* message;
};

void PrintTo(const ExpandCase& c, std::ostream* os) {
  *os << c.value;
}

// A case fills either expanded or message. The null in expanded decides which one is compared, so
// the other may be null too.
void check_expand(const ExpandCase& c, const Roots& roots) {
  if (c.expanded) {
    EXPECT_EQ(expand(c.value, roots), c.expanded);
  } else {
    EXPECT_EQ(failure_message([&] { expand(c.value, roots); }), c.message);
  }
}

class Expand : public ::testing::TestWithParam<ExpandCase> {};

// Names are matched with their case, so {Kit} is unknown, and a single brace left in the kit's
// text is refused as well. The message shows the text after the known names were replaced:
// {workspace}/{cache} is reported as /w/{cache}.
TEST_P(Expand, ReplacesKnownRootsOnly) {
  check_expand(GetParam(), {{"kit", "/k"}, {"workspace", "/w"}, {"disc", "/d.iso"}, {"dsr", "/g"}});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Expand,
    ::testing::Values(ExpandCase{"{workspace}/x", "/w/x", nullptr},
                      ExpandCase{"{kit}/a {kit}/b", "/k/a /k/b", nullptr},
                      ExpandCase{"--disc={disc} --dsr={dsr}", "--disc=/d.iso --dsr=/g", nullptr},
                      ExpandCase{"plain", "plain", nullptr},
                      ExpandCase{"{workspace}/{cache}", nullptr,
                                 "Unknown build-kit variable: /w/{cache}"},
                      ExpandCase{"{Kit}", nullptr, "Unknown build-kit variable: {Kit}"},
                      ExpandCase{"a}b", nullptr, "Unknown build-kit variable: a}b"}));

// Paths put into a kit text are data: their braces are neither placeholders nor expanded again.
class ExpandIntoBracedPaths : public ::testing::TestWithParam<ExpandCase> {};

// {workspace} becomes /w/{dsr} and stays so, although dsr is a known name. In {{disc}} the inner
// placeholder is replaced, and the outer braces, which come from the kit, cause the refusal.
TEST_P(ExpandIntoBracedPaths, KeepsThePathsAsTheyAre) {
  check_expand(
      GetParam(),
      {{"kit", "/k {x}"}, {"workspace", "/w/{dsr}"}, {"disc", "/d/TP {USA}.iso"}, {"dsr", "/g}{"}});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExpandIntoBracedPaths,
    ::testing::Values(ExpandCase{"{disc}", "/d/TP {USA}.iso", nullptr},
                      ExpandCase{"{kit}/t {workspace}", "/k {x}/t /w/{dsr}", nullptr},
                      ExpandCase{"--dsr={dsr}", "--dsr=/g}{", nullptr},
                      ExpandCase{"{{disc}}", nullptr,
                                 "Unknown build-kit variable: {/d/TP {USA}.iso}"},
                      ExpandCase{"{disc}/{cache}", nullptr,
                                 "Unknown build-kit variable: /d/TP {USA}.iso/{cache}"}));

// --- the step environment ------------------------------------------------------------------

TEST(StepEnvironment, DropsRedirectingVariablesAndAddsFixedOnes) {
  // GR_X, TP_Y, GLOAMREACH_Z and BLENDER_USER_C go by their prefixes, PYTHONHOME and PYTHONPATH by
  // their full names. PYTHONSTARTUP is kept.
  const Environment base{{"PATH", "/bin"},      {"GR_X", "1"},           {"TP_Y", "1"},
                         {"GLOAMREACH_Z", "1"}, {"BLENDER_USER_C", "1"}, {"PYTHONHOME", "/p"},
                         {"PYTHONPATH", "/q"},  {"PYTHONSTARTUP", "s"},  {"gr_lower", "kept"},
                         {"PYTHONUTF8", "0"}};
  const Roots roots{{"kit", "/k"}, {"workspace", "/w"}, {"disc", "/d"}, {"dsr", "/g"}};
  // The kit's variables are applied after the fixed ones, so its latin-1 wins over the fixed
  // utf-8, and their values are expanded like other kit text: {kit}/bin becomes /k/bin.
  const Environment env = step_environment(
      base, Json::parse(R"({"TOOLS": "{kit}/bin", "PYTHONIOENCODING": "latin-1"})"), roots, false);
  const Environment expected{
      {"PATH", "/bin"},    {"PYTHONSTARTUP", "s"},          {"gr_lower", "kept"},
      {"PYTHONUTF8", "1"}, {"PYTHONIOENCODING", "latin-1"}, {"PYTHONDONTWRITEBYTECODE", "1"},
      {"TOOLS", "/k/bin"}};
  EXPECT_EQ(env, expected);
}

TEST(StepEnvironment, IgnoresLetterCaseWhereTheSystemDoes) {
  const Environment base{
      {"Path", "C:\\W"}, {"gr_x", "1"}, {"PythonPath", "q"}, {"pythonutf8", "0"}};
  // A null environment, as from a kit that gives none, adds nothing and is no error.
  const Environment env = step_environment(base, Json(), {}, true);
  const Environment expected{{"Path", "C:\\W"},
                             {"PYTHONUTF8", "1"},
                             {"PYTHONIOENCODING", "utf-8"},
                             {"PYTHONDONTWRITEBYTECODE", "1"}};
  EXPECT_EQ(env, expected);
}

// --- install ---------------------------------------------------------------------------------
// The test kits' steps are shell scripts, which only POSIX systems start directly.
#ifndef _WIN32

// The volume of a folder on another mounted file system is named by its mount point, not "/".
TEST(VolumeRoot, IsTheMountPointOfTheFoldersFileSystem) {
  const std::vector<std::pair<fs::path, fs::path>> cases{
      {"/", "/"}, {"/proc/sys/kernel", "/proc"}, {"/dev/shm", "/dev/shm"}};
  for (const auto& [folder, root] : cases) {
    if (!fs::is_directory(folder)) continue;  // not mounted on this system
    EXPECT_EQ(platform::volume_root(folder), root) << folder;
  }
}

// Each test gets a new fixture, so folders do not carry over from test to test. Within a test they
// stay from run to run, while f.statuses and f.ran() describe the latest run.
class Install : public ::testing::Test {
 protected:
  InstallFixture f;
};

TEST_F(Install, PublishesTheGeneratedPayload) {
  const auto steps = test::standard_steps(9);
  f.write_kit(steps);
  EXPECT_EQ(f.run(), fs::absolute(f.target));
  EXPECT_EQ(f.statuses, concat({kStart, step_texts(steps, 1, 9), kPublish}));
  EXPECT_EQ(f.ran(), concat({ids(1, 8), {"assemble"}}));

  // The release holds exactly the payload, byte for byte.
  ASSERT_EQ(f.releases().size(), 1u);
  const fs::path release = f.releases()[0];
  const fs::path work = f.work();
  const std::string key = work.filename().string();
  EXPECT_EQ(key.size(), 12u);
  // A release is named by the 12 digits of the work key, a hyphen and 8 more characters, 21 in
  // all. The extra part lets one key have several releases, as when a damaged one is made again.
  EXPECT_EQ(release.filename().string().substr(0, 13), key + "-");
  EXPECT_EQ(release.filename().string().size(), 21u);
  std::vector<FileRecord> published = inventory(release);
  // Compares the paths, sizes and digests of both trees, so a file missing from the release or
  // added to it fails as well.
  EXPECT_EQ(published, inventory(work / "payload"));
  EXPECT_TRUE(f.pending().empty());

  // current.json as documented.
  Json identity = Json::object();
  // The identity is built here from the manifest's digest and the sources, independently of the
  // installation. It must then hash to the name of the work folder.
  identity["kit_sha256"] = sha(f.kit / "kit.json");
  identity["sources"] = f.sources();
  EXPECT_EQ(work_key(identity), key);
  // The comparison is of dumped text and Json keeps the order of insertion, so the members have to
  // be added in the order in which the file holds them.
  Json expected = Json::object();
  expected["schema"] = 1;
  expected["release"] = "releases/" + release.filename().string();
  // A first publication has no former record. This null also ends the chain that later
  // publications build.
  expected["previous"] = nullptr;
  expected["disc"] = text_of(f.disc);
  expected["version"] = "1.0.0";
  expected["identity"] = identity;
  EXPECT_EQ(f.current().dump(), expected.dump());
  EXPECT_EQ(read(f.target / "installation.json").dump(),
            R"({"schema":1,"kind":"gloamreach-windows","state":"ready"})");
  // The build folder has a marker of its own, which stays at preparing after a success. Only the
  // installation folder's marker becomes ready.
  EXPECT_EQ(read(f.cache / "installation.json").dump(),
            R"({"schema":1,"kind":"gloamreach-windows","state":"preparing"})");

  // The launcher and the batch file.
  const std::string digest = sha(f.launcher);
  // The folder is named by the first 12 digits of the launcher's digest, so another launcher gets
  // another folder and does not overwrite this one.
  const fs::path launcher = f.target / "launchers" / digest.substr(0, 12) / "Gloamreach.exe";
  EXPECT_EQ(test::read_file(launcher), test::read_file(f.launcher));
  // In a batch file %~dp0 is the script's own folder with a trailing backslash, so the
  // installation can be moved. The dot in the last argument keeps that backslash from standing
  // directly before the closing quote, where it would be read as escaping it.
  EXPECT_EQ(test::read_file(f.target / "Play Gloamreach.cmd"),
            "@echo off\n\"%~dp0launchers\\" + digest.substr(0, 12) +
                "\\Gloamreach.exe\" --play \"%~dp0.\"\n");

  // The state records each step's outputs.
  const Json state = state_of(work);
  EXPECT_EQ(state.at("identity").dump(), identity.dump());
  EXPECT_EQ(state.at("steps").size(), 9u);
  // Recorded paths are relative to the work folder and use forward slashes.
  const FileRecord step3{"out/step3.txt", 5, sha(work / "out/step3.txt")};
  EXPECT_EQ(state.at("steps").at("step3").dump(), "{\"outputs\":[" + to_json(step3).dump() + "]}");
  EXPECT_EQ(file_records(state.at("steps").at("assemble").at("outputs"), "outputs"), [&] {
    auto rows = inventory(work / "payload");
    // inventory gives paths relative to the payload folder, while the state counts from the work
    // folder: data/step1.txt becomes payload/data/step1.txt.
    for (auto& row : rows) row.path = "payload/" + row.path;
    return rows;
  }());
  EXPECT_TRUE(fs::is_regular_file(work / "setup-logs" / "step3.log"));
}

TEST_F(Install, SecondRunOnlyVerifies) {
  f.write_kit(test::standard_steps(3));
  f.run();
  const std::string before = test::read_file(f.target / "current.json");
  // Deleted so that its presence after the second run can come only from that run.
  fs::remove(f.target / "Play Gloamreach.cmd");
  f.run();
  EXPECT_EQ(f.statuses, (std::vector<std::string>{"Checking Build Kit", "Checking Game Files",
                                                  "Installation Verified"}));
  // The published release still matches its record, so the run ends before the step loop and
  // leaves current.json untouched.
  EXPECT_TRUE(f.ran().empty());
  EXPECT_EQ(test::read_file(f.target / "current.json"), before);
  EXPECT_EQ(f.releases().size(), 1u);
  EXPECT_TRUE(fs::exists(f.target / "Play Gloamreach.cmd"));  // written on every call
}

TEST_F(Install, CancelledRunResumesAtTheCancelledStep) {
  const auto steps = test::standard_steps(9);
  f.write_kit(steps);
  CancelFlag cancel;
  EXPECT_THROW(f.run(&cancel, step_texts(steps, 5, 5)[0]), Cancelled);
  const Json state = state_of(f.work());
  // A step is recorded when it has finished, so a cancellation at the fifth leaves four records,
  // and nothing claims that step5 is done.
  EXPECT_EQ(state.at("steps").size(), 4u);
  EXPECT_FALSE(state.at("steps").contains("step5"));
  EXPECT_FALSE(fs::exists(f.target / "current.json"));

  f.run();
  // All nine steps are announced again although four of them are skipped. The status texts show
  // progress through the list, and f.ran() shows what was really started.
  EXPECT_EQ(f.statuses, concat({kStart, step_texts(steps, 1, 9), kPublish}));
  EXPECT_EQ(f.ran(), concat({ids(5, 8), {"assemble"}}));
  EXPECT_EQ(f.releases().size(), 1u);
}

TEST_F(Install, CancelledCopyLeavesStagingAndTheFormerRelease) {
  const auto steps = test::standard_steps(3);
  f.write_kit(steps);
  CancelFlag cancel;
  // All steps are done at this point and the copy has begun, so one staging folder remains. It
  // does not count as a release, and no current.json names it.
  EXPECT_THROW(f.run(&cancel, "Installing Gloamreach"), Cancelled);
  EXPECT_EQ(f.pending().size(), 1u);
  EXPECT_TRUE(f.releases().empty());
  EXPECT_FALSE(fs::exists(f.target / "current.json"));
  EXPECT_EQ(read(f.target / "installation.json").at("state"), "preparing");

  // Second publication, cancelled during the copy: the first release stays current.
  f.run();
  const std::string first = test::read_file(f.target / "current.json");
  // Without this damage the next run would find the release intact and end as verified, and would
  // not reach the status at which it is to be cancelled.
  fs::remove(f.target / f.current().at("release").get<std::string>() / "data" / "step1.txt");
  CancelFlag again;
  EXPECT_THROW(f.run(&again, "Installing Gloamreach"), Cancelled);
  // The record is replaced only once a release is complete, so it still names the first one, even
  // though that one now lacks a file.
  EXPECT_EQ(test::read_file(f.target / "current.json"), first);
  // The publication in between removed the first staging folder.
  EXPECT_EQ(f.pending().size(), 1u);
  EXPECT_EQ(f.releases().size(), 1u);
}

TEST_F(Install, DeletedOutputRerunsFromItsStep) {
  const auto steps = test::standard_steps(6);
  f.write_kit(steps);
  CancelFlag cancel;
  EXPECT_THROW(f.run(&cancel, "Installing Gloamreach"), Cancelled);  // built, not published
  fs::remove(f.work() / "out" / "step3.txt");
  f.run();
  EXPECT_EQ(f.statuses, concat({kStart, step_texts(steps, 1, 6), kPublish}));
  // Steps 1 and 2 are reused. From the first step whose output is missing onwards everything runs
  // again, also steps 4 and 5, whose own files are still there, because they may depend on what
  // step 3 writes.
  EXPECT_EQ(f.ran(), concat({ids(3, 5), {"assemble"}}));
}

TEST_F(Install, DamagedReleaseFallsThroughToAConversion) {
  const auto steps = test::standard_steps(3);
  f.write_kit(steps);
  f.run();
  const fs::path first = f.releases().at(0);
  // The file still exists but its content differs, so it takes the recorded size and digest to
  // notice the damage.
  test::write_file(first / "data" / "step2.txt", "damaged");
  f.run();
  // Every step's outputs still verify in the work folder: nothing runs, a new release is made.
  EXPECT_EQ(f.statuses, concat({kStart, step_texts(steps, 1, 3), kPublish}));
  EXPECT_TRUE(f.ran().empty());
  ASSERT_EQ(f.releases().size(), 2u);
  // The damaged release is left in place and stays named as the former one; the new release does
  // not repair it.
  EXPECT_EQ(f.current().at("previous").at("release"), "releases/" + first.filename().string());
}

TEST_F(Install, StepsWithoutRecordedOutputsAreSkipped) {
  std::vector<StepScript> steps{{"prepare", "Prepare", "", "true\n", {}, {}}};
  for (auto& step : test::standard_steps(2)) steps.push_back(step);
  f.write_kit(steps);
  CancelFlag cancel;
  EXPECT_THROW(f.run(&cancel, "Installing Gloamreach"), Cancelled);
  // The empty list is what marks the step as finished. A step without an entry would run again
  // each time, and the steps after it too.
  EXPECT_EQ(state_of(f.work()).at("steps").at("prepare").dump(), R"({"outputs":[]})");
  f.run();
  EXPECT_TRUE(f.ran().empty());
}

TEST_F(Install, SharedOutputFolderBelongsToTheLastWriter) {
  std::vector<StepScript> steps{{"first",
                                 "First",
                                 "",
                                 "mkdir -p shared\necho a > shared/a.txt\necho o > own.txt\n",
                                 {"shared", "own.txt"},
                                 {}},
                                {"second", "Second", "", "echo b > shared/b.txt\n", {"shared"}, {}},
                                test::assemble_step()};
  f.write_kit(steps);
  f.run();
  const fs::path work = f.work();
  const Json state = state_of(work);
  const Json& records = state.at("steps");
  // Both steps list the shared folder. Once the second has finished, the folder is taken out of
  // the first one's record, so that later checks compare it with its latest state. Just own.txt,
  // two bytes with its newline, remains here.
  EXPECT_EQ(file_records(records.at("first").at("outputs"), "outputs"),
            (std::vector<FileRecord>{{"own.txt", 2, sha(work / "own.txt")}}));
  // The whole folder is recorded, so a.txt appears here too, although the first step wrote it.
  EXPECT_EQ(file_records(records.at("second").at("outputs"), "outputs"),
            (std::vector<FileRecord>{{"shared/a.txt", 2, sha(work / "shared/a.txt")},
                                     {"shared/b.txt", 2, sha(work / "shared/b.txt")}}));
  // The order of first recording stays.
  std::vector<std::string> order;
  // The first step's record is changed after the second has run. Removing and adding it again
  // would move it to the end of the list.
  for (const auto& item : records.items()) order.push_back(item.key());
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "assemble"}));
}

TEST_F(Install, StepFailuresKeepTheFormerRecords) {
  struct Case {
    StepScript step;
    // A function and not a text, because the work folder's name depends on the kit and is known
    // only after the case's kit is written.
    std::function<std::string(const fs::path& work)> message;
    bool started;  // whether the failing step's program ran
  };
  // The cases fail at three points: after a program that succeeded but left an output out, before
  // a program is started, and through the program's exit code.
  const std::vector<Case> cases{
      {{"make", "Make", "", "echo x > made.txt\n", {"made.txt", "missing/thing"}, {}},
       [](const fs::path&) { return "Conversion output missing: missing/thing"; },
       true},
      {{"make", "Make", "", "true\n", {}, {"{workspace}/{cache}"}},
       [](const fs::path& work) {
         return "Unknown build-kit variable: " + text_of(work) + "/{cache}";
       },
       false},
      {{"make", "Make", "", "exit 3\n", {}, {}},
       [](const fs::path& work) {
         return "Conversion failed (code 3). See " + text_of(work / "setup-logs" / "make.log");
       },
       true},
  };
  for (const Case& c : cases) {
    std::vector<StepScript> steps = test::standard_steps(2);
    // Placed between step1 and assemble, so each case shows that the earlier record survives and
    // that the later step is not started.
    steps.insert(steps.begin() + 1, c.step);
    f.write_kit(steps);
    // Asked for after write_kit, since each case's kit has its own digest and so its own work
    // folder. That is also why step1 runs again in every case.
    const fs::path work = f.work();
    EXPECT_EQ(failure_message([&] { f.run(); }), c.message(work));
    const std::vector<std::string> expected_ran =
        c.started ? std::vector<std::string>{"step1", "make"} : std::vector<std::string>{"step1"};
    EXPECT_EQ(f.ran(), expected_ran);
    const Json state = state_of(work);
    EXPECT_TRUE(state.at("steps").contains("step1"));
    EXPECT_FALSE(state.at("steps").contains("make"));
    EXPECT_FALSE(fs::exists(f.target / "current.json"));
  }
}

TEST_F(Install, RefusesAnExecutableTheKitDoesNotList) {
  std::vector<StepScript> steps = test::standard_steps(2);
  f.write_kit(steps);
  Json manifest = read(f.kit / "kit.json");
  // This would lead to the listed script once resolved, but the path is refused for its ".."
  // before any file is looked up.
  manifest["steps"][0]["executable"] = "tools/../tools/step1.sh";
  test::write_file(f.kit / "kit.json", manifest.dump());
  EXPECT_EQ(failure_message([&] { f.run(); }), "Unsafe package path: tools/../tools/step1.sh");
  // The file exists inside the kit and its path is plain, yet it is not among the files whose
  // digests the kit lists, so it may not be started.
  manifest["steps"][0]["executable"] = "kit.json";
  test::write_file(f.kit / "kit.json", manifest.dump());
  EXPECT_EQ(failure_message([&] { f.run(); }), "Unverified conversion executable");
}

TEST_F(Install, WorkspaceArgumentsAndEnvironmentReachTheStep) {
  // These go into the test process itself, from which the step's environment is derived.
  setenv("PYTHONPATH", "/elsewhere", 1);
  setenv("GR_SECRET", "1", 1);
  setenv("TP_MODE", "1", 1);
  setenv("BLENDER_USER_SCRIPTS", "/x", 1);
  std::vector<StepScript> steps{{"probe",
                                 "Probe",
                                 "",
                                 "env | LC_ALL=C sort > env.txt\nprintf '%s' \"$1\" > arg.txt\n",
                                 {"env.txt", "arg.txt"},
                                 {"{workspace}/x"}},
                                test::assemble_step()};
  f.write_kit(steps, Json::parse(R"({"environment": {"KIT_TOOLS": "{kit}/tools"}})"));
  f.run();
  const fs::path work = f.work();
  EXPECT_EQ(test::read_file(work / "arg.txt"), text_of(work) + "/x");
  // The leading newline lets a search for newline, name and "=" match at the start of any line,
  // the first included, and not inside a longer name or a value.
  const std::string env = "\n" + test::read_file(work / "env.txt");
  // Taken out before the checks, so that later tests in this process do not inherit them.
  for (const char* name : {"PYTHONPATH", "GR_SECRET", "TP_MODE", "BLENDER_USER_SCRIPTS"})
    unsetenv(name);
  for (const char* absent : {"PYTHONPATH=", "GR_SECRET=", "TP_MODE=", "BLENDER_USER_SCRIPTS="})
    EXPECT_EQ(env.find(std::string("\n") + absent), std::string::npos) << absent;
  EXPECT_NE(env.find("\nPYTHONUTF8=1\n"), std::string::npos);
  EXPECT_NE(env.find("\nPYTHONIOENCODING=utf-8\n"), std::string::npos);
  EXPECT_NE(env.find("\nPYTHONDONTWRITEBYTECODE=1\n"), std::string::npos);
  // {kit} stands for the canonical path, so a link in the temporary folder's path does not appear
  // in what the step receives.
  EXPECT_NE(env.find("\nKIT_TOOLS=" + text_of(fs::canonical(f.kit)) + "/tools\n"),
            std::string::npos);
}

TEST_F(Install, MovedDiscImageStartsANewWorkFolder) {
  f.write_kit(test::standard_steps(3));
  f.run();
  const fs::path moved = f.dir / "elsewhere" / "tp.iso";
  fs::create_directories(moved.parent_path());
  // The content and its digest stay the same. The path is part of the identity as well, so the key
  // changes and every step runs again in a second work folder.
  fs::rename(f.disc, moved);
  f.disc = fs::canonical(moved);
  f.run();
  EXPECT_EQ(f.work_folders().size(), 2u);
  EXPECT_EQ(f.ran(), concat({ids(1, 2), {"assemble"}}));
  EXPECT_EQ(f.current().at("disc"), text_of(f.disc));
}

TEST_F(Install, GameFileChangedDuringTheStepsPublishesNothing) {
  std::vector<StepScript> steps = test::standard_steps(3);
  // The second step appends to a game file, as an update during the conversion would. The quotes
  // keep a path with blanks in one piece for the shell.
  steps[1].body += "echo patched >> '" + text_of(f.dsr / test::source_files()[1]) + "'\n";
  f.write_kit(steps);
  EXPECT_EQ(failure_message([&] { f.run(); }),
            "Game files changed during conversion. Wait for the game update to finish, then run "
            "setup again.");
  EXPECT_FALSE(fs::exists(f.target / "current.json"));
  // The sources are checked again after the last step and before anything is copied, so not even
  // the releases folder has been created.
  EXPECT_FALSE(fs::exists(f.target / "releases"));
  EXPECT_EQ(read(f.target / "installation.json").at("state"), "preparing");
}

TEST_F(Install, PublicationsChainTheFormerRecords) {
  for (const char* version : {"1", "2", "3"}) {
    // Changing the version alone gives kit.json another digest. Each pass therefore has a new
    // identity and publishes a release of its own instead of verifying the last one.
    f.write_kit(test::standard_steps(2), Json{{"version", version}});
    f.run();
  }
  const Json current = f.current();
  EXPECT_EQ(current.at("version"), "3");
  EXPECT_EQ(current.at("previous").at("version"), "2");
  EXPECT_EQ(current.at("previous").at("previous").at("version"), "1");
  EXPECT_TRUE(current.at("previous").at("previous").at("previous").is_null());
  EXPECT_EQ(f.releases().size(), 3u);
  std::set<std::string> named;
  // Follows the nested records from the newest to the null of the first publication. Three
  // different names show that no record repeats another's release.
  for (Json record = current; !record.is_null(); record = record.at("previous"))
    named.insert(record.at("release").get<std::string>());
  EXPECT_EQ(named.size(), 3u);
}

TEST_F(Install, NewExecutableAddsALauncherFolder) {
  f.write_kit(test::standard_steps(2));
  f.run();
  const std::string old_folder = sha(f.launcher).substr(0, 12);
  test::write_file(f.launcher, "#!/bin/sh\necho newer launcher\n");
  f.run();
  // The launcher is not part of the identity, which consists of the kit's digest and the sources.
  // A new one is installed without a conversion.
  EXPECT_EQ(f.statuses.back(), "Installation Verified");
  const std::string new_folder = sha(f.launcher).substr(0, 12);
  // The former launcher stays, and the batch file is what switches to the new one.
  EXPECT_TRUE(fs::exists(f.target / "launchers" / old_folder / "Gloamreach.exe"));
  EXPECT_EQ(test::read_file(f.target / "launchers" / new_folder / "Gloamreach.exe"),
            test::read_file(f.launcher));
  EXPECT_NE(test::read_file(f.target / "Play Gloamreach.cmd").find(new_folder), std::string::npos);
}

TEST_F(Install, StateOfAnotherIdentityIsRefused) {
  f.write_kit(test::standard_steps(2));
  CancelFlag cancel;
  EXPECT_THROW(f.run(&cancel, "Installing Gloamreach"), Cancelled);
  const fs::path work = f.work();
  Json state = state_of(work);
  // Only the recorded identity is changed; the folder keeps its name. Since that name holds just
  // 12 digits of a digest, the full identity in the state is compared as well before its records
  // are used.
  state["identity"]["kit_sha256"] = std::string(64, '0');
  atomic(work / "setup-state.json", state);
  EXPECT_EQ(failure_message([&] { f.run(); }), "Conversion cache identity mismatch");
}

TEST_F(Install, FailedArmourExportAddsItsDetails) {
  std::vector<StepScript> steps = test::standard_steps(2);
  steps.insert(
      steps.begin() + 1,
      StepScript{"export_armour_sizing", "Armour", "Characters", "echo boom\nexit 1\n", {}, {}});
  f.write_kit(steps);
  EXPECT_EQ(failure_message([&] { f.run(); }),
            "Conversion failed (code 1). See " +
                text_of(f.work() / "setup-logs" / "export_armour_sizing.log"));
  // For this step the log's content follows the failure as a last status text, below a heading.
  // The exception's own message stays the same as for other steps.
  EXPECT_EQ(f.statuses.back(), "Armour Export Details\nboom\n");
}

TEST_F(Install, OnlineKitWithoutItsDependencyListStopsBeforeItsSteps) {
  // The kit check demands dependencies.json of "winget-pip" kits only; the acquisition reads it.
  f.write_kit(test::standard_steps(2), Json{{"dependency_mode", "linux-proton"}});
  EXPECT_THROW(f.run(), PlatformError);
  EXPECT_TRUE(f.ran().empty());
}

TEST_F(Install, NewBuildFolderMayHoldOnlyTheStatusLogs) {
  f.write_kit(test::standard_steps(2));
  test::write_file(f.cache / "setup-status.log", "Checking Build Kit\n");
  // A file that setup does not make marks the folder as someone's own. The status log beside it is
  // accepted, because it can be written before the folder is checked.
  test::write_file(f.cache / "notes.txt", "mine");
  EXPECT_EQ(
      failure_message([&] { f.run(); }),
      "Choose an empty folder or an existing Gloamreach installation\nFolder: " + text_of(f.cache));
  fs::remove(f.cache / "notes.txt");
  test::write_file(f.cache / "dependency-status.log", "");
  // The tools that --prepare-dependencies made ahead of the installation.
  test::write_file(f.cache / "dependencies" / "0123456789ab" / "ready.json", "{}");
  EXPECT_NO_THROW(f.run());
}

TEST_F(Install, EmptyBuildFolderPathIsTheCurrentFolder) {
  f.write_kit(test::standard_steps(2));
  // The folder must exist before it can become the current one. It is empty, so the installation
  // accepts it as a new build folder.
  fs::create_directories(f.cache);
  const fs::path saved = fs::current_path();
  fs::current_path(f.cache);
  EXPECT_NO_THROW(install(
      {.kit = f.kit, .disc = f.disc, .dsr = f.dsr, .target = f.target, .cache = ""}, f.options()));
  // The current folder belongs to the whole process, so it is put back before anything else relies
  // on it.
  fs::current_path(saved);
  EXPECT_TRUE(fs::exists(f.work() / "setup-state.json"));
}

TEST_F(Install, NotEnoughSpaceForTheWorkFolder) {
  // 2^62 bytes are 4294967296 GB of 2^30 bytes. The launcher adds a few bytes, and rounding up
  // gives the 4294967297 in the message.
  f.write_kit(test::standard_steps(2), Json{{"minimum_working_bytes", std::uint64_t{1} << 62}});
  EXPECT_EQ(failure_message([&] { f.run(); }),
            "Not enough free space on " + text_of(platform::volume_root(f.dir.path())) +
                ". At least 4294967297 GB more free space is required.");  // with the launcher
  EXPECT_TRUE(f.ran().empty());
}

// The room the installation needs counts the launcher copy beside the kit's figure, before
// any step runs.
TEST_F(Install, NotEnoughSpaceForTheInstallationAndItsLauncher) {
  constexpr std::uint64_t MB = 1024 * 1024;
  // The volume holds 2 MB. The kit asks for 1 MB, which fits, but with the launcher's 1.5 MB the
  // need is 2.5 MB.
  test::SmallVolume volume(2 * MB);
  if (!volume.mounted()) GTEST_SKIP() << volume.why_not();
  f.target = volume / "Gloamreach";
  f.cache = volume / "build";
  test::write_file(f.launcher, "#!/bin/sh\n" + std::string(3 * MB / 2, '#') + "\n");
  // The kit's figure alone fits.
  f.write_kit(test::standard_steps(2), Json{{"minimum_install_bytes", MB}});
  // The first 24 characters are the fixed part of the message. The rest names the volume and an
  // amount, which depend on the system.
  EXPECT_EQ(failure_message([&] { f.run(); }).substr(0, 24), "Not enough free space on");
  EXPECT_TRUE(f.ran().empty());
}

TEST_F(Install, SecondInstallationFailsWhileTheFirstRuns) {
  // The first installation's step waits until the test lets it finish.
  const fs::path gate = f.dir / "gate";
  std::vector<StepScript> steps = test::standard_steps(2);
  // The step creates "started" to show that the installation holds its folders, then waits for the
  // gate, so the order of events does not depend on timing.
  steps[0].body = "touch '" + text_of(f.dir / "started") + "'\nwhile [ ! -e '" + text_of(gate) +
                  "' ]; do sleep 0.05; done\n" + steps[0].body;
  f.write_kit(steps);
  // An exception leaving a thread's function would end the whole process, so it is kept here and
  // examined after the join.
  std::exception_ptr first_failure;
  std::thread first([&] {
    try {
      InstallOptions options;
      options.launcher_source = f.launcher;
      // Ignores the status texts, so that this thread does not write into f while the main thread
      // uses it for its own runs.
      options.status = [](const std::string&) {};
      install({.kit = f.kit, .disc = f.disc, .dsr = f.dsr, .target = f.target, .cache = f.cache},
              options);
    } catch (...) {
      first_failure = std::current_exception();
    }
  });
  while (!fs::exists(f.dir / "started")) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Same build folder, or only the same installation folder: both are refused at once.
  EXPECT_EQ(failure_message([&] { f.run(); }),
            "Another setup or game session is using this folder");
  // The build folder differs here, so the refusal can come only from the installation folder,
  // which is held on its own account.
  EXPECT_EQ(failure_message([&] {
              install({.kit = f.kit,
                       .disc = f.disc,
                       .dsr = f.dsr,
                       .target = f.target,
                       .cache = f.dir / "other-build"},
                      f.options());
            }),
            "Another setup or game session is using this folder");
  // The step waits until this file exists, so it must be written before the join, which would
  // otherwise not return.
  test::write_file(gate, "");
  first.join();
  EXPECT_FALSE(first_failure);
  EXPECT_EQ(f.releases().size(), 1u);
}

TEST(WingetPath, SearchesTheExecutableSearchPath) {
  test::TempDir dir;
  // Copied into a string at once, since the pointer from getenv may no longer be valid after
  // setenv. An unset PATH is treated as empty.
  const std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
  test::write_file(dir / "a" / "winget", "not a program");  // no execute permission
  test::write_file(dir / "b" / "winget", "#!/bin/sh\n");
  fs::permissions(dir / "b" / "winget", fs::perms::owner_all);
  setenv("PATH", (text_of(dir / "a") + ":" + text_of(dir / "b")).c_str(), 1);
  // The file in the first folder has the right name but cannot be executed, so the search must go
  // on to the second.
  EXPECT_EQ(winget_path(), dir / "b" / "winget");
  setenv("PATH", text_of(dir / "a").c_str(), 1);
  const std::string message = failure_message([] { winget_path(); });
  // PATH is restored before the message is checked; the search has already been made with just the
  // first folder.
  setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(message, "Winget is required. Install Microsoft App Installer, then run setup again.");
}

#endif  // !_WIN32

}  // namespace
}  // namespace gr
