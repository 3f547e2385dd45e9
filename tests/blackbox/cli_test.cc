// Runs the built gloamreach-setup as a user would: real folders, real kits, real exit codes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "blackbox/program_run.h"
#include "core/json.h"
#include "core/verify.h"
#include "support/install_fixture.h"
#include "support/installed_app.h"
#include "support/kit_fixture.h"
#include "support/links.h"
#include "support/messages.h"
#include "support/temp_dir.h"

namespace gr {
namespace {

namespace fs = std::filesystem;

using test::PROGRAM;

struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

// Runs the program in `cwd` with the test's environment, changed by `env` (a missing value
// removes the variable). Standard output and error are captured in files under `scratch`, or
// standard output is closed, as for a program started without one.
Outcome run(const std::vector<std::string>& args, const fs::path& cwd, const fs::path& scratch,
            const test::ProgramRun::Environment& env = {}, bool without_stdout = false,
            const fs::path& program = PROGRAM) {
  const fs::path out = without_stdout ? fs::path() : scratch / "stdout.txt";
  const fs::path err = scratch / "stderr.txt";
  Outcome outcome;
  outcome.code = test::ProgramRun(program, args, out, err, env, cwd).wait();
  if (!out.empty()) outcome.out = test::read_file(out);
  outcome.err = test::read_file(err);
  return outcome;
}

// A small offline kit that passes validation, and the kit tool's check before a bundle.
void write_kit(const fs::path& folder) {
  const Json step = {{"id", "convert"},
                     {"label", "Converting"},
                     {"executable", "tools/run.sh"},
                     {"args", Json::array()},
                     {"outputs", {"payload"}}};
  test::write_kit(folder, {{"tools/run.sh", "echo converted\n"}}, {{"steps", Json::array({step})}});
  fs::permissions(folder / "tools/run.sh", fs::perms(0755));
}

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    names.push_back(entry.path().lexically_relative(folder).string());
  return names;
}

class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(work());
    fs::create_directories(scratch());
    fs::create_directories(temp());
  }
  fs::path work() const { return dir / "work"; }
  fs::path scratch() const { return dir / "scratch"; }
  fs::path temp() const { return dir / "temp"; }
  Outcome run_in_work(const std::vector<std::string>& args) {
    return run(args, work(), scratch(), {{"TEMP", temp().string()}});
  }
  test::TempDir dir;
};

TEST_F(Cli, HelpGoesToStandardOutput) {
  for (const char* option : {"--help", "-h", "--he"}) {
    const Outcome outcome = run_in_work({"--unattended", option, "--bogus"});
    EXPECT_EQ(outcome.code, 0) << option;
    EXPECT_EQ(outcome.out.rfind("usage: gloamreach-setup [-h] [--version] [--kit KIT]", 0), 0u)
        << outcome.out;
    EXPECT_NE(outcome.out.find("\nInstall Gloamreach from your own game files\n"),
              std::string::npos);
    EXPECT_NE(outcome.out.find("--status-log STATUS_LOG"), std::string::npos);
    EXPECT_EQ(outcome.err, "");
  }
}

// The example, pasted into a shell as it stands, gives the installation its arguments.
TEST_F(Cli, TheHelpsExampleCanBePastedIntoAShell) {
  const std::string out = run_in_work({"--help"}).out;
  const std::size_t start = out.find("\nexample:\n");
  ASSERT_NE(start, std::string::npos) << out;
  const std::string example = out.substr(start + 10);
  // A shell in which the program found on PATH only records its arguments, one per line.
  const fs::path recorder = dir / "bin" / "gloamreach-setup";
  test::write_file(recorder, "#!/bin/sh\nprintf '%s\\n' \"$@\"\n");
  fs::permissions(recorder, fs::perms::owner_all);
  const fs::path script = dir / "paste.sh";
  test::write_file(script, example);
  const char* path = std::getenv("PATH");
  const Outcome pasted =
      run({script.string()}, work(), scratch(),
          {{"HOME", "/home/player"},
           {"PATH", (dir / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")}},
          false, "/bin/sh");
  EXPECT_EQ(pasted.code, 0) << pasted.err;
  EXPECT_EQ(pasted.out,
            "--unattended\n--disc\n/home/player/games/twilight-princess.iso\n--dsr\n"
            "/home/player/.steam/steam/steamapps/common/DARK SOULS REMASTERED\n--destination\n"
            "/home/player/Games/Gloamreach\n--cache\n/home/player/GRBuild\n");
  EXPECT_EQ(pasted.err, "");
}

TEST_F(Cli, HelpEndsWithAnInstallationCommandAndVersionNamesTheBuild) {
  Outcome outcome = run_in_work({"--help"});
  EXPECT_NE(outcome.out.find("\nexample:\n  gloamreach-setup --unattended --disc "),
            std::string::npos)
      << outcome.out;
  for (const char* option : {"--version", "--vers", "--unattended --version"}) {
    std::vector<std::string> args;
    for (std::string_view rest = option; !rest.empty();) {
      const std::size_t space = rest.find(' ');
      args.emplace_back(rest.substr(0, space));
      rest = space == std::string_view::npos ? "" : rest.substr(space + 1);
    }
    outcome = run_in_work(args);
    EXPECT_EQ(outcome.code, 0) << option;
    // The project's version, then the commit: 40 hexadecimal digits, or a sentence saying that
    // the sources were no git checkout.
    EXPECT_TRUE(std::regex_match(
        outcome.out, std::regex("gloamreach-setup [0-9]+\\.[0-9]+\\.[0-9]+ \\(commit "
                                "([0-9a-f]{40}( with uncommitted changes)?|unknown \\(built "
                                "outside a git checkout\\))\\)\n")))
        << outcome.out;
    EXPECT_EQ(outcome.err, "");
    // No mode ran: no status log, no extraction.
    EXPECT_FALSE(fs::exists(temp() / "Gloamreach-extraction.log"));
  }
}

struct UsageCase {
  std::vector<std::string> args;  // "LOG" stands for a status log path in a folder of its own
  std::string message;
};

void PrintTo(const UsageCase& c, std::ostream* os) {
  for (const std::string& arg : c.args) *os << "[" << arg << "]";
}

class UsageErrors : public Cli, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(UsageErrors, ExitTwoWithoutStatusLog) {
  std::vector<std::string> args = GetParam().args;
  for (std::string& arg : args)
    if (arg == "LOG") arg = (dir / "logs/status.log").string();
  const Outcome outcome = run_in_work(args);
  EXPECT_EQ(outcome.code, 2);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err.rfind("usage: gloamreach-setup ", 0), 0u) << outcome.err;
  EXPECT_TRUE(ends_with(outcome.err, "\ngloamreach-setup: error: " + GetParam().message + "\n"))
      << outcome.err;
  // Nothing else happened: no log, no folders, in any of the places a log could go.
  EXPECT_FALSE(fs::exists(dir / "logs"));
  EXPECT_TRUE(entries(work()).empty());
  EXPECT_TRUE(entries(temp()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UsageErrors,
    ::testing::Values(
        UsageCase{{"--extract-only", "--status-log", "LOG", "stray"},
                  "unrecognized argument: stray"},
        UsageCase{{"--extract-only", "--status-log", "LOG", "--p", "x"},
                  "ambiguous option: --p could match --play, --prepare-dependencies"},
        UsageCase{{"--status-log", "LOG", "--extract-only", "--kit"},
                  "argument --kit: expected one argument"},
        UsageCase{{"--unattended", "--status-log", "LOG", "--disc", "d.iso", "--dsr", "dsr",
                   "--destination", "dest"},
                  "Unattended setup requires both games, destination and cache paths"},
        UsageCase{{"--unatt", "--status-log", "LOG", "--disc", "d.iso", "--dsr", "dsr", "--cache",
                   "cache"},
                  "Unattended setup requires both games, destination and cache paths"},
        UsageCase{{"--prepare-dependencies", "--kit", "kit", "--status-log", "LOG"},
                  "Dependency setup requires --kit and --cache"}));

TEST_F(Cli, ExtractOnlyVerifiesTheKitSilently) {
  write_kit(dir / "kit");
  const fs::path log = dir / "logs/extract.log";
  const Outcome outcome = run_in_work(
      {"--extract-only", "--kit", (dir / "kit").string(), "--status-log", log.string()});
  EXPECT_EQ(outcome.code, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(test::read_file(log), "Verified Kit: " + (dir / "kit").string() + "\n");
}

TEST_F(Cli, ExtractOnlyReportsTheKitPathAsGiven) {
  write_kit(work() / "my kit");
  // The default log goes to TEMP, or without it to the POSIX temporary folder (TMPDIR), never
  // into the folder the program was started in.
  Outcome outcome =
      run_in_work({"--extract-only", "--kit", "my kit", "--unattended", "--play", "x"});
  EXPECT_EQ(outcome.code, 0) << outcome.err;
  EXPECT_EQ(test::read_file(temp() / "Gloamreach-extraction.log"), "Verified Kit: my kit\n");
  const fs::path tmpdir = scratch() / "tmp dir";
  fs::create_directories(tmpdir);
  outcome = run({"--extract-only", "--kit=./my kit"}, work(), scratch(),
                {{"TEMP", std::nullopt}, {"TMPDIR", tmpdir.string()}});
  EXPECT_EQ(outcome.code, 0) << outcome.err;
  EXPECT_EQ(test::read_file(tmpdir / "Gloamreach-extraction.log"), "Verified Kit: ./my kit\n");
  EXPECT_FALSE(fs::exists(work() / "Gloamreach-extraction.log"));
}

// An empty value is the current folder, "." and "x/.." name a folder itself: for the kit,
// the kit cache and the status log alike.
TEST_F(Cli, ExtractOnlyTakesEmptyAndDottedFolders) {
  const fs::path app = dir / "app";
  write_kit(dir / "kit");
  ASSERT_EQ(test::ProgramRun(fs::path(GR_BINARY_DIR) / "gloamreach-kit",
                             {"bundle", (dir / "kit").string(), app.string()},
                             scratch() / "kit.out", scratch() / "kit.err")
                .wait(),
            0)
      << test::read_file(scratch() / "kit.err");
  test::copy_installed_app(app);
  const std::string id12 = sha(dir / "kit" / "kit.json").substr(0, 12);
  struct Case {
    std::string option;  // with its value
    std::string value;
    fs::path cwd;
    fs::path log;  // where the log must be
    std::string text;
  };
  const fs::path cache = dir / "cache";
  const fs::path temp_log = temp() / "Gloamreach-extraction.log";
  const std::string extracted = "Preparing Setup Files\nSetup Files Verified\nVerified Kit: ";
  const std::string kit_option = "--kit=" + (dir / "kit").string();
  const std::vector<Case> cases{
      Case{"--kit", "", dir / "kit", temp_log, "Verified Kit: .\n"},
      Case{"--kit", "kit/x/..", dir.path(), temp_log, "Verified Kit: kit/x/..\n"},
      Case{"--kit-cache", "", cache, temp_log, extracted + (cache / id12).string() + "\n"},
      Case{"--kit-cache", ".", dir / "cache2", temp_log,
           extracted + (dir / "cache2" / id12).string() + "\n"},
      Case{"--kit-cache", "cache3/x/..", dir.path(), temp_log,
           extracted + (dir / "cache3" / id12).string() + "\n"},
      Case{kit_option, "--status-log=", dir / "logs", dir / "logs" / "Gloamreach-extraction.log",
           "Verified Kit: " + (dir / "kit").string() + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option + " [" + c.value + "]");
    fs::create_directories(c.cwd);
    fs::remove(c.log);
    const Outcome outcome = run({"--extract-only", c.option, c.value}, c.cwd, scratch(),
                                {{"TEMP", temp().string()}}, false, app / "gloamreach-setup");
    EXPECT_EQ(outcome.code, 0) << outcome.err;
    EXPECT_EQ(test::read_file(c.log), c.text);
  }
  // The caches hold the kit and its lock, and nothing of the spellings.
  EXPECT_FALSE(fs::exists(dir / "cache3" / "x"));
}

// A path far beyond what the system takes is named in our own sentence, shortened, with the
// system's reason, in every place a user path enters.
TEST_F(Cli, HugePathsGetOurOwnShortSentence) {
  write_kit(dir / "kit");
  const std::string huge = (dir / std::string(100000, 'a')).string();
  const std::string kit = (dir / "kit").string();
  const std::vector<std::vector<std::string>> cases{
      {"--extract-only", "--kit", huge},
      {"--unattended", "--kit", kit, "--disc", huge, "--dsr", "dsr", "--destination", "dest",
       "--cache", "build"},
      {"--unattended", "--kit", kit, "--disc", "d.iso", "--dsr", huge, "--destination", "dest",
       "--cache", "build"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::vector<std::string>& args = cases[i];
    SCOPED_TRACE("case " + std::to_string(i + 1));
    const fs::path log = dir / "huge.log";
    std::vector<std::string> logged = args;
    logged.push_back("--status-log=" + log.string());
    const Outcome outcome = run_in_work(logged);
    EXPECT_EQ(outcome.code, 1);
    const std::string text = test::read_file(log);
    EXPECT_LT(text.size(), 2000u);
    EXPECT_EQ(text.find("filesystem error"), std::string::npos) << text;
    EXPECT_NE(text.find("Error: Cannot resolve "), std::string::npos) << text;
    EXPECT_NE(text.find(": " + (dir / std::string(10, 'a')).string()), std::string::npos) << text;
    EXPECT_TRUE(
        ends_with(text, "\n" + std::make_error_code(std::errc::filename_too_long).message() + "\n"))
        << text;
  }
}

TEST_F(Cli, ExtractOnlyLogsTheDiagnosticOfAnUnlistedFile) {
  write_kit(dir / "kit");
  test::write_file(dir / "kit/desktop.ini", "stray");
  const fs::path log = dir / "extract.log";
  const Outcome outcome = run_in_work(
      {"--extract-only", "--kit", (dir / "kit").string(), "--status-log", log.string()});
  EXPECT_EQ(outcome.code, 1);
  EXPECT_EQ(outcome.out, "");
  // The failure also goes to the error stream, the only thing a failed extract-only prints.
  EXPECT_EQ(outcome.err, "ValidationError: Unlisted files in build kit\n");
  EXPECT_EQ(test::read_file(log), "ValidationError: Unlisted files in build kit\n");
}

TEST_F(Cli, ExistingLogIsEmptiedAndMissingFoldersCreated) {
  write_kit(dir / "kit");
  const fs::path old_log = dir / "old.log";
  test::write_file(old_log, "an earlier run\nwith many lines that are longer than the next\n");
  Outcome outcome = run_in_work(
      {"--extract-only", "--kit", (dir / "kit").string(), "--status-log", old_log.string()});
  EXPECT_EQ(outcome.code, 0) << outcome.err;
  EXPECT_EQ(test::read_file(old_log), "Verified Kit: " + (dir / "kit").string() + "\n");

  const fs::path deep_log = dir / "new/deeper/status.log";
  outcome = run_in_work(
      {"--extract-only", "--kit", (dir / "kit").string(), "--status-log", deep_log.string()});
  EXPECT_EQ(outcome.code, 0) << outcome.err;
  EXPECT_EQ(test::read_file(deep_log), "Verified Kit: " + (dir / "kit").string() + "\n");
}

TEST_F(Cli, LogThatCannotBeCreatedFailsOnTheErrorStream) {
  write_kit(dir / "kit");
  test::write_file(dir / "blocker", "a file where the log's folder should be");
  const fs::path log = dir / "blocker/status.log";
  const Outcome outcome = run_in_work(
      {"--extract-only", "--kit", (dir / "kit").string(), "--status-log", log.string()});
  EXPECT_EQ(outcome.code, 1);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err.rfind("PlatformError: Cannot create the status log folder: " +
                                  (dir / "blocker").string() + "\n",
                              0),
            0u)
      << outcome.err;
}

TEST_F(Cli, PrepareDependenciesRefusesAnOfflineKitAndEchoesTheLog) {
  write_kit(dir / "kit");
  const Outcome outcome = run_in_work({"--prepare-dependencies", "--kit", (dir / "kit").string(),
                                       "--cache", (dir / "build").string()});
  EXPECT_EQ(outcome.code, 1);
  const std::string log = test::read_file(dir / "build/dependency-status.log");
  EXPECT_TRUE(ends_with(log, "ValidationError: Select an online installation kit\n")) << log;
  EXPECT_EQ(outcome.out, log);
  EXPECT_EQ(outcome.err, "ValidationError: Select an online installation kit\n");
}

TEST_F(Cli, WithoutKitTheKitFolderBesideTheProgramIsUsed) {
  // The program as a folder distribution lays it out: the executable with "kit" beside it.
  const fs::path app = dir / "app";
  test::copy_installed_app(app);
  write_kit(app / "kit");
  const test::ProgramRun::Environment env{{"TEMP", temp().string()}};

  Outcome outcome =
      run({"--extract-only"}, work(), scratch(), env, false, app / "gloamreach-setup");
  EXPECT_EQ(outcome.code, 0) << outcome.err;
  EXPECT_EQ(test::read_file(temp() / "Gloamreach-extraction.log"),
            "Verified Kit: " + (app / "kit").string() + "\n");

  // With --cache but without --kit, dependency preparation goes on with that kit.
  outcome = run({"--prepare-dependencies", "--cache", (dir / "build").string()}, work(), scratch(),
                env, false, app / "gloamreach-setup");
  EXPECT_EQ(outcome.code, 1);
  EXPECT_EQ(test::read_file(dir / "build/dependency-status.log"),
            "ValidationError: Select an online installation kit\n");

  // Without that folder either, the program says that it found no kit and where it looked.
  fs::remove_all(app / "kit");
  const std::string none =
      "ValidationError: No build kit was found.\nLooked for the embedded kit: " +
      (app / "bundled-kit.zip").string() +
      "\nLooked for a kit folder beside the program: " + (app / "kit").string() +
      "\nDownload setup again, or choose a kit folder with --kit.\n";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--extract-only"},
        std::vector<std::string>{"--prepare-dependencies", "--cache", (dir / "build").string()}}) {
    SCOPED_TRACE(args.front());
    outcome = run(args, work(), scratch(), env, false, app / "gloamreach-setup");
    EXPECT_EQ(outcome.code, 1);
    EXPECT_EQ(outcome.err, none);
  }
  EXPECT_EQ(test::read_file(temp() / "Gloamreach-extraction.log"), none);
}

TEST_F(Cli, WithoutStandardOutputTheEchoGoesNowhere) {
  write_kit(dir / "kit");
  // The log must not end up on the free descriptor 1 and receive every entry twice.
  const Outcome outcome = run({"--prepare-dependencies", "--kit", (dir / "kit").string(), "--cache",
                               (dir / "build").string()},
                              work(), scratch(), {}, /*without_stdout=*/true);
  EXPECT_EQ(outcome.code, 1);
  EXPECT_EQ(test::read_file(dir / "build/dependency-status.log"),
            "ValidationError: Select an online installation kit\n");
  EXPECT_EQ(outcome.err, "ValidationError: Select an online installation kit\n");
}

// The failure goes to the log, to the echo, and to the error stream as well, with its causes;
// where standard output and error are one file ("2>&1") it is shown once.
TEST_F(Cli, UnattendedFailureGoesToItsLogStandardOutputAndErrorStream) {
  const std::vector<std::string> args{"--unattended",
                                      "--kit",
                                      (dir / "no-kit").string(),
                                      "--disc",
                                      "d.iso",
                                      "--dsr",
                                      "dsr",
                                      "--destination",
                                      "dest",
                                      "--cache",
                                      (dir / "build").string()};
  const Outcome outcome = run_in_work(args);
  EXPECT_EQ(outcome.code, 1);
  const std::string log = test::read_file(dir / "build/setup-status.log");
  EXPECT_EQ(log.rfind("Checking Build Kit\nPlatformError: Cannot read file: ", 0), 0u) << log;
  EXPECT_EQ(outcome.out, log);
  EXPECT_EQ(outcome.err, log.substr(std::string("Checking Build Kit\n").size()));

  const fs::path both = scratch() / "both.txt";
  EXPECT_EQ(test::ProgramRun(PROGRAM, args, both, both, {{"TEMP", temp().string()}}, work()).wait(),
            1);
  EXPECT_EQ(test::read_file(both), test::read_file(dir / "build/setup-status.log"));
}

TEST_F(Cli, PlayFailureIsShownAndEndsWithOne) {
  // Without a display the message goes to the error stream instead of a message box.
  const Outcome outcome =
      run({"--play", (dir / "nothing").string(), "--status-log", (dir / "play.log").string()},
          work(), scratch(),
          {{"TEMP", temp().string()},
           {"DISPLAY", std::nullopt},
           {"WAYLAND_DISPLAY", std::nullopt},
           {"QT_QPA_PLATFORM", std::nullopt}});
  EXPECT_EQ(outcome.code, 1);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err.rfind("Gloamreach: ", 0), 0u) << outcome.err;
  EXPECT_FALSE(fs::exists(dir / "play.log"));
}

// Without TEMP and TMPDIR the extract-only log goes into a folder of the user's own in /tmp,
// made for the user alone: another user's log of the same name can no longer stand in the way.
TEST_F(Cli, ExtractOnlyDefaultLogIsInTheUsersOwnTemporaryFolder) {
  write_kit(work() / "kit");
  const fs::path folder = fs::path("/tmp") / ("gloamreach-" + std::to_string(::getuid()));
  const fs::path log = folder / "Gloamreach-extraction.log";
  const Outcome outcome = run({"--extract-only", "--kit", "kit"}, work(), scratch(),
                              {{"TEMP", std::nullopt}, {"TMPDIR", std::nullopt}});
  EXPECT_EQ(outcome.code, 0) << outcome.err;
  EXPECT_EQ(test::read_file(log), "Verified Kit: kit\n");
  struct stat st {};
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, ::getuid());
  fs::remove(log);
}

// The kit maker's tool packs `kit` as the embedded kit of a copy of the program in `app`.
void bundle(const fs::path& kit, const fs::path& app, const fs::path& scratch) {
  ASSERT_EQ(test::ProgramRun(fs::path(GR_BINARY_DIR) / "gloamreach-kit",
                             {"bundle", kit.string(), app.string()}, scratch / "kit.out",
                             scratch / "kit.err")
                .wait(),
            0)
      << test::read_file(scratch / "kit.err");
  test::copy_installed_app(app);
}

// Installations as players name them: game inputs, a kit of small steps, an embedded copy of it,
// and a home folder of their own.
class CliInstall : public ::testing::Test {
 protected:
  CliInstall() {
    f.write_kit(test::standard_steps(2));
    fs::create_directories(home);
    fs::create_directories(scratch);
  }
  // The unattended mode's arguments with `changes` (option, value) replacing or adding values.
  std::vector<std::string> args(const std::map<std::string, std::string>& changes = {}) const {
    std::map<std::string, std::string> values{{"--kit", test::text_of(f.kit)},
                                              {"--disc", test::text_of(f.disc)},
                                              {"--dsr", test::text_of(f.dsr)},
                                              {"--destination", test::text_of(f.target)},
                                              {"--cache", test::text_of(f.cache)}};
    for (const auto& [option, value] : changes) values[option] = value;
    std::vector<std::string> result{"--unattended"};
    for (const auto& [option, value] : values) {
      if (value == "-") continue;  // left out
      result.push_back(option);
      result.push_back(value);
    }
    return result;
  }
  // Runs `program` with HOME set to `home` and nothing else naming the user's folders.
  Outcome run_as_player(const std::vector<std::string>& arguments, const fs::path& program) {
    return run(arguments, f.dir.path(), scratch,
               {{"HOME", home.string()},
                {"TEMP", (f.dir / "temp").string()},
                {"LOCALAPPDATA", std::nullopt},
                {"XDG_CACHE_HOME", std::nullopt},
                {"XDG_DATA_HOME", std::nullopt}},
               false, program);
  }
  Outcome run_as_player(const std::vector<std::string>& arguments) {
    return run_as_player(arguments, PROGRAM);
  }

  test::InstallFixture f;
  fs::path home = f.dir / "home";
  fs::path scratch = f.dir / "scratch";
};

// A status log never replaces what the run reads or keeps: refused before anything is written,
// naming the log and what it would have replaced, whatever path reaches it.
TEST_F(CliInstall, AStatusLogNeverReplacesAFileOfTheRun) {
  ASSERT_EQ(run_as_player(args()).code, 0);
  const fs::path work = f.work();
  ASSERT_TRUE(fs::exists(work));
  fs::create_symlink(f.disc, f.dir / "disc-link.log");
  const std::string current = test::read_file(f.target / "current.json");
  struct Case {
    fs::path log;
    std::string role;  // the second line: what it is, and where
    fs::path owner;
    std::vector<std::string> mode;  // the mode's arguments, empty for the unattended mode
  };
  const std::vector<Case> cases{
      {f.disc, "Disc image", f.disc, {}},
      {f.dir / "disc-link.log", "Disc image", f.disc, {}},
      {f.dsr / "map/MapStudio/m10_02_00_00.msb", "Game folder", f.dsr, {}},
      {f.kit / "kit.json", "Build kit", f.kit, {}},
      {f.kit / "kit.json", "Build kit", f.kit, {"--extract-only", "--kit", test::text_of(f.kit)}},
      {f.target / "current.json", "Installation folder", f.target, {}},
      {f.target / "new.log", "Installation folder", f.target, {}},
      {f.cache / "installation.json", "Build folder", f.cache / "installation.json", {}},
      {work / "setup-state.json", "Build folder", f.cache / "work", {}},
      {f.cache / "setup.lock",
       "Build folder",
       f.cache / "setup.lock",
       {"--prepare-dependencies", "--kit", test::text_of(f.kit), "--cache",
        test::text_of(f.cache)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log.string());
    const bool existed = fs::exists(c.log);
    const auto size = existed ? fs::file_size(c.log) : 0;
    const auto time = existed ? fs::last_write_time(c.log) : fs::file_time_type();
    std::vector<std::string> arguments = c.mode.empty() ? args() : c.mode;
    arguments.push_back("--status-log=" + c.log.string());
    const Outcome outcome = run_as_player(arguments);
    EXPECT_EQ(outcome.code, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err,
              "ValidationError: The status log cannot replace a file that setup reads or keeps: " +
                  c.log.string() + "\n" + c.role + ": " + c.owner.string() +
                  "\nChoose another file with --status-log.\n");
    EXPECT_EQ(fs::exists(c.log), existed);
    if (existed) {
      EXPECT_EQ(fs::file_size(c.log), size);
      EXPECT_EQ(fs::last_write_time(c.log), time);
    }
  }
  EXPECT_EQ(test::read_file(f.target / "current.json"), current);
  // A log of its own beside the build folder's files is fine.
  EXPECT_EQ(run_as_player([&] {
              std::vector<std::string> a = args();
              a.push_back("--status-log=" + (f.cache / "my run.log").string());
              return a;
            }())
                .code,
            0);
  EXPECT_EQ(test::read_file(f.cache / "my run.log").find("Installation Verified"),
            std::string("Checking Build Kit\nChecking Game Files\n").size());
}

// A folder that the run refuses is named, and gets no status log: the unattended mode's default
// log would go into the build folder.
TEST_F(CliInstall, RefusedFoldersAreNamedAndGetNoStatusLog) {
  fs::create_directories(f.dir / "full");
  test::write_file(f.dir / "full" / "notes.txt", "the player's own");
  struct Case {
    const char* name;
    std::map<std::string, std::string> changes;
    fs::path refused;  // the folder that must get no log
    std::string message;
  };
  const std::string separate = "Installation and source/tool/cache folders must be separate";
  const std::vector<Case> cases{
      {"build folder with files",
       {{"--cache", (f.dir / "full").string()}},
       f.dir / "full",
       "Choose an empty folder or an existing Gloamreach installation\nFolder: " +
           (f.dir / "full").string()},
      {"build folder in the game folder",
       {{"--cache", (f.dsr / "build").string()}},
       f.dsr / "build",
       separate + "\nFolder: " + (f.dsr / "build").string() +
           "\nIt lies inside: " + f.dsr.string()},
      {"build folder around the kit",
       {{"--cache", f.dir.path().string()}},
       f.dir.path(),
       separate + "\nFolder: " + f.dir.path().string() + "\nIt contains: " + f.disc.string()},
      {"build folder at the root",
       {{"--cache", "/"}},
       "/",
       "Choose a dedicated Gloamreach folder\nFolder: /"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A log left there by something else (at "/" say) must stay as it is.
    const fs::path log = c.refused / "setup-status.log";
    const bool existed = fs::exists(log);
    const auto time = existed ? fs::last_write_time(log) : fs::file_time_type();
    const Outcome outcome = run_as_player(args(c.changes));
    EXPECT_EQ(outcome.code, 1);
    EXPECT_EQ(outcome.err, "ValidationError: " + c.message + "\n");
    EXPECT_EQ(fs::exists(log), existed);
    if (existed) {
      EXPECT_EQ(fs::last_write_time(log), time);
    }
  }
  EXPECT_FALSE(fs::exists(f.dsr / "build"));
}

// A kit cache at a drive root is refused naming the folder, which safe's sentence cannot.
TEST_F(CliInstall, AKitCacheAtTheRootIsNamed) {
  const fs::path app = f.dir / "app";
  fs::create_directories(app);
  bundle(f.kit, app, scratch);
  const Outcome outcome =
      run_as_player({"--extract-only", "--kit-cache", "/"}, app / "gloamreach-setup");
  EXPECT_EQ(outcome.code, 1);
  const std::string refusal =
      "ValidationError: Unsafe package path: \nThe kit cache cannot be the root of a drive: /\n";
  EXPECT_EQ(outcome.err, refusal);
  EXPECT_EQ(test::read_file(f.dir / "temp/Gloamreach-extraction.log"), refusal);
}

// A linked home folder, or "/home" as a link, is the player's system: the default kit cache,
// the default installation folder and folders the player names below it all work. Links inside
// a kit, a cached kit, a release or a work folder are still refused.
TEST_F(CliInstall, ALinkedHomeFolderWorks) {
  // As where "/home" links to "/var/home".
  const fs::path real = f.dir / "var home" / "me";
  fs::create_directories(real);
  if (!test::make_directory_link(f.dir / "var home", f.dir / "linked"))
    GTEST_SKIP() << "no symbolic links here";
  home = f.dir / "linked" / "me";
  const fs::path app = f.dir / "app {ü}";
  fs::create_directories(app);
  bundle(f.kit, app, scratch);
  const fs::path program = app / "gloamreach-setup";
  const std::string id12 = sha(f.kit / "kit.json").substr(0, 12);
  const fs::path cached = real / ".cache/Gloamreach/kit" / id12;

  // The default kit cache below the linked home.
  Outcome outcome = run_as_player({"--extract-only"}, program);
  ASSERT_EQ(outcome.code, 0) << outcome.err;
  EXPECT_EQ(test::read_file(f.dir / "temp/Gloamreach-extraction.log"),
            "Preparing Setup Files\nSetup Files Verified\nVerified Kit: " + cached.string() + "\n");
  // A home folder that is itself a link works as well.
  ASSERT_TRUE(test::make_directory_link(real, f.dir / "me"));
  home = f.dir / "me";
  outcome = run_as_player({"--extract-only"}, program);
  EXPECT_EQ(outcome.code, 0) << outcome.err;
  EXPECT_EQ(test::read_file(f.dir / "temp/Gloamreach-extraction.log"),
            "Setup Files Verified\nVerified Kit: " + cached.string() + "\n");
  home = f.dir / "linked" / "me";

  // The window's default installation folder and a build folder the player names, both below
  // the linked home; then play through the linked name.
  const fs::path target = home / ".local/share/Programs/Gloamreach";
  const fs::path build = home / "GR Build {1}";
  const auto install = [&] {
    return run_as_player(
        args({{"--kit", "-"}, {"--destination", target.string()}, {"--cache", build.string()}}),
        program);
  };
  outcome = install();
  ASSERT_EQ(outcome.code, 0) << outcome.err << outcome.out;
  EXPECT_TRUE(ends_with(outcome.out, "\nInstallation Complete\n")) << outcome.out;
  EXPECT_TRUE(fs::exists(real / ".local/share/Programs/Gloamreach/current.json"));

  // Installing into the home folder itself meets the hidden kit cache, which is named.
  outcome = run_as_player(args({{"--kit", "-"}, {"--destination", home.string()}}), program);
  EXPECT_EQ(outcome.code, 1);
  EXPECT_EQ(outcome.err,
            "ValidationError: Installation and source/tool/cache folders must be separate\n"
            "Folder: " +
                real.string() + "\nIt contains: " + cached.string() + "\n");

  // A link inside the cached kit: the copy is set aside and unpacked again.
  fs::create_directory_symlink(real, cached / "tools/linked");
  outcome = run_as_player({"--extract-only"}, program);
  EXPECT_EQ(outcome.code, 0) << outcome.err;
  EXPECT_FALSE(fs::exists(cached / "tools/linked"));
  bool set_aside = false;
  for (const auto& entry : fs::directory_iterator(cached.parent_path()))
    set_aside = set_aside || entry.path().filename().string().rfind(id12 + ".damaged-", 0) == 0;
  EXPECT_TRUE(set_aside);

  // A link inside a kit the player names below the linked home.
  fs::copy(f.kit, real / "my kit", fs::copy_options::recursive);
  fs::create_directory_symlink(real, real / "my kit/tools/linked");
  outcome = run_as_player({"--extract-only", "--kit", (home / "my kit").string(),
                           "--status-log=" + (f.dir / "k.log").string()});
  EXPECT_EQ(outcome.code, 1);
  EXPECT_EQ(outcome.err, "ValidationError: Linked folders are not supported: " +
                             (real / "my kit/tools/linked").string() + "\n");

  // A link inside the current release: it no longer verifies, and a new release is published.
  const std::string first_release = Json::parse(
      test::read_file(real / ".local/share/Programs/Gloamreach/current.json"))["release"];
  const fs::path release = real / ".local/share/Programs/Gloamreach" / first_release;
  fs::rename(release / "engine", f.dir / "moved engine");
  fs::create_directory_symlink(f.dir / "moved engine", release / "engine");
  outcome = install();
  EXPECT_EQ(outcome.code, 0) << outcome.err;
  EXPECT_TRUE(ends_with(outcome.out, "\nInstallation Complete\n")) << outcome.out;
  EXPECT_NE(Json::parse(
                test::read_file(real / ".local/share/Programs/Gloamreach/current.json"))["release"],
            first_release);

  // A link inside the work folder: refused when the run records the step's outputs again.
  fs::path work;
  for (const auto& entry : fs::directory_iterator(real / "GR Build {1}/work")) work = entry.path();
  ASSERT_FALSE(work.empty());
  fs::rename(work / "out", f.dir / "moved out");
  fs::create_directory_symlink(f.dir / "moved out", work / "out");
  fs::remove_all(real / ".local/share/Programs/Gloamreach/releases");  // no release holds
  outcome = install();
  EXPECT_EQ(outcome.code, 1);
  EXPECT_NE(outcome.err.find("Linked folders are not supported: " + (work / "out").string()),
            std::string::npos)
      << outcome.err;
}

}  // namespace
}  // namespace gr
