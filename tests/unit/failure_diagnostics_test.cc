/*
 * Drives collect_armour_failure with a failed command and its log, then checks the statuses it
 * sends and the diagnostic command it starts. Each test writes the log first and calls the
 * fixture's collect, whose lambdas record statuses, commands and environment in members for the
 * test to read. A log without the geometry message yields its details alone; with it, a comparison
 * set up from local.json follows. The tool is a lambda that writes a report or throws.
 */
#include "core/install/failure_diagnostics.h"

#include <gtest/gtest.h>

#include "core/kit/bundled_kit.h"
#include "support/messages.h"
#include "support/temp_dir.h"

namespace gr {
namespace {

namespace fs = std::filesystem;
using test::text_of;

const char* GEOMETRY = "Rebuilt armour differs from the accepted geometry";
// Last status of a comparison that finished. When it could not finish, the reason comes last and
// this text is not sent.
const char* CLOSING =
    "Armour validation stopped setup. Send the setup log to the developer. Keep the build folder "
    "to resume.";

// A failed armour step in a work folder, with a stand-in for the diagnostic tool run.
class ArmourFailure : public ::testing::Test {
 protected:
  ArmourFailure() : work(dir / "work"), log(work / "setup-logs" / "export_armour_sizing.log") {
    fs::create_directories(work / "setup-logs");
  }

  // PYTHONHOME and BLENDER_USER_X are there to be dropped: of these three variables,
  // ComparesAGeometryDifference expects PATH alone to reach the tool.
  void collect(const std::string& step = ARMOUR_STEP) {
    collect_armour_failure(
        step, work, Environment{{"PATH", "/bin"}, {"PYTHONHOME", "/p"}, {"BLENDER_USER_X", "1"}},
        cancel, [this](const std::string& text) { statuses.push_back(text); },
        CommandFailed(1, log),
        [this](const std::vector<std::string>& command, const fs::path& cwd, const Environment& env,
               const fs::path& tool_log, const CancelFlag&) {
          // Recorded before the throw below, so a test can still read the folder argument of a run
          // that failed.
          commands.push_back(command);
          EXPECT_EQ(cwd, work);
          environment = env;
          EXPECT_EQ(tool_log.filename(), "diagnostic.log");
          if (tool_fails) throw CommandFailed(2, tool_log);
          test::write_file(tool_log.parent_path() / "armour-diagnostic.json",
                           R"({"components": [1, 2], "verdict": "différent", "parts": {"a": 1}})");
        });
  }

  // Must stay above work and log, whose initialisers use it: members are built in declaration
  // order.
  test::TempDir dir;
  fs::path work;
  fs::path log;
  CancelFlag cancel;
  bool tool_fails = false;
  std::vector<std::string> statuses;
  std::vector<std::vector<std::string>> commands;
  Environment environment;
};

TEST_F(ArmourFailure, OtherStepsAndCancelledRunsAddNothing) {
  test::write_file(log, GEOMETRY);
  collect("export_worlds");
  cancel.set();
  collect();
  EXPECT_TRUE(statuses.empty());
  EXPECT_TRUE(commands.empty());
}

TEST_F(ArmourFailure, ReportsTheLogTailWithoutAGeometryDifference) {
  // The cleaned log has 11,990 + 11 = 12,001 characters, one over the limit, so one leading x is
  // cut and 11,989 remain.
  std::string long_log(11990, 'x');
  long_log += "\r\nline\xff end\r\n";
  test::write_file(log, long_log);
  collect();
  ASSERT_EQ(statuses.size(), 1u);
  // 12,000 characters: the replaced byte counts as one, CR LF became LF.
  const std::string tail = "\nline\xEF\xBF\xBD end\n";
  EXPECT_EQ(statuses[0], "Armour Export Details\n" + std::string(12000 - 11, 'x') + tail);
  EXPECT_TRUE(commands.empty());
}

TEST_F(ArmourFailure, PrefersTheNestedLogItNames) {
  // The marker spells the path in another letter case than the file on disk; the nested text must
  // still replace the whole outer log.
  test::write_file(log, "WORLD_BEGIN export_armour_sizing " +
                            text_of(work / "LOGS" / "Export_Armour_Sizing.LOG") + "\nfailed\n");
  test::write_file(work / "logs" / "export_armour_sizing.log", "nested details\n");
  collect();
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0], "Armour Export Details\nnested details\n");
}

TEST_F(ArmourFailure, ComparesAGeometryDifference) {
  test::write_file(log, std::string("export\n") + GEOMETRY + "\n");
  test::write_file(work / "local.json",
                   R"({"forgeBlender": "/opt/blender/blender", "soulstructPackages": "/opt/ss"})");
  collect();
  ASSERT_EQ(statuses.size(), 4u);
  EXPECT_EQ(statuses[1], "Checking Armour Differences");
  // The components list is left out, the other keys keep the file's order, and the accented letter
  // becomes an escape.
  EXPECT_EQ(statuses[2],
            "Armour Comparison Report\n{\n  \"verdict\": \"diff\\u00e9rent\",\n  \"parts\": {\n    "
            "\"a\": 1\n  }\n}");
  EXPECT_EQ(statuses[3], CLOSING);

  ASSERT_EQ(commands.size(), 1u);
  const std::vector<std::string>& c = commands[0];
  ASSERT_EQ(c.size(), 11u);
  // The folder's name is not known beyond its prefix, so place and prefix are checked here and
  // c[9] is reused in the full comparison below.
  const fs::path folder = fs::path(c[9]);
  EXPECT_EQ(folder.parent_path(), work / "setup-logs");
  EXPECT_EQ(folder.filename().string().rfind("armour-check-", 0), 0u);
  const fs::path support = data_folder() / "support";
  EXPECT_EQ(c, (std::vector<std::string>{
                   "/opt/blender/blender", "--background", "--factory-startup",
                   "--python-exit-code", "1", "--python", text_of(support / "diagnose_armour.py"),
                   "--", text_of(work), c[9], text_of(support / "armour-reference.json")}));
  const Environment expected{{"PATH", "/bin"},
                             {"BLENDER_USER_RESOURCES", text_of(work / "blender-user")},
                             {"PYTHONPATH", "/opt/ss"},
                             {"PYTHONUTF8", "1"},
                             {"PYTHONIOENCODING", "utf-8"},
                             {"PYTHONDONTWRITEBYTECODE", "1"}};
  EXPECT_EQ(environment, expected);
}

TEST_F(ArmourFailure, ReportsWhyTheComparisonCouldNotFinish) {
  test::write_file(log, GEOMETRY);
  collect();  // no local.json
  // Without settings the failure comes before "Checking Armour Differences"; a tool that throws
  // fails after it, hence three statuses below.
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_EQ(statuses[1].rfind("Armour comparison could not finish: ", 0), 0u);

  statuses.clear();
  test::write_file(work / "local.json", R"({"forgeBlender": "b", "soulstructPackages": "p"})");
  tool_fails = true;
  collect();
  ASSERT_EQ(statuses.size(), 3u);
  EXPECT_EQ(statuses[1], "Checking Armour Differences");
  EXPECT_EQ(statuses[2], "Armour comparison could not finish: Conversion failed (code 2). See " +
                             text_of(fs::path(commands.back()[9]) / "diagnostic.log"));
}

}  // namespace
}  // namespace gr
