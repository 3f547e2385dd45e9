#include "core/acquire/acquisition.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/failures.h"
#include "core/inventory.h"
#include "core/package_paths.h"
#include "core/verify.h"
#include "support/messages.h"
#include "support/temp_dir.h"

namespace gr {
namespace {

namespace fs = std::filesystem;

TEST(CommandStatusText, EachWordCapitalisedNothingMore) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"install-cpp-build-tools", "Install Cpp Build Tools"},
      {"install-ffmpeg", "Install Ffmpeg"},
      {"download-icon-browser", "Download Icon Browser"},
      {"check-PIP", "Check Pip"}};
  for (const auto& [name, text] : cases) EXPECT_EQ(command_status_text(name), text) << name;
}

TEST(DependencyEnvironment, RedirectingVariablesGoTheFixedOnesArrive) {
  const Environment env = dependency_environment({{"PYTHONPATH", "x"},
                                                  {"PYTHONSTARTUP", "x"},
                                                  {"PIP_INDEX_URL", "x"},
                                                  {"BLENDER_USER_SCRIPTS", "x"},
                                                  {"GLOAMREACH_PACKAGE_INDEX", "x"},
                                                  {"REQUESTS_CA_BUNDLE", "ca"},
                                                  {"CURL_CA_BUNDLE", "ca"},
                                                  {"PYTHONUTF8", "0"}});
  EXPECT_EQ(env, (Environment{{"CURL_CA_BUNDLE", "ca"},
                              {"PIP_DISABLE_PIP_VERSION_CHECK", "1"},
                              {"PYTHONDONTWRITEBYTECODE", "1"},
                              {"PYTHONIOENCODING", "utf-8"},
                              {"PYTHONUTF8", "1"},
                              {"REQUESTS_CA_BUNDLE", "ca"}}));
}

TEST(CopyTree, SkipsBytecodeFoldersAndKeepsWhatTheTargetHad) {
  test::TempDir dir;
  const fs::path source = dir / "Blender {ü} 5.2";
  test::write_file(source / "5.2/scripts/a.py", "a");
  test::write_file(source / "5.2/scripts/__pycache__/a.pyc", "stale");
  test::write_file(source / "blender", "program");
  fs::permissions(source / "blender", fs::perms::owner_all);
  test::write_file(dir / "target/blender", "old");
  test::write_file(dir / "target/kept.txt", "kept");
  CancelFlag cancel;
  copy_tree(source, dir / "target", cancel);
  EXPECT_EQ(test::read_file(dir / "target/blender"), "program");
  EXPECT_TRUE((fs::status(dir / "target/blender").permissions() & fs::perms::owner_exec) !=
              fs::perms::none);
  EXPECT_EQ(test::read_file(dir / "target/5.2/scripts/a.py"), "a");
  EXPECT_FALSE(fs::exists(dir / "target/5.2/scripts/__pycache__"));
  EXPECT_EQ(test::read_file(dir / "target/kept.txt"), "kept");
  cancel.set();
  EXPECT_THROW(copy_tree(source, dir / "again", cancel), Cancelled);
  EXPECT_FALSE(fs::exists(dir / "again"));
}

TEST(CommandRunner, AFailedCommandNamesItsLogAndCarriesTheFailure) {
  test::TempDir dir;
  fs::create_directories(dir / "logs");
  std::vector<std::string> statuses;
  CancelFlag cancel;
  const Environment env = current_environment();
  const CommandRunner run =
      command_runner(dir.path(), env, cancel, [&](const std::string& s) { statuses.push_back(s); });
  try {
    run("check-native-compiler", {"/bin/sh", "-c", "echo broken; exit 3"});
    FAIL();
  } catch (const RuntimeFailure& e) {
    EXPECT_EQ(std::string(e.what()), "Dependency setup failed. See " +
                                         (dir / "logs/check-native-compiler.log").string() +
                                         ". Resolve the reported problem and run setup again.");
    try {
      std::rethrow_if_nested(e);
      FAIL();
    } catch (const CommandFailed& cause) {
      EXPECT_EQ(cause.returncode(), 3);
    }
  }
  EXPECT_EQ(statuses, std::vector<std::string>{"Check Native Compiler"});
  EXPECT_EQ(test::read_file(dir / "logs/check-native-compiler.log"), "broken\n");
  // A missing program is the system's failure, not the runner's message.
  EXPECT_THROW(run("prepare-blender-bytecode", {(dir / "missing").string()}), PlatformError);
}

}  // namespace
}  // namespace gr
