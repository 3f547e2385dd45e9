/*
 * Runs launch() on a small installation whose engine is a shell script, then checks what the
 * engine received and what was left on disk. The script records its arguments, working folder and
 * environment in files that PlayFixture reads back, so a missing ".args" file proves that no
 * engine ran. The failure tests pin the order of a start by what each leaves behind: the lock
 * comes before the records are read, records, disc and engine are checked before profile and logs
 * are made, and the log folder exists before the graphics preference is read. A new step in
 * launch() has to fit into that order.
 */
#include "core/launch/launch.h"

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <future>
#include <regex>
#include <set>

#include "base/failures.h"
#include "core/documents.h"
#include "support/play_fixture.h"
#include "support/temp_dir.h"

// The fake engine is a shell script: these tests run where one can be started.
#ifndef _WIN32

namespace gr {
namespace {

namespace fs = std::filesystem;

constexpr const char* LOCK_MESSAGE = "Another setup or game session is using this folder";
constexpr const char* DISC_MESSAGE =
    "The selected Twilight Princess image is unavailable. Run setup to select it again.";

class Launch : public ::testing::Test {
 protected:
  // Has to be declared before play, which is built inside this folder and must be destroyed before
  // it.
  test::TempDir dir;
  test::PlayFixture play{dir.path()};

  // Lists just the top level, which is enough to notice a new profile or logs folder.
  std::set<std::string> installation_entries() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(play.root))
      names.insert(entry.path().filename().string());
    return names;
  }
};

// Gives the moment in local time in the form of a log folder's name: eight digits, a hyphen and
// six digits, 15 characters in all, so the buffer suffices.
std::string local_stamp(std::time_t moment) {
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", std::localtime(&moment));
  return text;
}

// How the user may name the installation folder.
class LaunchNamed : public Launch, public ::testing::WithParamInterface<const char*> {};

// Whatever form the folder is named in, the expected paths are built from play.root. They match
// only if launch() resolves the given path before deriving others from it.
TEST_P(LaunchNamed, StartsTheEngineWithTheFixedCommandLine) {
  const std::string form = GetParam();
  fs::path named = play.root;
  if (form == "trailing dot") named = play.root.string() + "/.";
  if (form == "link") {
    fs::create_directory_symlink(play.root, dir / "shortcut");
    named = dir / "shortcut";
  }
  if (form == "dot dot") named = play.root / "releases" / "..";

  // An assertion that ends the test, because everything below reads what the engine recorded.
  ASSERT_EQ(launch(named, play.environment()), 0);

  const std::vector<fs::path> logs = play.log_folders();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_TRUE(std::regex_match(logs[0].filename().string(), std::regex("[0-9]{8}-[0-9]{6}")));
  // Compared as a whole, so order and number of arguments count. The log folder is taken from disk
  // because its name depends on the time of the start.
  const std::vector<std::string> expected = {play.engine.string(),
                                             "--dvd",
                                             play.disc.string(),
                                             "--mods",
                                             (play.release / "mods").string(),
                                             "--user-dir",
                                             (play.root / "profile").string(),
                                             "--log-dir",
                                             logs[0].string(),
                                             "--cvar",
                                             "game.autoSave=false",
                                             "--cvar",
                                             "game.enableDiscordPresence=false",
                                             "--cvar",
                                             "backend.skipPreLaunchUI=true",
                                             "--cvar",
                                             "backend.wasPresetChosen=true",
                                             "--cvar",
                                             "gloamreach.modernControls=true"};
  EXPECT_EQ(play.recorded_arguments(), expected);
  EXPECT_EQ(play.recorded_folder(), (play.release / "engine").string());
  // The script prints "out " and then the text of FAKE_ENGINE_SAY, which is unset here; that
  // explains the space before the line end.
  EXPECT_EQ(test::read_file(logs[0] / "stdout.log"), "out \n");
  EXPECT_EQ(test::read_file(logs[0] / "stderr.log"), "err \n");
  EXPECT_TRUE(fs::is_directory(play.root / "profile/USA/Card A"));
  EXPECT_EQ(fs::file_size(play.root / "profile/keyboard_bindings.dat"), 740u);
  EXPECT_TRUE(fs::exists(play.root / "profile/config.json"));
  // The engine is told this path in GR_SOURCE_RENDERER_CONTROL, but launch() must not create the
  // file.
  EXPECT_FALSE(fs::exists(play.root / "profile/source-control.txt"));
}

INSTANTIATE_TEST_SUITE_P(Forms, LaunchNamed,
                         ::testing::Values("plain", "trailing dot", "link", "dot dot"));

TEST_F(Launch, ReturnsTheEnginesExitCodeUnchanged) {
  // 255 is the largest exit code a POSIX process can report. The four starts use one installation,
  // so each also shows that the one before released the lock.
  for (int code : {3, 1, 255, 0}) {
    Environment env = play.environment();
    env["FAKE_ENGINE_EXIT"] = std::to_string(code);
    EXPECT_EQ(launch(play.root, env), code);
  }
}

TEST_F(Launch, TheEngineSeesExactlyTheFourGameVariables) {
  Environment env = play.environment();
  // The inherited values fall into three groups: two that must be overwritten, three with the
  // game's prefixes that must vanish, and KEEP_ME, which must pass through.
  env["GR_ADVENTURE_MODE"] = "0";
  env["GR_SOURCE_RENDERER_DIR"] = "/elsewhere";
  env["GR_OTHER"] = "x";
  env["TP_REGION"] = "PAL";
  env["GLOAMREACH_DEBUG"] = "1";
  env["KEEP_ME"] = "kept";
  env["ZODAZURUR_EXCLUDED_ADAPTER"] = "inherited";
  ASSERT_EQ(launch(play.root, env), 0);

  std::map<std::string, std::string> game_variables;
  // Other variables of the environment are ignored here, so the comparison is exact for these
  // three prefixes only.
  for (const auto& [name, value] : play.recorded_environment())
    if (name.starts_with("GR_") || name.starts_with("TP_") || name.starts_with("GLOAMREACH_"))
      game_variables[name] = value;
  EXPECT_EQ(game_variables,
            (std::map<std::string, std::string>{
                {"GR_ADVENTURE_MODE", "1"},
                {"GR_RPG_PILOT", "1"},
                {"GR_SOURCE_RENDERER_CONTROL", (play.root / "profile/source-control.txt").string()},
                {"GR_SOURCE_RENDERER_DIR", (play.release / "scenery").string()}}));
  EXPECT_EQ(play.recorded_environment()["KEEP_ME"], "kept");
  // Without machine-graphics.json the inherited preference passes through.
  EXPECT_EQ(play.recorded_environment()["ZODAZURUR_EXCLUDED_ADAPTER"], "inherited");

  // The file now wins over the inherited value, and the spaces around the name are cut off.
  play.write_graphics_preference(R"({"exclude_adapter": "  Intel(R) UHD Graphics  "})");
  ASSERT_EQ(launch(play.root, env), 0);
  EXPECT_EQ(play.recorded_environment()["ZODAZURUR_EXCLUDED_ADAPTER"], "Intel(R) UHD Graphics");
}

TEST_F(Launch, AnInvalidGraphicsPreferenceLeavesAnEmptyLogFolder) {
  // A number where a text is expected.
  play.write_graphics_preference(R"({"exclude_adapter": 5})");
  try {
    launch(play.root, play.environment());
    FAIL() << "started";
  } catch (const ValidationError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Invalid local graphics exclusion: " +
                  (play.local_data / "Gloamreach/machine-graphics.json").string());
  }
  const std::vector<fs::path> logs = play.log_folders();
  ASSERT_EQ(logs.size(), 1u);
  // The log folder is made before the preference is read, but stdout.log and stderr.log are opened
  // after it.
  EXPECT_TRUE(fs::is_empty(logs[0]));
  EXPECT_FALSE(fs::exists(play.record.string() + ".args"));
}

TEST_F(Launch, AMovedDiscImageStopsTheStartBeforeTheProfile) {
  const std::set<std::string> before = installation_entries();
  // The path kept in current.json now leads nowhere, while the rest of the installation is intact.
  fs::rename(play.disc, dir / "moved.iso");
  try {
    launch(play.root, play.environment());
    FAIL() << "started";
  } catch (const ValidationError& e) {
    EXPECT_EQ(std::string(e.what()), DISC_MESSAGE);
  }
  // A folder in its place is no disc image either.
  fs::create_directory(play.disc);
  EXPECT_THROW(launch(play.root, play.environment()), ValidationError);

  // Two failed starts leave nothing but the lock file at the top level.
  std::set<std::string> expected = before;
  expected.insert("session.lock");
  EXPECT_EQ(installation_entries(), expected);
  EXPECT_FALSE(fs::exists(play.record.string() + ".args"));
}

TEST_F(Launch, ADamagedEngineStopsTheStartWithTheVerifyMessage) {
  std::string script = test::read_file(play.engine);
  script[script.size() - 2] = '1';  // same size, other digest
  test::write_file(play.engine, script);
  try {
    launch(play.root, play.environment());
    FAIL() << "started";
  } catch (const ValidationError& e) {
    EXPECT_EQ(std::string(e.what()),
              "File checksum mismatch: " + play.engine.string() +
                  "\nThe file contents have changed. Download setup again or repair the affected "
                  "installation.");
  }
  // The engine is verified before the profile and the log folder are made, so a damaged one leaves
  // neither.
  EXPECT_FALSE(fs::exists(play.root / "profile"));
  EXPECT_FALSE(fs::exists(play.root / "logs"));
}

// The counterpart to the test above: a changed file under mods does not stop a start, unlike a
// changed engine.
TEST_F(Launch, ADamagedFileElsewhereInTheReleaseIsNotChecked) {
  test::write_file(play.release / "mods/readme.txt", "changed");
  EXPECT_EQ(launch(play.root, play.environment()), 0);
}

TEST_F(Launch, BrokenRecordsFailWithTheirKinds) {
  // Writes current.json by hand; an empty release or a false with_disc leaves that member out
  // altogether.
  const auto current = [&](const std::string& release, bool with_disc) {
    std::string text = "{\"schema\": 1";
    if (!release.empty()) text += ", \"release\": \"" + release + "\"";
    if (with_disc) text += ", \"disc\": \"" + play.disc.string() + "\"";
    test::write_file(play.root / "current.json", text + "}");
  };
  // A path that climbs out of the installation is a ValidationError, while a missing member, as in
  // the two cases after it, is a GenericFailure.
  current("../outside", true);
  try {
    launch(play.root, play.environment());
    FAIL();
  } catch (const ValidationError& e) {
    EXPECT_EQ(std::string(e.what()), "Unsafe package path: ../outside");
  }
  current("", true);
  EXPECT_THROW(launch(play.root, play.environment()), GenericFailure);
  current("releases/a1b2c3d4e5f6-0f9e8d7c", false);
  EXPECT_THROW(launch(play.root, play.environment()), GenericFailure);

  current("releases/a1b2c3d4e5f6-0f9e8d7c", true);
  // The records can be read again, but payload.json no longer lists the engine file, so there is
  // no digest to check it against.
  test::write_file(play.release / "payload.json",
                   R"({"files": [{"path": "engine/other.exe", "bytes": 1, "sha256": "00"}]})");
  EXPECT_THROW(launch(play.root, play.environment()), GenericFailure);

  fs::remove(play.root / "current.json");
  EXPECT_THROW(launch(play.root, play.environment()), ValidationError);
  // All the attempts above used this one installation, and none got as far as making a profile or
  // logs.
  EXPECT_FALSE(fs::exists(play.root / "profile"));
  EXPECT_FALSE(fs::exists(play.root / "logs"));
}

// A folder that holds no installation is said to be one, with the failure to read its
// current.json as the cause; a folder that does not exist is not made.
struct NoInstallation {
  const char* name;
  // An empty function also tells the test that the folder must still be missing afterwards.
  std::function<void(const fs::path& folder)> make;  // nothing: the folder does not exist
  bool locked;                                       // session.lock is left in the folder
};

void PrintTo(const NoInstallation& c, std::ostream* os) {
  *os << c.name;
}

class LaunchWithout : public ::testing::TestWithParam<NoInstallation> {};

TEST_P(LaunchWithout, AnInstallationSaysSoWithTheMissingRecordAsItsCause) {
  test::TempDir dir;
  const fs::path folder = dir / "Games" / "Typo";
  if (GetParam().make) GetParam().make(folder);
  std::string cause;
  try {
    // Reads the missing record directly to learn the system's own wording, so the expected cause
    // need not be spelled out for each platform.
    read(folder / "current.json");
  } catch (const PlatformError& e) {
    cause = e.what();
  }
  ASSERT_FALSE(cause.empty());
  try {
    // The fixture serves only for its environment; the folder under test is a different one.
    launch(folder, test::PlayFixture(dir.path()).environment());
    FAIL() << "started";
  } catch (const ValidationError& e) {
    EXPECT_EQ(std::string(e.what()),
              "This folder holds no Gloamreach installation: " + folder.string() +
                  "\nName the folder that setup installed Gloamreach into, or run setup to "
                  "install it.");
    try {
      // Throws the cause if the exception carries one and otherwise simply returns, which the next
      // line turns into a failure.
      std::rethrow_if_nested(e);
      ADD_FAILURE() << "no cause";
    } catch (const PlatformError& nested) {
      EXPECT_EQ(std::string(nested.what()), cause);
    }
  }
  EXPECT_EQ(fs::exists(folder), static_cast<bool>(GetParam().make));
  // The parent is checked as well, since creating the folder with its parents would turn a
  // mistyped path into new folders.
  EXPECT_EQ(fs::exists(folder.parent_path()), static_cast<bool>(GetParam().make));
  EXPECT_EQ(fs::exists(folder / "session.lock"), GetParam().locked);
}

// An empty folder is left with session.lock in it because the lock is taken before current.json is
// read. No lock can be made where the folder is missing or is a plain file.
INSTANTIATE_TEST_SUITE_P(
    Folders, LaunchWithout,
    ::testing::Values(
        NoInstallation{"Missing", {}, false},
        NoInstallation{"Empty", [](const fs::path& f) { fs::create_directories(f); }, true},
        NoInstallation{"PreparedOnly",
                       [](const fs::path& f) {
                         test::write_file(f / "installation.json",
                                          R"({"schema": 1, "kind": "gloamreach-windows", )"
                                          R"("state": "preparing"})");
                       },
                       true},
        NoInstallation{"AFile", [](const fs::path& f) { test::write_file(f, "text"); }, false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(Launch, AnEngineThatCannotStartLeavesTwoEmptyLogs) {
  // Taking away the execute permission leaves the content and its digest as they were, so the
  // check of the engine passes and the start itself fails. By then both log files have been
  // opened.
  fs::permissions(play.engine, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_THROW(launch(play.root, play.environment()), PlatformError);
  const std::vector<fs::path> logs = play.log_folders();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(test::read_file(logs[0] / "stdout.log"), "");
  EXPECT_EQ(test::read_file(logs[0] / "stderr.log"), "");
}

TEST_F(Launch, ASecondStartWhileTheGameRunsFailsAtOnce) {
  Environment holding = play.environment();
  // Makes the engine announce itself with hold.started and run on until hold.release appears.
  holding["FAKE_ENGINE_HOLD"] = (dir / "hold").string();
  holding["FAKE_ENGINE_EXIT"] = "7";
  auto first = std::async(std::launch::async, [&] { return launch(play.root, holding); });
  // Ends the waiting engine even if the test is left early. It is declared after first and so
  // destroyed before it; the other way round, the destructor of the future would wait for a game
  // that nobody releases.
  struct Release {
    fs::path file;
    ~Release() { test::write_file(file, ""); }
  } release{dir / "hold.release"};
  // Without this wait the second start could take the lock before the first.
  test::wait_for_engine_file(dir / "hold.started");

  try {
    launch(play.root, play.environment());
    ADD_FAILURE() << "a second game started";
  } catch (const ValidationError& e) {
    EXPECT_EQ(std::string(e.what()), LOCK_MESSAGE);
  }
  test::write_file(release.file, "");
  // The refused start must not disturb the running one, which still returns its own exit code.
  EXPECT_EQ(first.get(), 7);
  // With the game ended, the installation can be played again.
  EXPECT_EQ(launch(play.root, play.environment()), 0);
}

TEST_F(Launch, TwoStartsInOneSecondShareTheLogFolder) {
  // Repeated until both starts fall into one second; each attempt uses a fresh installation.
  for (int attempt = 0; attempt < 20; ++attempt) {
    test::TempDir base;
    test::PlayFixture fresh(base.path());
    const std::time_t before = std::time(nullptr);
    Environment env = fresh.environment();
    // Longer than the second text, so anything left of it would show if the second start did not
    // empty the log files first.
    env["FAKE_ENGINE_SAY"] = "the first start";
    ASSERT_EQ(launch(fresh.root, env), 0);
    env["FAKE_ENGINE_SAY"] = "second";
    ASSERT_EQ(launch(fresh.root, env), 0);
    // Equal stamps before and after mean that both starts fell into that second. Otherwise the
    // attempt proves nothing and is repeated.
    if (local_stamp(std::time(nullptr)) != local_stamp(before)) continue;

    const std::vector<fs::path> logs = fresh.log_folders();
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].filename().string(), local_stamp(before));
    EXPECT_EQ(test::read_file(logs[0] / "stdout.log"), "out second\n");
    EXPECT_EQ(test::read_file(logs[0] / "stderr.log"), "err second\n");
    return;
  }
  // Twenty misses say only that the machine was slow, so the test is skipped and not failed.
  GTEST_SKIP() << "no two starts fell into the same second";
}

}  // namespace
}  // namespace gr

#endif  // _WIN32
