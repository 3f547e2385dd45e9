// Everything an installation test needs: game inputs, an offline kit whose steps are small
// shell scripts, and the folders of one installation.
//
//   test::InstallFixture f;                        // game files and folders in a temp dir
//   f.write_kit(test::standard_steps(9));          // 8 steps writing out/stepN.txt, 1 payload
//   install(f.kit, f.disc, f.dsr, f.target, f.cache, f.options());
//   f.ran();                                       // ids of the steps that ran, in order
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/install/conversion.h"
#include "core/json.h"
#include "support/temp_dir.h"

namespace gr::test {

namespace fs = std::filesystem;

// One conversion step: a script tools/<id>.sh run by /bin/sh in the work folder. Before
// `body` runs, the script appends its id to the fixture's ran log.
struct StepScript {
  std::string id;
  std::string label;
  std::string phase;
  std::string body;
  std::vector<std::string> outputs;
  std::vector<std::string> args;
};

// Steps 1 to n-1 write out/stepN.txt (their only output); step n, "assemble", builds the
// payload folder "payload" from out/ with a receipt for the fixture's game files.
std::vector<StepScript> standard_steps(int n);

// The last step of standard_steps: makes "payload" from out/*.txt and writes its receipt.
StepScript assemble_step();

// A sparse 100,000,000-byte disc image with a valid header, and a game folder that holds the
// required files and two listed source files.
void make_game(const fs::path& disc, const fs::path& dsr);

// The source files that the fixture's kits list.
std::vector<std::string> source_files();

class InstallFixture {
 public:
  InstallFixture();

  TempDir dir;
  fs::path kit;           // the kit folder
  fs::path disc;          // the disc image (canonical)
  fs::path dsr;           // the game folder (canonical)
  fs::path target;        // the installation folder
  fs::path cache;         // the build folder
  fs::path launcher;      // the program installed as the launcher
  fs::path ran_log;       // one line per step run
  fs::path sources_file;  // the receipt's source identity, written by run()
  std::vector<std::string> statuses;

  // Writes the kit (scripts executable) and returns its manifest. `overrides` replaces or
  // adds manifest members.
  Json write_kit(const std::vector<StepScript>& steps, const Json& overrides = Json::object());

  // The `sources` of the run's identity as install forms it.
  Json sources() const;

  // Options that record every status text in `statuses` and use `launcher`; `cancel`, when
  // given, is set as soon as a status text equals `cancel_at`.
  InstallOptions options(CancelFlag* cancel = nullptr, const std::string& cancel_at = "");

  // Runs install with options() after clearing `statuses` and the ran log.
  fs::path run(CancelFlag* cancel = nullptr, const std::string& cancel_at = "");

  // The ids of the steps that ran since the ran log was last cleared.
  std::vector<std::string> ran() const;

  // The work folder of the current kit and game inputs.
  fs::path work() const;
  // The work folders below the build folder.
  std::vector<fs::path> work_folders() const;
  // The release folders (without staging folders) and the staging folders.
  std::vector<fs::path> releases() const;
  std::vector<fs::path> pending() const;

  Json current() const;

 private:
  mutable std::pair<fs::path, std::string> disc_digest;
};

}  // namespace gr::test
