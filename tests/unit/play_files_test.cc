// The play files beside "Play Gloamreach.cmd" on POSIX systems: the shell script that starts the
// launcher copy as the batch file does, and the desktop entry that starts the script.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/install/release.h"
#include "platform/desktop.h"
#include "support/install_fixture.h"
#include "support/temp_dir.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#endif

namespace gr {
namespace {

namespace fs = std::filesystem;

TEST(PlayFiles, WindowsGetsOnlyTheBatchFile) {
  test::TempDir dir;
  const fs::path program = dir / "gloamreach-setup";
  test::write_file(program, "program bytes");
  install_launcher(dir / "Gloamreach", program);
  EXPECT_TRUE(fs::exists(dir / "Gloamreach" / "Play Gloamreach.cmd"));
  EXPECT_EQ(fs::exists(dir / "Gloamreach" / "play-gloamreach.sh"), !platform::is_windows());
  EXPECT_EQ(fs::exists(dir / "Gloamreach" / "gloamreach.desktop"), !platform::is_windows());
}

#ifndef _WIN32

std::vector<std::string> split_nul(const std::string& text) {
  std::vector<std::string> parts;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\0', start);
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Runs `argv` in `folder` and returns its exit code; `search_first`, when given, is put in
// front of PATH.
int run_in(const fs::path& folder, const std::vector<std::string>& argv,
           const fs::path& search_first = {}) {
  std::vector<char*> pointers;
  std::vector<std::string> texts = argv;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(folder.c_str()) != 0) _exit(126);
    if (!search_first.empty()) {
      const char* path = std::getenv("PATH");
      setenv("PATH", (search_first.string() + ":" + (path ? path : "")).c_str(), 1);
    }
    execvp(pointers[0], pointers.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct OddFolder {
  const char* name;
  std::string folder;  // the installation's name below the test's folder
  std::string exec;    // how the Exec key writes it
};

void PrintTo(const OddFolder& c, std::ostream* os) {
  *os << c.name;
}

// An installation whose launcher copy records the arguments it was started with.
class PlayFilesIn : public ::testing::TestWithParam<OddFolder> {
 protected:
  PlayFilesIn() {
    test::write_file(program, "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" + record.string() + "'\n");
    fs::permissions(program, fs::perms::owner_all);
    // The program's data folder has the window's icon.
    test::write_file(program.parent_path() / "assets" / "setup-icon.png", "icon bytes");
    install_launcher(target, program);
  }

  std::vector<std::string> recorded() const { return split_nul(test::read_file(record)); }
  // What "Play Gloamreach.cmd" passes: the installation's absolute folder and "\.".
  std::vector<std::string> batch_arguments() const { return {"--play", target.string() + "/."}; }

  test::TempDir dir;
  const fs::path program = dir / "setup" / "gloamreach-setup";
  const fs::path record = dir / "record";
  const fs::path target = dir / GetParam().folder;
};

TEST_P(PlayFilesIn, TheScriptStartsTheLauncherAsTheBatchFileDoes) {
  const fs::path script = target / "play-gloamreach.sh";
  EXPECT_NE(fs::status(script).permissions() & fs::perms::owner_exec, fs::perms::none);

  // Links to it elsewhere (from ~/bin, say): absolute, relative, and a link to a link.
  fs::create_directories(dir / "bin" / "more");
  fs::create_symlink(script, dir / "bin" / "play");
  fs::create_symlink(fs::path("..") / GetParam().folder / "play-gloamreach.sh",
                     dir / "bin" / "play-relative");
  fs::create_symlink(fs::path("..") / "play-relative", dir / "bin" / "more" / "play-chained");
  // By its absolute path from elsewhere, by a relative path, through sh from its folder, and
  // through each link, by path and as a command found on PATH.
  const std::vector<std::pair<fs::path, std::vector<std::string>>> starts = {
      {dir / "setup", {script.string()}},
      {dir.path(), {"./" + GetParam().folder + "/play-gloamreach.sh"}},
      {target, {"sh", "play-gloamreach.sh"}},
      {dir / "setup", {(dir / "bin" / "play").string()}},
      {dir / "setup", {(dir / "bin" / "play-relative").string()}},
      {dir / "bin", {"./more/play-chained"}},
      {dir / "bin", {"sh", "more/play-chained"}},
      {dir / "setup", {"play-chained"}},
  };
  for (const auto& [folder, argv] : starts) {
    fs::remove(record);
    ASSERT_EQ(run_in(folder, argv, dir / "bin" / "more"), 0) << argv.back();
    EXPECT_EQ(recorded(), batch_arguments()) << argv.back();
  }
}

TEST_P(PlayFilesIn, TheDesktopEntryQuotesTheScriptsPath) {
  const std::string entry = test::read_file(target / "gloamreach.desktop");
  EXPECT_EQ(entry.substr(0, 16), "[Desktop Entry]\n");
  const std::string exec =
      "\nExec=/bin/sh \"" + dir.path().string() + "/" + GetParam().exec + "/play-gloamreach.sh\"\n";
  EXPECT_NE(entry.find(exec), std::string::npos) << entry;

  // Its icon is the program's, copied beside it; the path is escaped as a string value.
  std::string icon = (target / "gloamreach.png").string();
  for (std::size_t at = 0; (at = icon.find_first_of("\\\n\t", at)) != std::string::npos; at += 2)
    icon.replace(at, 1, icon[at] == '\\' ? "\\\\" : icon[at] == '\n' ? "\\n" : "\\t");
  EXPECT_NE(entry.find("\nIcon=" + icon + "\n"), std::string::npos) << entry;
  EXPECT_EQ(test::read_file(target / "gloamreach.png"), "icon bytes");

  // GLib's own reading of the entry starts the script with the installation's path intact.
  if (std::system("command -v gio >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "gio (libglib2.0-bin) is not installed";
  fs::remove(record);
  ASSERT_EQ(run_in(dir.path(), {"gio", "launch", (target / "gloamreach.desktop").string()}), 0);
  // The entry's program runs on its own; it has long finished when a minute has passed.
  for (int i = 0; i < 3000 && !fs::exists(record); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // its single write completes
  EXPECT_EQ(recorded(), batch_arguments());
}

// Every run rewrites the entry, the run that only verifies the current release included, so
// it names the installation where it is now; a program without the icon gives an entry
// without one.
TEST(PlayFiles, TheRunThatOnlyVerifiesRewritesThemWhereTheInstallationIsNow) {
  test::InstallFixture f;
  f.write_kit(test::standard_steps(2));
  f.run();
  EXPECT_EQ(test::read_file(f.target / "gloamreach.desktop").find("Icon="), std::string::npos);

  const fs::path moved = f.dir / "moved" / "Gloamreach";
  fs::create_directories(moved.parent_path());
  fs::rename(f.target, moved);
  f.target = moved;
  test::write_file(f.launcher.parent_path() / "assets" / "setup-icon.png", "icon bytes");
  f.run();
  ASSERT_EQ(f.statuses.back(), "Installation Verified");
  const std::string entry = test::read_file(moved / "gloamreach.desktop");
  EXPECT_NE(entry.find("\nExec=/bin/sh \"" + (moved / "play-gloamreach.sh").string() + "\"\n"),
            std::string::npos)
      << entry;
  EXPECT_NE(entry.find("\nIcon=" + (moved / "gloamreach.png").string() + "\n"), std::string::npos)
      << entry;
  EXPECT_EQ(test::read_file(moved / "gloamreach.png"), "icon bytes");
}

INSTANTIATE_TEST_SUITE_P(
    Installations, PlayFilesIn,
    ::testing::Values(OddFolder{"Plain", "Gloamreach", "Gloamreach"},
                      OddFolder{"Spaces", "My Games/Gloam reach", "My Games/Gloam reach"},
                      OddFolder{"NonAscii", "Spi\xC3\xA9le/\xE6\xBC\xA2\xE5\xAD\x97",
                                "Spi\xC3\xA9le/\xE6\xBC\xA2\xE5\xAD\x97"},
                      OddFolder{"BracesAndPercent", "Games {%f} 100%", "Games {%%f} 100%%"},
                      OddFolder{"QuotesAndShellCharacters", "say \"hi\" 'x' `y` $HOME \\z",
                                "say \\\\\"hi\\\\\" 'x' \\\\`y\\\\` \\\\$HOME \\\\\\\\z"},
                      OddFolder{"TrailingNewline", "line\n", "line\\n"},
                      OddFolder{"Tab", "a\tb", "a\\tb"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

#endif  // !_WIN32

}  // namespace
}  // namespace gr
