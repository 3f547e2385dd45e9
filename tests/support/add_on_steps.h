// The acquisition's own durable steps alone (the soulstruct downloads, the add-on's assembly and
// packaging, the receipt) in a dependency folder that holds what the commands before them leave:
// the kit's files in the overlay and the pinned wheels as pip downloads them. The tools that the
// commands make are the commands' own files and are left out. The same cases run on Linux
// against the in-process online rig and under Wine against the rig that online_suite.sh starts.
//
//   test::AddOnSteps steps(rig_folder, dir.path() / "steps");
//   test::expect_stops_trust_nothing_half_written(steps, "acquisition");
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/json.h"

namespace gr::test {

class AddOnSteps {
 public:
  // `rig`: the online rig's folder (its "kit" and its server's "server" folder); `work`: a folder
  // of the test's own, outside the rig.
  AddOnSteps(const std::filesystem::path& rig, const std::filesystem::path& work);

  // Back to the state before the steps.
  void reset() const;
  void download() const;
  void package() const;
  void certify() const;

  // What no stop may leave: a download under its name that is not the pinned file, an add-on
  // whose modification report names other bytes, a receipt over an overlay that does not
  // verify (the next acquisition would take it as ready).
  std::vector<std::string> trusted_is_whole() const;
  // Names of unfinished writes anywhere in the dependency folder.
  std::vector<std::string> leftovers() const;

  const std::filesystem::path& work() const { return work_; }
  const std::filesystem::path& dependencies() const { return dependencies_; }
  const std::filesystem::path& overlay() const { return overlay_; }

 private:
  const Json& soulstruct() const { return spec_.at("soulstruct"); }

  std::filesystem::path kit_;
  std::filesystem::path work_;
  std::filesystem::path pristine_;
  std::filesystem::path dependencies_;
  std::filesystem::path overlay_;
  std::filesystem::path downloads_;
  Json spec_;
};

// Stopped at any of their durable operations, by a kill or a power loss, the steps trust nothing
// half written, and run again they certify a whole overlay. The sweep's figures are recorded
// under `record`. Failures are reported to the running test.
void expect_stops_trust_nothing_half_written(const AddOnSteps& steps, const std::string& record);

// A full disk while a download or the add-on is written: the failure names the file and the
// system's reason, nothing half written is left under a trusted name, and with room again the
// same steps complete.
void expect_full_disk_leaves_nothing_trusted(const AddOnSteps& steps);

}  // namespace gr::test
