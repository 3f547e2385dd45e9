// Runs the built gloamreach-setup as a user would: real folders, real kits, real exit codes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "blackbox/program_run.h"
#include "core/verify.h"
#include "support/kit_fixture.h"
#include "support/temp_dir.h"

namespace gr {
namespace {

namespace fs = std::filesystem;

const fs::path PROGRAM = fs::path(GR_BINARY_DIR) / "gloamreach-setup";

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
  fs::copy_file(PROGRAM, app / "gloamreach-setup");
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
  EXPECT_EQ(outcome.err, "");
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
  EXPECT_EQ(outcome.err, "");
}

TEST_F(Cli, WithoutKitTheKitFolderBesideTheProgramIsUsed) {
  // The program as a folder distribution lays it out: the executable with "kit" beside it.
  const fs::path app = dir / "app";
  fs::create_directories(app);
  fs::copy_file(PROGRAM, app / "gloamreach-setup");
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
  EXPECT_EQ(outcome.err, "");
}

TEST_F(Cli, UnattendedFailureGoesToItsLogAndStandardOutput) {
  const Outcome outcome =
      run_in_work({"--unattended", "--kit", (dir / "no-kit").string(), "--disc", "d.iso", "--dsr",
                   "dsr", "--destination", "dest", "--cache", (dir / "build").string()});
  EXPECT_EQ(outcome.code, 1);
  const std::string log = test::read_file(dir / "build/setup-status.log");
  EXPECT_FALSE(log.empty());
  EXPECT_EQ(outcome.out, log);
  EXPECT_EQ(outcome.err, "");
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

}  // namespace
}  // namespace gr
