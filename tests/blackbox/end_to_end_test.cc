// The whole road a player takes, through the built programs and the sample kit that ships
// with the project: the kit maker labels and bundles it, the setup unpacks the embedded kit,
// is killed in the middle of the conversion, resumes, publishes, plays through the installed
// launcher, and finally only verifies.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "blackbox/program_run.h"
#include "core/verify.h"
#include "support/game_inputs.h"
#include "support/installed_app.h"
#include "support/messages.h"
#include "support/temp_dir.h"

namespace gr {
namespace {

namespace fs = std::filesystem;
using test::lines;

using test::KIT_TOOL;
const fs::path SAMPLE_KIT = fs::path(GR_SOURCE_DIR) / "sample" / "kit";
const fs::path SUPPORT = fs::path(GR_SOURCE_DIR) / "support";
const std::string UPDATING = "Updating Armour Compatibility Verification";
const std::string ARMOUR_EXPORT = "Characters: Building Link's armour (12/14)";

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy(SAMPLE_KIT, kit_, fs::copy_options::recursive);
    ASSERT_EQ(tool({"label", kit_.string()}), 0) << test::read_file(dir_ / "tool.err");
    ASSERT_EQ(tool({"bundle", kit_.string(), app_.string()}), 0)
        << test::read_file(dir_ / "tool.err");
    test::copy_installed_app(app_);
    test::write_disc_image(disc_);
    test::write_game_folder(dsr_);
  }

  int tool(const std::vector<std::string>& args) {
    return test::ProgramRun(KIT_TOOL, args, dir_ / "tool.out", dir_ / "tool.err").wait();
  }

  std::vector<std::string> install_args() const {
    return {"--unattended", "--kit-cache",   (dir_ / "kit-cache").string(),
            "--disc",       disc_.string(),  "--dsr",
            dsr_.string(),  "--destination", target_.string(),
            "--cache",      cache_.string()};
  }

  std::string status_log() const { return test::read_file(cache_ / "setup-status.log"); }

  // The one work folder of this identity.
  fs::path work_folder() const {
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(cache_ / "work")) folders.push_back(entry);
    EXPECT_EQ(folders.size(), 1u);
    return folders.empty() ? fs::path() : folders.front();
  }

  test::TempDir dir_;
  fs::path kit_ = dir_ / "kit";
  fs::path app_ = dir_ / "app";
  fs::path disc_ = dir_ / "inputs" / "GZ2E01.iso";
  fs::path dsr_ = dir_ / "inputs" / "DARK SOULS REMASTERED";
  fs::path target_ = dir_ / "Gloamreach";
  fs::path cache_ = dir_ / "build";
};

TEST_F(EndToEnd, InstallsResumesAfterAKillPlaysAndThenOnlyVerifies) {
  const fs::path program = app_ / "gloamreach-setup";
  const test::ProgramRun::Environment slow_steps{{"SAMPLE_STEP_SECONDS", "0.3"}};

  // First run: unpack the embedded kit, then die in the middle of the sixth step.
  {
    test::ProgramRun first(program, install_args(), dir_ / "first.out", dir_ / "first.err",
                           slow_steps);
    ASSERT_TRUE(test::eventually([&] {
      return fs::exists(cache_ / "setup-status.log") &&
             status_log().find("(6/14)\n") != std::string::npos;
    })) << status_log();
    first.kill();
    EXPECT_EQ(first.wait(), -SIGKILL);
  }
  const std::vector<std::string> killed = lines(status_log());
  ASSERT_GE(killed.size(), 2u);
  EXPECT_EQ(killed[0], "Preparing Setup Files");
  EXPECT_EQ(killed[1], "Setup Files Verified");

  // The logs of the five recorded steps; a resumed run must not run those steps again.
  const fs::path logs = work_folder() / "setup-logs";
  const std::vector<std::string> done{"initialize", "character-tools", "link-rig",
                                      "world-asylum-source", "world-asylum-geometry"};
  std::map<std::string, fs::file_time_type> stamps;
  for (const std::string& id : done) stamps[id] = fs::last_write_time(logs / (id + ".log"));

  // Second run: the cached kit is reused and the conversion resumes.
  ASSERT_EQ(test::ProgramRun(program, install_args(), dir_ / "second.out").wait(), 0)
      << status_log();
  const std::vector<std::string> resumed = lines(status_log());
  ASSERT_FALSE(resumed.empty());
  EXPECT_EQ(resumed.front(), "Setup Files Verified");
  EXPECT_EQ(resumed.back(), "Installation Complete");
  for (const std::string& id : done)
    EXPECT_EQ(fs::last_write_time(logs / (id + ".log")), stamps[id]) << id << " ran again";
  EXPECT_TRUE(fs::exists(logs / "assemble.log"));
  // The recorded recipe files were the kit's originals: the repair before the steps upgraded
  // them and their receipts, so "character-tools" above still counted as done.
  const auto updating = std::find(resumed.begin(), resumed.end(), UPDATING);
  ASSERT_NE(updating, resumed.end()) << status_log();
  EXPECT_EQ(*std::prev(updating), "Checking Game Files");
  EXPECT_EQ(std::count(resumed.begin(), resumed.end(), UPDATING), 1);

  // The installation's desktop icon is the program's own, from its installed data folder.
  ASSERT_TRUE(fs::exists(target_ / "gloamreach.png"));
  EXPECT_EQ(sha(target_ / "gloamreach.png"), sha(app_ / "assets" / "setup-icon.png"));

  // Play through the launcher copy in the installation, as a player would.
  const fs::path launcher = target_ / "launchers" / sha(program).substr(0, 12) / "Gloamreach.exe";
  ASSERT_TRUE(fs::exists(launcher));
  ASSERT_EQ(test::ProgramRun(launcher, {"--play", target_.string()}, dir_ / "play.out",
                             dir_ / "play.err", {{"GR_ADVENTURE_MODE", "0"}})
                .wait(),
            0)
      << test::read_file(dir_ / "play.err");
  std::vector<fs::path> starts;
  for (const auto& entry : fs::directory_iterator(target_ / "logs")) starts.push_back(entry);
  ASSERT_EQ(starts.size(), 1u);
  const std::string printed = test::read_file(starts[0] / "stdout.log");
  EXPECT_NE(printed.find("  --dvd\n  " + fs::canonical(disc_).string() + "\n"), std::string::npos)
      << printed;
  EXPECT_NE(printed.find("  GR_ADVENTURE_MODE=1\n"), std::string::npos) << printed;
  EXPECT_TRUE(fs::exists(starts[0] / "engine.log"));
  EXPECT_TRUE(fs::exists(target_ / "profile" / "config.json"));

  // Third run: nothing to convert.
  ASSERT_EQ(test::ProgramRun(program, install_args(), dir_ / "third.out").wait(), 0);
  EXPECT_EQ(status_log(),
            "Setup Files Verified\nChecking Build Kit\nChecking Game Files\n"
            "Installation Verified\n");
}

// The folders and files in the kit cache.
std::vector<std::string> cache_entries(const fs::path& cache) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(cache))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(EndToEnd, AnExtractionRemovesTheStagingFolderOfAKilledOne) {
  // What a SIGKILL or a power loss during an unpacking leaves behind.
  const fs::path kit_cache = dir_ / "kit-cache";
  const fs::path leftover = kit_cache / "extract-k1ll3d_0";
  test::write_file(leftover / "tools" / "half-written.bin", std::string(4096, 'x'));

  ASSERT_EQ(test::ProgramRun(app_ / "gloamreach-setup",
                             {"--extract-only", "--kit-cache", kit_cache.string(), "--status-log",
                              (dir_ / "extract.log").string()},
                             dir_ / "extract.out")
                .wait(),
            0)
      << test::read_file(dir_ / "extract.log");
  const std::string id12 = sha(kit_ / "kit.json").substr(0, 12);
  EXPECT_EQ(cache_entries(kit_cache), (std::vector<std::string>{id12, id12 + ".lock"}));
}

struct StopRequest {
  int number;
  const char* name;
};

void PrintTo(const StopRequest& request, std::ostream* os) {
  *os << request.name;
}

class StoppedExtraction : public EndToEnd, public ::testing::WithParamInterface<StopRequest> {};

TEST_P(StoppedExtraction, EndsLikeACancellationAndLeavesNoStagingFolder) {
  // Standard output is a full pipe, so the run stops at its first echo, "Preparing Setup
  // Files", right before it creates its staging folder; the signal comes there.
  const fs::path pipe = dir_ / "stdout.fifo";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  {
    const int filler = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(filler, 0);
    const std::string block(4096, '.');
    while (::write(filler, block.data(), block.size()) > 0) {
    }
    ::close(filler);
  }
  const fs::path kit_cache = dir_ / "kit-cache";
  test::ProgramRun setup(
      app_ / "gloamreach-setup",
      {"--unattended", "--kit-cache", kit_cache.string(), "--disc", disc_.string(), "--dsr",
       dsr_.string(), "--destination", target_.string(), "--cache", cache_.string()},
      pipe);
  ASSERT_TRUE(test::eventually([&] {
    return fs::exists(cache_ / "setup-status.log") && status_log() == "Preparing Setup Files\n";
  })) << status_log();
  setup.signal(GetParam().number);

  // Reads the pipe empty until the program has ended.
  ::fcntl(reader, F_SETFL, 0);
  char buffer[4096];
  while (::read(reader, buffer, sizeof buffer) > 0) {
  }
  ::close(reader);
  EXPECT_EQ(setup.wait(), 1);
  EXPECT_EQ(status_log(), "Preparing Setup Files\nSetup was interrupted by " +
                              std::string(GetParam().name) +
                              " and stopped. Run it again to continue where it stopped.\n");
  const std::string id12 = sha(kit_ / "kit.json").substr(0, 12);
  EXPECT_EQ(cache_entries(kit_cache), (std::vector<std::string>{id12 + ".lock"}));
}

INSTANTIATE_TEST_SUITE_P(Signals, StoppedExtraction,
                         ::testing::Values(StopRequest{SIGINT, "SIGINT"},
                                           StopRequest{SIGTERM, "SIGTERM"},
                                           StopRequest{SIGHUP, "SIGHUP"}));

// The same road with odd names in every path the player or the kit maker chooses: the kit
// folder, the program's folder, the kit cache, the disc image, the game folder, the
// installation, the build folder and the status logs. Paths are bytes to the system, whatever
// the locale; what the program shows of them is UTF-8.
struct OddRoad {
  const char* name;    // of the case
  const char* locale;  // LANG and LC_ALL of every program run
  std::string word;    // in the name of every folder and file chosen
};

void PrintTo(const OddRoad& road, std::ostream* os) {
  *os << road.name;
}

class OddPaths : public ::testing::TestWithParam<OddRoad> {
 protected:
  // `name` with the case's word in it.
  fs::path chosen(const std::string& name) const { return root_ / (name + " " + GetParam().word); }

  int run(const fs::path& program, const std::vector<std::string>& args, const std::string& out,
          const test::ProgramRun::Environment& extra = {}) {
    test::ProgramRun::Environment env{
        {"LANG", GetParam().locale}, {"LC_ALL", GetParam().locale}, {"SAMPLE_STEP_SECONDS", "0"}};
    env.insert(extra.begin(), extra.end());
    return test::ProgramRun(program, args, dir_ / (out + ".out"), dir_ / (out + ".err"), env)
        .wait();
  }

  test::TempDir dir_;
  fs::path root_ = dir_.path();
};

TEST_P(OddPaths, EveryModeTakesThem) {
  const fs::path kit = chosen("kit"), app = chosen("app"), kit_cache = chosen("kit cache");
  // The game inputs' paths are recorded in documents, which hold only UTF-8 text.
  const std::string recorded = valid_utf8(GetParam().word) ? GetParam().word : "recorded";
  const fs::path disc = root_ / ("disc " + recorded) / "TP {USA}.iso";
  const fs::path dsr = root_ / ("DARK SOULS REMASTERED " + recorded);
  const fs::path target = chosen("Gloamreach"), cache = chosen("build"), logs = chosen("logs");
  fs::create_directories(kit);
  fs::copy(SAMPLE_KIT, kit, fs::copy_options::recursive);
  ASSERT_EQ(run(KIT_TOOL, {"label", kit.string()}, "label"), 0)
      << test::read_file(dir_ / "label.err");
  ASSERT_EQ(run(KIT_TOOL, {"bundle", kit.string(), app.string()}, "bundle"), 0)
      << test::read_file(dir_ / "bundle.err");
  const fs::path program = app / "gloamreach-setup";
  test::copy_installed_app(app);
  test::write_disc_image(disc);
  test::write_game_folder(dsr);

  // Extract-only, the embedded kit into the chosen cache, then the kit folder as given.
  const fs::path extract_log = logs / "extract.log";
  ASSERT_EQ(run(program,
                {"--extract-only", "--kit-cache", kit_cache.string(), "--status-log",
                 extract_log.string()},
                "extract"),
            0)
      << test::read_file(extract_log);
  const std::string extracted = test::read_file(extract_log);
  EXPECT_EQ(extracted.rfind("Preparing Setup Files\nSetup Files Verified\nVerified Kit: " +
                                clean_utf8(kit_cache.string()) + "/",
                            0),
            0u)
      << extracted;
  ASSERT_EQ(run(program,
                {"--extract-only", "--kit", kit.string(), "--status-log=" + extract_log.string()},
                "extract-kit"),
            0)
      << test::read_file(extract_log);
  EXPECT_EQ(test::read_file(extract_log), "Verified Kit: " + clean_utf8(kit.string()) + "\n");

  // Unattended, with the embedded kit from the same cache.
  const fs::path install_log = logs / "install.log";
  ASSERT_EQ(run(program,
                {"--unattended", "--kit-cache", kit_cache.string(), "--disc", disc.string(),
                 "--dsr", dsr.string(), "--destination", target.string(), "--cache", cache.string(),
                 "--status-log", install_log.string()},
                "install"),
            0)
      << test::read_file(install_log);
  const std::string installed = test::read_file(install_log);
  EXPECT_TRUE(valid_utf8(installed));
  EXPECT_EQ(lines(installed).back(), "Installation Complete");

  // Play through the launcher copy.
  const fs::path launcher = target / "launchers" / sha(program).substr(0, 12) / "Gloamreach.exe";
  ASSERT_EQ(run(launcher, {"--play", target.string()}, "play", {{"GR_ADVENTURE_MODE", "0"}}), 0)
      << test::read_file(dir_ / "play.err");
  std::vector<fs::path> starts;
  for (const auto& entry : fs::directory_iterator(target / "logs")) starts.push_back(entry);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_NE(test::read_file(starts[0] / "stdout.log")
                .find("  --dvd\n  " + fs::canonical(disc).string() + "\n"),
            std::string::npos);

  // A disc image whose path the documents cannot hold is refused before anything is written,
  // and the message shows its path as UTF-8.
  if (recorded == GetParam().word) return;
  const fs::path odd_disc = chosen("disc") / "TP.iso";
  test::write_disc_image(odd_disc);
  EXPECT_EQ(run(program,
                {"--unattended", "--kit-cache", kit_cache.string(), "--disc", odd_disc.string(),
                 "--dsr", dsr.string(), "--destination", chosen("other").string(), "--cache",
                 chosen("other build").string(), "--status-log", install_log.string()},
                "odd-disc"),
            1);
  const std::string refused = test::read_file(install_log);
  EXPECT_TRUE(valid_utf8(refused));
  EXPECT_NE(refused.find("ValidationError: Select a disc image whose path is valid UTF-8 text: " +
                         clean_utf8(fs::canonical(odd_disc).string()) + "\n"),
            std::string::npos)
      << refused;
  EXPECT_FALSE(fs::exists(chosen("other")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OddPaths,
    ::testing::Values(OddRoad{"LettersAndBracesUnderC", "C", "Spiele \xC3\xBCn\xC3\xAF {USA}"},
                      OddRoad{"LettersAndBracesUnderUtf8", "C.UTF-8",
                              "\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0 {x} \xF0\x9F\x8E\xAE"},
                      OddRoad{"BytesThatAreNoUtf8", "C.UTF-8", "Latin-1 \xFC\xE9"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace gr

namespace gr {
namespace {

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

TEST_F(EndToEnd, RepairsTheArmourRecipeRightBeforeTheArmourExport) {
  ASSERT_EQ(test::ProgramRun(app_ / "gloamreach-setup", install_args(), dir_ / "run.out").wait(), 0)
      << status_log();
  const std::vector<std::string> log = lines(status_log());
  const auto updating = std::find(log.begin(), log.end(), UPDATING);
  ASSERT_NE(updating, log.end()) << status_log();
  ASSERT_NE(std::next(updating), log.end());
  EXPECT_EQ(*std::next(updating), ARMOUR_EXPORT);
  EXPECT_EQ(std::count(log.begin(), log.end(), UPDATING), 1);
  EXPECT_EQ(log.back(), "Installation Complete");

  const fs::path work = work_folder();
  EXPECT_EQ(test::read_file(work / "tools" / "gr_character" / "armour_reconstruction.py"),
            test::read_file(SUPPORT / "armour-repair" / "armour_reconstruction.py"));
  EXPECT_NE(test::read_file(work / "setup-logs" / "export_armour_sizing.log")
                .find("match the accepted geometry"),
            std::string::npos);
  EXPECT_NE(test::read_file(work / "setup-state.json").find("\"armour-numeric-v3\""),
            std::string::npos);
}

TEST_F(EndToEnd, AnUnknownKitFailsTheArmourExportAndReportsTheComparison) {
  // The same kit under another identity: the repair does not know it.
  std::string manifest = test::read_file(kit_ / "kit.json");
  const std::string kit_name = "\"kit\": \"sample\"";
  ASSERT_NE(manifest.find(kit_name), std::string::npos);
  manifest.replace(manifest.find(kit_name), kit_name.size(), "\"kit\": \"sample-unlisted\"");
  test::write_file(kit_ / "kit.json", manifest);

  std::vector<std::string> args = install_args();
  args.insert(args.end(), {"--kit", kit_.string()});
  ASSERT_EQ(test::ProgramRun(app_ / "gloamreach-setup", args, dir_ / "run.out").wait(), 1);
  const std::string log = status_log();
  EXPECT_EQ(occurrences(log, UPDATING), 0u) << log;

  // The export's status text, the tail of the export's nested log, the comparison, the advice.
  const std::size_t details = log.find(ARMOUR_EXPORT + "\nArmour Export Details\n");
  ASSERT_NE(details, std::string::npos) << log;
  const std::size_t marker = log.find("Rebuilt armour differs from the accepted geometry", details);
  const std::size_t checking = log.find("\nChecking Armour Differences\n", details);
  const std::size_t report = log.find("\nArmour Comparison Report\n{\n", details);
  const std::size_t advice = log.find(
      "\nArmour validation stopped setup. Send the setup log to the developer. Keep the build "
      "folder to resume.\n",
      details);
  ASSERT_NE(marker, std::string::npos) << log;
  ASSERT_NE(checking, std::string::npos) << log;
  ASSERT_NE(report, std::string::npos) << log;
  ASSERT_NE(advice, std::string::npos) << log;
  EXPECT_LT(marker, checking);
  EXPECT_LT(checking, report);
  EXPECT_LT(report, advice);
  const std::string comparison = log.substr(report, advice - report);
  EXPECT_NE(comparison.find("  \"verdict\": \"differs\""), std::string::npos) << comparison;
  EXPECT_NE(comparison.find("\"piece\": \"helm\""), std::string::npos) << comparison;
  EXPECT_EQ(comparison.find("\"components\""), std::string::npos) << comparison;
  EXPECT_EQ(occurrences(log, "Armour comparison could not finish"), 0u) << log;

  // The diagnostic folder keeps the whole report, components included, and the tool's log.
  std::vector<fs::path> checks;
  for (const auto& entry : fs::directory_iterator(work_folder() / "setup-logs"))
    if (entry.path().filename().string().rfind("armour-check-", 0) == 0)
      checks.push_back(entry.path());
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_NE(test::read_file(checks[0] / "armour-diagnostic.json").find("\"components\""),
            std::string::npos);
  EXPECT_NE(test::read_file(checks[0] / "diagnostic.log").find("diagnose_armour: differs"),
            std::string::npos);
}

// Runs started at once on one kit cache: the extraction's lock lets one unpack; each other run
// fails at once with the lock message or reuses the promoted kit.
class CrowdedKitCache : public EndToEnd {
 protected:
  static constexpr int RUNS = 20;
  const std::string LOCKED = "Another setup or game session is using this folder";

  std::vector<std::string> extract_args(int i) const {
    return {"--extract-only", "--kit-cache", (dir_ / "kit-cache").string(), "--status-log",
            (dir_ / ("extract-" + std::to_string(i) + ".log")).string()};
  }

  // Checks each finished extraction's exit code against its log; returns how many unpacked.
  int unpacked(const std::vector<int>& codes) const {
    int count = 0;
    for (std::size_t i = 0; i < RUNS; ++i) {
      const std::string log = test::read_file(dir_ / ("extract-" + std::to_string(i) + ".log"));
      if (codes[i] == 0) {
        EXPECT_NE(log.find("Setup Files Verified\n"), std::string::npos) << log;
        if (log.find("Preparing Setup Files\n") != std::string::npos) ++count;
      } else {
        EXPECT_EQ(codes[i], 1) << log;
        EXPECT_NE(log.find(LOCKED), std::string::npos) << log;
      }
    }
    return count;
  }

  // The cache ends with the one verified kit and its lock file, no staging folder.
  void expect_one_verified_kit() const {
    const std::string id12 = sha(kit_ / "kit.json").substr(0, 12);
    EXPECT_EQ(cache_entries(dir_ / "kit-cache"), (std::vector<std::string>{id12, id12 + ".lock"}));
    ASSERT_EQ(
        test::ProgramRun(app_ / "gloamreach-setup", extract_args(RUNS), dir_ / "last.out").wait(),
        0);
    const std::string log = test::read_file(dir_ / ("extract-" + std::to_string(RUNS) + ".log"));
    EXPECT_EQ(log.rfind("Setup Files Verified\n", 0), 0u) << log;
  }
};

TEST_F(CrowdedKitCache, TwentyExtractionsAtOnceUnpackOnce) {
  std::vector<std::unique_ptr<test::ProgramRun>> runs;
  for (int i = 0; i < RUNS; ++i)
    runs.push_back(
        std::make_unique<test::ProgramRun>(app_ / "gloamreach-setup", extract_args(i), fs::path()));
  std::vector<int> codes;
  for (auto& run : runs) codes.push_back(run->wait());
  EXPECT_EQ(unpacked(codes), 1);
  expect_one_verified_kit();
}

TEST_F(CrowdedKitCache, AnInstallationWhileTwentyExtractionsHammerTheCache) {
  std::vector<std::unique_ptr<test::ProgramRun>> runs;
  for (int i = 0; i < RUNS / 2; ++i)
    runs.push_back(
        std::make_unique<test::ProgramRun>(app_ / "gloamreach-setup", extract_args(i), fs::path()));
  test::ProgramRun installation(app_ / "gloamreach-setup", install_args(), dir_ / "install.out");
  for (int i = RUNS / 2; i < RUNS; ++i)
    runs.push_back(
        std::make_unique<test::ProgramRun>(app_ / "gloamreach-setup", extract_args(i), fs::path()));
  std::vector<int> codes;
  for (auto& run : runs) codes.push_back(run->wait());
  const int installed = installation.wait();
  // The installation unpacked the kit itself or found it locked or promoted.
  EXPECT_LE(unpacked(codes), 1);
  if (installed != 0) {
    EXPECT_EQ(installed, 1);
    EXPECT_NE(status_log().find(LOCKED), std::string::npos) << status_log();
    ASSERT_EQ(
        test::ProgramRun(app_ / "gloamreach-setup", install_args(), dir_ / "again.out").wait(), 0)
        << status_log();
  }
  EXPECT_EQ(lines(status_log()).back(), "Installation Complete") << status_log();
  expect_one_verified_kit();
}

}  // namespace
}  // namespace gr
