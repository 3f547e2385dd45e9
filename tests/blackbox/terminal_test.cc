// The unattended mode watched at a terminal: the built program runs on a pseudo-terminal, and
// what it wrote is replayed as a terminal would show it.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "blackbox/program_run.h"
#include "support/install_fixture.h"
#include "support/messages.h"
#include "support/temp_dir.h"

namespace gr {
namespace {

namespace fs = std::filesystem;
using test::InstallFixture;
using test::StepScript;
using test::text_of;

using test::output_lines;
using test::PROGRAM;

struct TerminalRun {
  int code = -1;
  std::string bytes;  // everything written to the terminal
};

// Runs `program` with its standard output on a new pseudo-terminal, output as written (no
// translation of line ends), standard input and error on the null device.
TerminalRun run_on_terminal(const fs::path& program, const std::vector<std::string>& args) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
    throw std::runtime_error("no pseudo-terminal");
  const std::string secondary = ptsname(master);
  std::vector<std::string> texts{program.string()};
  texts.insert(texts.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    setsid();
    const int terminal = open(secondary.c_str(), O_RDWR);
    const int null = open("/dev/null", O_RDWR);
    if (terminal < 0 || null < 0) _exit(126);
    termios mode{};
    tcgetattr(terminal, &mode);
    mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tcsetattr(terminal, TCSANOW, &mode);
    dup2(null, STDIN_FILENO);
    dup2(terminal, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    close(master);
    execv(argv[0], argv.data());
    _exit(127);
  }
  TerminalRun run;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n > 0) {
      run.bytes.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO: every holder of the terminal has closed it
    }
  }
  close(master);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  return run;
}

// The lines a terminal shows after `bytes`: a carriage return goes back to the line's start
// and later characters overwrite earlier ones; blanks at the ends of lines are not seen.
std::vector<std::string> screen(const std::string& bytes) {
  std::vector<std::string> lines{""};
  std::size_t column = 0;
  for (char c : bytes) {
    if (c == '\n') {
      lines.emplace_back();
      column = 0;
    } else if (c == '\r') {
      column = 0;
    } else {
      std::string& line = lines.back();
      if (column < line.size())
        line[column] = c;
      else
        line += c;
      ++column;
    }
  }
  for (std::string& line : lines) line.erase(line.find_last_not_of(' ') + 1);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

class Terminal : public ::testing::Test {
 protected:
  Terminal() {
    // While `broken` exists, the second step writes a few lines and fails.
    std::vector<StepScript> steps = test::standard_steps(3);
    steps[1].body = "if [ -e '" + text_of(broken) +
                    "' ]; then\n"
                    "  i=1; while [ $i -le 30 ]; do echo \"tool line $i\"; i=$((i+1)); done\n"
                    "  exit 3\nfi\n" +
                    steps[1].body;
    f.write_kit(steps);
    test::write_file(broken, "");
  }

  std::vector<std::string> args() const {
    return {"--unattended", "--kit",         text_of(f.kit),    "--disc",  text_of(f.disc), "--dsr",
            text_of(f.dsr), "--destination", text_of(f.target), "--cache", text_of(f.cache)};
  }
  std::string status_log() const { return test::read_file(f.cache / "setup-status.log"); }

  // The status log's lines with `inserted` put after the first line equal to `after`.
  static std::vector<std::string> with_lines_after(std::vector<std::string> log,
                                                   const std::string& after,
                                                   const std::vector<std::string>& inserted) {
    auto at = std::find(log.begin(), log.end(), after);
    EXPECT_NE(at, log.end()) << after;
    if (at != log.end()) log.insert(at + 1, inserted.begin(), inserted.end());
    return log;
  }

  InstallFixture f;
  const fs::path broken = f.dir / "broken";
};

TEST_F(Terminal, ShowsTheClockSkippedStepsAndAFailedToolsLastLines) {
  const TerminalRun failed = run_on_terminal(PROGRAM, args());
  ASSERT_EQ(failed.code, 1) << failed.bytes;
  const std::string first_log = status_log();
  const std::vector<std::string> log = output_lines(first_log);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "CommandFailed: Conversion failed (code 3). See " +
                            text_of(f.work() / "setup-logs" / "step2.log"));
  // The clock is drawn in place below a status text.
  EXPECT_NE(failed.bytes.find("\r  Elapsed 0:00:0"), std::string::npos) << failed.bytes;
  // Before the diagnostic text: the last twenty lines of the failed tool's log.
  std::vector<std::string> tail{"  Last lines of " +
                                text_of(f.work() / "setup-logs" / "step2.log") + ":"};
  for (int i = 11; i <= 30; ++i) tail.push_back("    tool line " + std::to_string(i));
  std::vector<std::string> shown = log;
  shown.insert(shown.end() - 1, tail.begin(), tail.end());
  EXPECT_EQ(screen(failed.bytes), shown);

  // Without a terminal the same run shows and logs only the status texts, although step 1 is
  // skipped now.
  const fs::path out = f.dir / "stdout.txt";
  ASSERT_EQ(test::ProgramRun(PROGRAM, args(), out).wait(), 1);
  EXPECT_EQ(status_log(), first_log);
  EXPECT_EQ(test::read_file(out), first_log);

  // At a terminal the skipped step says so; the log is unchanged.
  const TerminalRun skipped = run_on_terminal(PROGRAM, args());
  ASSERT_EQ(skipped.code, 1);
  EXPECT_EQ(status_log(), first_log);
  EXPECT_EQ(screen(skipped.bytes), with_lines_after(shown, "Worlds: Step 1 (1/3)",
                                                    {"  Skipped: its outputs still verify"}));

  fs::remove(broken);
  const TerminalRun done = run_on_terminal(PROGRAM, args());
  ASSERT_EQ(done.code, 0) << done.bytes;
  const std::vector<std::string> done_log = output_lines(status_log());
  EXPECT_EQ(done_log.back(), "Installation Complete");
  EXPECT_EQ(status_log().find("Skipped"), std::string::npos);
  // After the last status text: how to start the game, at the terminal only.
  std::vector<std::string> done_screen =
      with_lines_after(done_log, "Worlds: Step 1 (1/3)", {"  Skipped: its outputs still verify"});
  done_screen.push_back("  To play, run: " + text_of(f.target / "play-gloamreach.sh"));
  EXPECT_EQ(screen(done.bytes), done_screen);
}

// The play command is one the shell takes as it is shown, whatever the installation's name.
TEST_F(Terminal, ThePlayCommandSurvivesTheShell) {
  fs::remove(broken);
  for (const std::string name : {"Glo'am reach {USA} $HOME \xC3\xBC", "plain"}) {
    SCOPED_TRACE(name);
    std::vector<std::string> a = args();
    const fs::path target = f.dir / name;
    a[8] = text_of(target);  // --destination's value
    const TerminalRun run = run_on_terminal(PROGRAM, a);
    ASSERT_EQ(run.code, 0) << run.bytes;
    EXPECT_EQ(output_lines(status_log()).back(), "Installation Complete");
    const std::vector<std::string> shown = screen(run.bytes);
    const std::string prefix = "  To play, run: ";
    ASSERT_EQ(shown.back().rfind(prefix, 0), 0u) << shown.back();
    const std::string command = shown.back().substr(prefix.size());
    const fs::path out = f.dir / "words.txt";
    ASSERT_EQ(test::ProgramRun("/bin/sh", {"-c", "printf '%s|' " + command}, out).wait(), 0);
    EXPECT_EQ(test::read_file(out), text_of(target / "play-gloamreach.sh") + "|");
    EXPECT_TRUE(fs::exists(target / "play-gloamreach.sh"));
  }
}

}  // namespace
}  // namespace gr
