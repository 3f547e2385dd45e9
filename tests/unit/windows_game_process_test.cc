// The engine start on Windows, with the system's command interpreter standing in for the engine.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/failures.h"
#include "platform/child_process.h"
#include "platform/game_process.h"
#include "support/temp_dir.h"

namespace gr::platform {
namespace {

namespace fs = std::filesystem;

// Runs the system's command interpreter through run_game with "/c" and a one-line command, then
// checks the returned exit code and the two log files. start_in fills a complete GameStart from a
// fresh temporary folder, so a test changes only the part it is about.
std::string command_interpreter() {
  const char* comspec = std::getenv("ComSpec");
  return comspec ? comspec : "C:\\Windows\\System32\\cmd.exe";
}

GameStart start_in(const test::TempDir& dir, const std::string& command) {
  GameStart start;
  start.arguments = {command_interpreter(), "/c", command};
  start.working_folder = dir.path();
  start.environment = environment();
  start.environment["GAME_TEST_VALUE"] = "from the launcher";
  start.output_log = dir / "stdout.log";
  start.error_log = dir / "stderr.log";
  return start;
}

TEST(WindowsGameProcess, ReturnsTheExitCodeBitForBit) {
  test::TempDir dir;
  EXPECT_EQ(run_game(start_in(dir, "exit 3")), 3);
  // 0x80190193 as the signed number that the interpreter takes.
  EXPECT_EQ(static_cast<unsigned>(run_game(start_in(dir, "exit -2145844845"))), 0x80190193u);
}

TEST(WindowsGameProcess, StreamsGoToTheLogsAndTheEnvironmentArrives) {
  test::TempDir dir;
  test::write_file(dir / "stdout.log", "an earlier, longer run's output");
  // No space stands before the first "&", because echo would print it. The space before "1>&2" is
  // printed, hence "problem " with a trailing space below. The text already in stdout.log is
  // longer than the new output, so a log that was not emptied would show its tail.
  ASSERT_EQ(run_game(start_in(dir, "echo %GAME_TEST_VALUE%& echo problem 1>&2")), 0);
  EXPECT_EQ(test::read_file(dir / "stdout.log"), "from the launcher\r\n");
  EXPECT_EQ(test::read_file(dir / "stderr.log"), "problem \r\n");
}

TEST(WindowsGameProcess, AProgramThatCannotStartIsAPlatformError) {
  test::TempDir dir;
  GameStart start = start_in(dir, "exit 0");
  // Only the program is replaced. Both logs must still exist and be empty afterwards.
  start.arguments[0] = (dir / "missing.exe").string();
  EXPECT_THROW(run_game(start), PlatformError);
  EXPECT_EQ(test::read_file(dir / "stdout.log"), "");
  EXPECT_EQ(test::read_file(dir / "stderr.log"), "");
}

}  // namespace
}  // namespace gr::platform

#endif  // _WIN32
