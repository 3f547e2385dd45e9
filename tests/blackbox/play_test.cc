// The launcher as the play batch file runs it: gloamreach-setup --play <installation>.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/failures.h"
#include "core/documents.h"
#include "core/install/release.h"
#include "core/verify.h"
#include "support/play_fixture.h"
#include "support/temp_dir.h"

extern char** environ;

namespace gr {
namespace {

namespace fs = std::filesystem;

using test::PROGRAM;

// Starts the program with this process's environment, less every way to reach a display,
// plus `extra`; standard error goes to `errors`, standard input comes from `input` if given.
pid_t start(const std::vector<std::string>& arguments,
            const std::map<std::string, std::string>& extra, const fs::path& errors,
            const fs::path& input = {}, const fs::path& program = PROGRAM) {
  // A map holds each name once, so a value from `extra` replaces the inherited one instead of
  // standing beside it.
  std::map<std::string, std::string> env;
  for (char** entry = environ; *entry; ++entry) {
    std::string text = *entry;
    std::size_t equals = text.find('=');
    // Split at the first equals sign only, so a value may hold more of them: "A=b=c" gives the
    // name A and the value "b=c".
    if (equals != std::string::npos) env[text.substr(0, equals)] = text.substr(equals + 1);
  }
  // Erased before `extra` is applied, so a test could still set one of these on purpose.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.erase(name);
  for (const auto& [name, value] : extra) env[name] = value;

  // The pointer arrays point into these strings. Each text vector must be complete before its
  // pointers are taken, as growth could move the strings, and must live until posix_spawn returns.
  std::vector<std::string> env_texts;
  for (const auto& [name, value] : env) env_texts.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& text : env_texts) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_texts = {program.string()};
  argv_texts.insert(argv_texts.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& text : argv_texts) argv.push_back(text.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // File actions take effect in the child only, so the test keeps its own standard error.
  // Truncation lets several starts in one test share an error file, each finding it empty.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!input.empty())
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input.c_str(), O_RDONLY, 0);
  pid_t pid = 0;
  // posix_spawn takes the path as given, without a PATH search, and returns the error number; pid
  // is meaningful only when that is 0.
  int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + program.string());
  return pid;
}

// Blocks until the process ends and reaps it, so it may be called once per pid. A signal is
// reported as 128 plus its number, as shells do: a segmentation fault (11) gives 139 and cannot
// pass for the launcher's own failure code 1.
int wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Dropping the fixture's PATH leaves the one start copies from this process.
std::map<std::string, std::string> engine_controls(const test::PlayFixture& play) {
  std::map<std::string, std::string> env = play.environment();
  env.erase("PATH");
  return env;
}

TEST(Play, ExitsWithTheEnginesExitCode) {
  test::TempDir dir;
  test::PlayFixture play(dir.path());
  auto env = engine_controls(play);
  // Differs from the 1 that the launcher returns for its own failures, so it can only pass as the
  // engine's code.
  env["FAKE_ENGINE_EXIT"] = "3";
  env["FAKE_ENGINE_READ"] = "1";
  test::write_file(dir / "input.txt", "typed by the player\n");
  // As the play batch file passes the folder: followed by a separator and a dot.
  EXPECT_EQ(wait_for(start({"--play", play.root.string() + "/."}, env, dir / "errors.txt",
                           dir / "input.txt")),
            3);
  // The engine's error output belongs in stderr.log, checked below, and an engine's nonzero exit
  // adds no launcher message.
  EXPECT_EQ(test::read_file(dir / "errors.txt"), "");
  // The engine reads the launcher's own standard input.
  EXPECT_EQ(test::read_file(play.record.string() + ".stdin"), "typed by the player");
  ASSERT_EQ(play.log_folders().size(), 1u);
  EXPECT_EQ(test::read_file(play.log_folders()[0] / "stderr.log"), "err \n");
}

// The engine's arguments with the log folder, which each start makes anew, cut to its parent.
std::vector<std::string> without_log_folder(std::vector<std::string> arguments) {
  // Testing i + 1 against the size keeps the access to the next element in range, also for an
  // empty list or a trailing --log-dir.
  for (std::size_t i = 0; i + 1 < arguments.size(); ++i)
    if (arguments[i] == "--log-dir") arguments[i + 1] = fs::path(arguments[i + 1]).parent_path();
  return arguments;
}

TEST(Play, ThePlayScriptStartsTheEngineAsTheBatchFileWould) {
  test::TempDir dir;
  test::PlayFixture play(dir.path());
  install_launcher(play.root, PROGRAM);
  // The launcher copy lies in a folder named by the first 12 characters of the program's hash.
  const std::string folder = sha(PROGRAM).substr(0, 12);

  // What the batch file runs: the launcher copy, --play and the folder followed by "\.".
  ASSERT_EQ(
      wait_for(start({"--play", play.root.string() + "/."}, engine_controls(play),
                     dir / "errors.txt", {}, play.root / "launchers" / folder / "Gloamreach.exe")),
      0);
  const std::vector<std::string> batch = without_log_folder(play.recorded_arguments());
  // Otherwise the comparison below could pass on the arguments left by the first start.
  fs::remove(play.record.string() + ".args");

  auto env = engine_controls(play);
  env["FAKE_ENGINE_EXIT"] = "4";
  EXPECT_EQ(wait_for(start({}, env, dir / "errors.txt", {}, play.root / "play-gloamreach.sh")), 4);
  EXPECT_EQ(test::read_file(dir / "errors.txt"), "");
  EXPECT_EQ(without_log_folder(play.recorded_arguments()), batch);
}

TEST(Play, AFailureToStartIsReportedOnStandardErrorWithoutADisplay) {
  test::TempDir dir;
  test::PlayFixture play(dir.path());
  fs::remove(play.root / "current.json");
  // A removed record, and a mistyped folder, which is not created.
  for (const fs::path& folder : {play.root, dir / "Gloamreach Instal"}) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(
        wait_for(start({"--play", folder.string()}, engine_controls(play), dir / "errors.txt")), 1);
    EXPECT_EQ(test::read_file(dir / "errors.txt"),
              "Gloamreach: This folder holds no Gloamreach installation: " + folder.string() +
                  "\nName the folder that setup installed Gloamreach into, or run setup to "
                  "install it.\n");
  }
  EXPECT_FALSE(fs::exists(dir / "Gloamreach Instal"));
}

// Hostile documents in the installation stop the launcher with our message, without a crash
// and without rewriting the document.
struct HostilePlayDocument {
  const char* name;
  const char* document;  // below the installation folder
  std::string text;
  // The second line of the expected message; the first names the document.
  const char* description;
};

// GoogleTest finds this through argument-dependent lookup and shows the case's name instead of the
// object's raw bytes.
void PrintTo(const HostilePlayDocument& c, std::ostream* os) {
  *os << c.name;
}

// A depth of 2 gives {"a": {"a": 1}}, and 0 gives a bare 1. Built in a loop, so a large depth
// costs no stack here.
std::string nested_objects(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += "{\"a\": ";
  text += "1";
  text.append(depth, '}');
  return text;
}

class PlayRefuses : public ::testing::TestWithParam<HostilePlayDocument> {};

TEST_P(PlayRefuses, AHostileDocument) {
  test::TempDir dir;
  test::PlayFixture play(dir.path());
  const fs::path document = play.root / GetParam().document;
  test::write_file(document, GetParam().text);
  EXPECT_EQ(
      wait_for(start({"--play", play.root.string()}, engine_controls(play), dir / "errors.txt")),
      1);
  EXPECT_EQ(test::read_file(dir / "errors.txt"),
            "Gloamreach: Invalid JSON document: " + document.string() + "\n" +
                GetParam().description + "\n");
  // Compared as text, so even a mere reformatting by the launcher would fail.
  EXPECT_EQ(test::read_file(document), GetParam().text);
  EXPECT_TRUE(play.log_folders().empty());  // the engine never started
}

INSTANTIATE_TEST_SUITE_P(
    Documents, PlayRefuses,
    ::testing::Values(
        HostilePlayDocument{"DeepSettings", "profile/config.json", nested_objects(20000),
                            "The document is nested too deeply (more than 512 levels)."},
        HostilePlayDocument{"DeepCurrentRecord", "current.json",
                            "{\"a\": " + std::string(40000, '[') + std::string(40000, ']') +
                                ", \"release\": \"x\"}",
                            "The document is nested too deeply (more than 512 levels)."},
        HostilePlayDocument{"NumberOverflowInCurrentRecord", "current.json",
                            "{\"release\": \"x\", \"a\": 1e999999}",
                            "The number 1e999999 is out of range."}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The deepest settings a document may hold are kept and written back in bounded size.
TEST(Play, DeepestAllowedSettingsAreKept) {
  test::TempDir dir;
  test::PlayFixture play(dir.path());
  const fs::path config = play.root / "profile" / "config.json";
  // Exactly at the limit, the counterpart of the too deep documents refused above.
  test::write_file(config, nested_objects(MAX_DEPTH));
  EXPECT_EQ(
      wait_for(start({"--play", play.root.string()}, engine_controls(play), dir / "errors.txt")),
      0);
  const Json settings = read(config);
  EXPECT_EQ(nesting_depth(settings), MAX_DEPTH);
  // Two spaces per level on each of the two lines per level, at most.
  EXPECT_LT(fs::file_size(config), 4 * MAX_DEPTH * MAX_DEPTH);
}

TEST(Play, ASecondLauncherFailsWhileTheGameRuns) {
  test::TempDir dir;
  test::PlayFixture play(dir.path());
  auto holding = engine_controls(play);
  holding["FAKE_ENGINE_HOLD"] = (dir / "hold").string();
  holding["FAKE_ENGINE_EXIT"] = "5";
  pid_t first = start({"--play", play.root.string()}, holding, dir / "first.txt");
  // Lets the engine go and reaps the launcher if the test leaves early. Being declared after
  // `dir`, it is destroyed first, while the folder for the release file still exists. A pid of 0
  // means the test has taken over the reaping.
  struct Release {
    fs::path file;
    pid_t pid;
    ~Release() {
      if (pid == 0) return;
      test::write_file(file, "");
      waitpid(pid, nullptr, 0);
    }
  } release{dir / "hold.release", first};
  // The second launcher may start only once the engine runs; before that, either of the two could
  // get the lock.
  test::wait_for_engine_file(dir / "hold.started");

  EXPECT_EQ(
      wait_for(start({"--play", play.root.string()}, engine_controls(play), dir / "second.txt")),
      1);
  EXPECT_EQ(test::read_file(dir / "second.txt"),
            "Gloamreach: Another setup or game session is using this folder\n");

  test::write_file(release.file, "");
  // Cleared before wait_for, so the destructor does not wait for a pid that is already reaped.
  release.pid = 0;
  EXPECT_EQ(wait_for(first), 5);
}

TEST(Play, TwentyLaunchersAtOnceStartOneGame) {
  test::TempDir dir;
  test::PlayFixture play(dir.path());
  auto holding = engine_controls(play);
  // All launchers get the same settings, since nobody can tell beforehand which one will play.
  holding["FAKE_ENGINE_HOLD"] = (dir / "hold").string();
  holding["FAKE_ENGINE_EXIT"] = "5";
  constexpr int RUNS = 20;
  std::vector<pid_t> pids;
  for (int i = 0; i < RUNS; ++i)
    pids.push_back(start({"--play", play.root.string()}, holding,
                         dir / ("errors-" + std::to_string(i) + ".txt")));
  // Whatever happens below, the game that started is let go and every launcher is reaped.
  struct Release {
    fs::path file;
    // A reference, so the destructor sees which entries the test has set to 0 after reaping them.
    std::vector<pid_t>& pids;
    ~Release() {
      test::write_file(file, "");
      for (pid_t pid : pids)
        if (pid != 0) waitpid(pid, nullptr, 0);
    }
  } release{dir / "hold.release", pids};
  test::wait_for_engine_file(dir / "hold.started");

  // Every launcher but the one that plays ends at once with the lock message.
  int refused = 0;
  // Polls the launchers in turn, as the one that plays may be at any index. The index wraps from
  // 19 to 0, so the loop ends only when 19 have been refused.
  for (std::size_t i = 0; i < RUNS && refused < RUNS - 1; i = (i + 1) % RUNS) {
    int status = 0;
    // With WNOHANG, waitpid returns 0 for a launcher that still runs, which is then tried again on
    // the next round.
    if (pids[i] == 0 || waitpid(pids[i], &status, WNOHANG) != pids[i]) continue;
    pids[i] = 0;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(test::read_file(dir / ("errors-" + std::to_string(i) + ".txt")),
              "Gloamreach: Another setup or game session is using this folder\n");
    ++refused;
  }
  test::write_file(release.file, "");
  // Nineteen entries are 0 by now, so this waits for the one launcher left, whose code 5 comes
  // from the engine.
  for (pid_t& pid : pids) {
    if (pid == 0) continue;
    EXPECT_EQ(wait_for(pid), 5);
    pid = 0;
  }
  // A refused launcher must not leave a log folder either.
  EXPECT_EQ(play.log_folders().size(), 1u);
}

}  // namespace
}  // namespace gr
