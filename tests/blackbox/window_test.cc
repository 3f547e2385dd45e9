// The setup window of the built program on a virtual X display with a real window manager,
// driven from outside as a player's desktop would drive it.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "blackbox/program_run.h"
#include "support/install_fixture.h"
#include "support/messages.h"
#include "support/temp_dir.h"

namespace gr {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::text_of;

using test::PROGRAM;

// An X display of its own (Xvfb) with a small window manager (openbox) on it, and the tools
// that act as the desktop: wmctrl and xdotool.
class VirtualDesktop {
 public:
  VirtualDesktop(const fs::path& dir, const std::string& screen) : dir_(dir) {
    fs::create_directories(dir_);
    server_ = std::make_unique<test::ProgramRun>(
        "/usr/bin/Xvfb",
        std::vector<std::string>{"-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp"},
        dir_ / "xvfb.out", dir_ / "xvfb.err");
    const bool started = test::eventually([&] {
      if (!fs::exists(dir_ / "xvfb.out")) return false;  // not opened by Xvfb's start yet
      const std::string number = test::read_file(dir_ / "xvfb.out");
      if (number.empty() || number.back() != '\n') return false;
      display_ = ":" + number.substr(0, number.size() - 1);
      return true;
    });
    if (!started)
      throw std::runtime_error("Xvfb did not start: " + test::read_file(dir_ / "xvfb.err"));
    manager_ = std::make_unique<test::ProgramRun>("/usr/bin/openbox", std::vector<std::string>{},
                                                  dir_ / "openbox.out", dir_ / "openbox.err",
                                                  environment());
    if (!test::eventually([&] { return tool("/usr/bin/wmctrl", {"-m"}) == 0; }))
      throw std::runtime_error("openbox did not start: " + test::read_file(dir_ / "openbox.err"));
  }

  // What a program on this display gets: the display, and no other way to a screen.
  test::ProgramRun::Environment environment() const {
    return {{"DISPLAY", display_},
            {"WAYLAND_DISPLAY", std::nullopt},
            {"QT_QPA_PLATFORM", std::nullopt},
            {"HOME", text_of(dir_)}};
  }

  // Runs a desktop tool to its end; its standard output is in `output` afterwards.
  int tool(const fs::path& program, const std::vector<std::string>& args) {
    test::ProgramRun run(program, args, dir_ / "tool.out", dir_ / "tool.err", environment());
    const int code = run.wait();
    output = test::read_file(dir_ / "tool.out");
    return code;
  }

  // The id of the window with exactly this title, or empty text.
  std::string window(const std::string& title) {
    if (tool("/usr/bin/xdotool", {"search", "--onlyvisible", "--name", "^" + title + "$"}) != 0)
      return "";
    return output.substr(0, output.find('\n'));
  }

  // Clicks a point given from the bottom-right corner of a window's client area.
  void click_from_bottom_right(const std::string& window, int dx, int dy) {
    ASSERT_EQ(tool("/usr/bin/xdotool", {"getwindowgeometry", "--shell", window}), 0);
    int width = 0, height = 0;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("WIDTH=", 0) == 0) width = std::stoi(line.substr(6));
      if (line.rfind("HEIGHT=", 0) == 0) height = std::stoi(line.substr(7));
    }
    ASSERT_GT(width, 0) << output;
    ASSERT_EQ(tool("/usr/bin/xdotool", {"mousemove", "--window", window, std::to_string(width - dx),
                                        std::to_string(height - dy), "click", "1"}),
              0);
  }

  std::string output;

 private:
  fs::path dir_;
  std::string display_;
  std::unique_ptr<test::ProgramRun> server_;
  std::unique_ptr<test::ProgramRun> manager_;
};

// Waits for `run` to end, at most `limit`; the exit code, or nothing.
std::optional<int> ends_within(test::ProgramRun& run, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (const auto code = run.poll()) return code;
    std::this_thread::sleep_for(50ms);
  }
  return std::nullopt;
}

TEST(WindowOnADesktop, ClosedByTheWindowManagerDuringAStepTheProgramEnds) {
  test::InstallFixture f;
  const fs::path pid_file = f.dir / "tool.pid";
  auto steps = test::standard_steps(2);
  steps[0].body = "echo $$ > '" + pid_file.string() + "'; sleep 600\n";
  f.write_kit(steps);
  VirtualDesktop desktop(f.dir / "desktop", "1280x1024x24");

  test::ProgramRun::Environment env = desktop.environment();
  env["HOME"] = text_of(f.dir / "home");
  env["XDG_DATA_HOME"] = text_of(f.dir / "data");
  test::ProgramRun program(
      PROGRAM,
      {"--kit", text_of(f.kit), "--disc", text_of(f.disc), "--dsr", text_of(f.dsr), "--destination",
       text_of(f.target), "--cache", text_of(f.cache)},
      f.dir / "program.out", f.dir / "program.err", env);
  std::string window;
  ASSERT_TRUE(test::eventually([&] {
    return !(window = desktop.window("Gloamreach Setup")).empty();
  })) << test::read_file(f.dir / "program.err");
  // The window's last button, Install / Repair, sits in the bottom-right corner inside the
  // panel's 24-pixel margin. A click that comes before the window manager has mapped and
  // sized the window is lost, so the click is repeated until the step runs (a second click on
  // the then disabled button does nothing).
  const auto step_started = [&] {
    return fs::exists(pid_file) && !test::read_file(pid_file).empty();
  };
  ASSERT_TRUE(test::eventually([&] {
    desktop.click_from_bottom_right(window, 40, 36);
    for (int i = 0; i < 20 && !step_started(); ++i) std::this_thread::sleep_for(100ms);
    return step_started();
  })) << test::read_file(f.dir / "program.err");
  const int tool = std::stoi(test::read_file(pid_file));

  // The window manager's close button: WM_DELETE_WINDOW.
  ASSERT_EQ(desktop.tool("/usr/bin/wmctrl", {"-F", "-c", "Gloamreach Setup"}), 0);
  const std::optional<int> code = ends_within(program, 20s);
  ASSERT_TRUE(code) << "the program still runs after its window was closed";
  EXPECT_EQ(*code, 0) << test::read_file(f.dir / "program.err");
  EXPECT_NE(::kill(tool, 0), 0) << "the step's tool outlived the program";
}

// A display that does not answer: the program says so in its own words, without what Qt's
// display plugins report on the way.
TEST(WindowOnADesktop, UnreachableDisplayGivesOnlyTheProgramsSentence) {
  test::TempDir dir;
  int number = 7000 + ::getpid() % 1000;
  while (fs::exists("/tmp/.X11-unix/X" + std::to_string(number))) ++number;
  const test::ProgramRun::Environment env = {{"DISPLAY", ":" + std::to_string(number)},
                                             {"WAYLAND_DISPLAY", std::nullopt},
                                             {"QT_QPA_PLATFORM", std::nullopt},
                                             {"XDG_RUNTIME_DIR", text_of(dir.path())},
                                             {"HOME", text_of(dir.path())}};
  struct Case {
    std::vector<std::string> args;
    std::string starts;
  };
  const std::vector<Case> cases = {
      {{},
       "gloamreach-setup: the setup window needs a desktop session, and none can be reached.\n"
       "Use --unattended with --disc, --dsr, --destination and --cache to install without "
       "one.\n"},
      {{"--play", text_of(dir.path() / "no installation")}, ""},  // its own failure box
  };
  for (const Case& c : cases) {
    test::ProgramRun run(PROGRAM, c.args, dir.path() / "out", dir.path() / "err", env);
    EXPECT_EQ(run.wait(), 1);
    const std::string err = test::read_file(dir.path() / "err");
    EXPECT_EQ(err.rfind(c.starts, 0), 0u) << err;
    EXPECT_FALSE(err.empty());
    EXPECT_EQ(err.find("qt.qpa"), std::string::npos) << err;
    if (c.args.empty()) {
      EXPECT_EQ(err, c.starts);
    }
  }
}

}  // namespace
}  // namespace gr
