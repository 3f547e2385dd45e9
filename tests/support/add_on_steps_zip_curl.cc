/*
 * Drives the soulstruct steps for tests. The constructor builds one pristine dependency folder,
 * reset copies it into place, and download, package and certify then run in that order, as each
 * works on what the one before left on disk. trusted_is_whole and leftovers read the result back
 * as lists that are empty when nothing is wrong. The two free functions run the steps under a
 * FaultDisk, one stopping them at sampled operations, the other filling a folder, and both then
 * repeat the steps without a reset to show that they recover.
 */
#include "support/add_on_steps.h"

#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/failures.h"
#include "base/text.h"
#include "core/acquire/acquisition.h"
#include "core/documents.h"
#include "core/verify.h"
#include "platform/disk.h"
#include "support/fault_disk.h"

namespace gr::test {

namespace fs = std::filesystem;

// Members are initialised in the order the class declares them, so kit_ must stay declared before
// spec_, and dependencies_ before overlay_ and downloads_.
AddOnSteps::AddOnSteps(const fs::path& rig, const fs::path& work)
    : kit_(rig / "kit"),
      work_(work),
      pristine_(work / "pristine"),
      dependencies_(work / "dependencies"),
      overlay_(dependencies_ / "kit"),
      downloads_(dependencies_ / "downloads"),
      spec_(read(kit_ / "dependencies.json")) {
  // mingw-w64's recursive copy refuses a target folder that exists: each copy makes its own.
  fs::create_directories(pristine_);
  fs::copy(kit_, pristine_ / "kit", fs::copy_options::recursive);
  fs::create_directories(pristine_ / "soulstruct-wheels");
  // The server's folder is searched by file name alone, at any depth; overwrite_existing lets a
  // name found twice replace the first copy instead of throwing.
  for (const Json& row : soulstruct().at("wheels")) {
    const std::string wheel = row.at("wheel").get<std::string>();
    for (const auto& entry : fs::recursive_directory_iterator(rig / "server"))
      if (entry.path().filename() == wheel)
        fs::copy_file(entry.path(), pristine_ / "soulstruct-wheels" / wheel,
                      fs::copy_options::overwrite_existing);
  }
  reset();
}

// Works on the file system directly, not through the disk in place, so a FaultDisk neither counts
// nor refuses it.
void AddOnSteps::reset() const {
  fs::remove_all(dependencies_);
  fs::copy(pristine_, dependencies_, fs::copy_options::recursive);
}

void AddOnSteps::download() const {
  CancelFlag never;
  download_soulstruct(soulstruct(), "soulstruct", downloads_, never);
}

void AddOnSteps::package() const {
  package_add_on(soulstruct(),
                 {downloads_ / "soulstruct-source.zip", downloads_ / "soulstruct-native-donor.zip"},
                 downloads_, dependencies_ / "soulstruct-wheels", overlay_);
}

void AddOnSteps::certify() const {
  gr::certify(dependencies_, overlay_, sha(kit_ / "kit.json"), Json::object());
}

// A missing download or receipt is no failure here, since only what exists can be trusted; callers
// that need the receipt check for it themselves.
std::vector<std::string> AddOnSteps::trusted_is_whole() const {
  std::vector<std::string> failures;
  const std::vector<std::pair<const char*, const Json*>> downloads = {
      {"soulstruct-source.zip", &soulstruct()},
      {"soulstruct-native-donor.zip", &soulstruct().at("native_donor")}};
  for (const auto& [name, record] : downloads)
    if (fs::exists(downloads_ / name) &&
        sha(downloads_ / name) != record->at("sha256").get<std::string>())
      failures.push_back(std::string("the download ") + name + " is not the pinned file");
  const fs::path receipt = dependencies_ / "ready.json";
  if (fs::exists(receipt)) {
    // Whatever the reads and checks throw becomes a failure line, so a broken overlay is reported
    // and does not end the caller.
    try {
      const Json document = read(receipt);
      if (document.at("kit_sha256") != sha(kit_ / "kit.json"))
        failures.push_back("the receipt names another kit");
      verify_rows(overlay_, document.at("files"), "ready.json");
      const Json report = read(overlay_ / "tools" / "soulstruct-modifications.json");
      if (report.at("packaged_sha256") != sha(overlay_ / "tools" / "io_soulstruct.zip"))
        failures.push_back("the packaged add-on is not the one its report names");
    } catch (const std::exception& e) {
      failures.push_back(std::string("the receipt's overlay does not verify: ") + e.what());
    }
  }
  return failures;
}

std::vector<std::string> AddOnSteps::leftovers() const {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(dependencies_)) {
    const std::string name = utf8_text(entry.path().filename());
    if (name.ends_with(".partial") || name.ends_with(".tmp"))
      found.push_back(entry.path().lexically_relative(dependencies_).generic_string());
  }
  return found;
}

void expect_stops_trust_nothing_half_written(const AddOnSteps& steps, const std::string& record) {
  Sweep stops;
  stops.scope = steps.dependencies();
  stops.stash = steps.work() / "stash";
  stops.reset = [&] { steps.reset(); };
  stops.work = [&] {
    steps.download();
    steps.package();
    steps.certify();
  };
  stops.check_stopped = [&] { return steps.trusted_is_whole(); };
  stops.check_finished = [&] {
    // Leftovers count only here: a stop may leave unfinished writes, but the repeated steps must
    // have cleared them.
    std::vector<std::string> failures = steps.trusted_is_whole();
    if (!fs::exists(steps.dependencies() / "ready.json")) failures.push_back("no receipt");
    for (const std::string& name : steps.leftovers()) failures.push_back("left behind: " + name);
    return failures;
  };
  // A sample of 6 picks at most 12 operations, 6 spread evenly and 6 after renames. Each is tried
  // as a kill and as a power loss, and one loss follows the last operation: at most 25 stops,
  // unless GR_SWEEP_ALL asks for every operation.
  const SweepFigures figures = sweep(stops, true, 6);
  record_figures(record, figures);
  EXPECT_EQ(figures.held, figures.points);
}

void expect_full_disk_leaves_nothing_trusted(const AddOnSteps& steps) {
  const std::string no_space = std::make_error_code(std::errc::no_space_on_device).message();
  struct Case {
    const char* name;
    bool downloaded;    // the downloads are there before the disk fills
    const char* full;   // the folder that fills, below the dependency folder
    const char* named;  // the file that the message names, below the dependency folder
  };
  // Each case must fail in the step it is named for. In the last two the downloads are already
  // whole, so the repeated download must write nothing, and filling only kit/tools lets the
  // assembly in downloads succeed before packaging fails.
  const std::vector<Case> cases = {
      {"download", false, "downloads", "downloads/soulstruct-source.zip.partial"},
      {"assembly", true, "downloads", "downloads/io_soulstruct-assembled.zip"},
      {"packaging", true, "kit/tools", "kit/tools/io_soulstruct.zip"},
  };
  const fs::path& dependencies = steps.dependencies();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    steps.reset();
    if (c.downloaded) steps.download();
    FaultDisk disk(dependencies, steps.work() / "stash");
    platform::DiskInPlace in_place(disk);
    disk.fill(dependencies / utf8_path(c.full));
    try {
      steps.download();
      steps.package();
      steps.certify();
      ADD_FAILURE() << "the steps succeeded on a full disk";
    } catch (const PlatformError& e) {
      EXPECT_EQ(e.code(), std::errc::no_space_on_device);
      // FaultDisk reports absolute, normalised paths, so the text matches only if the work folder
      // was given as an absolute path.
      const fs::path named = (dependencies / utf8_path(c.named)).lexically_normal();
      const std::string expected = "Cannot write file: " + utf8_text(named) + "\n" + no_space;
      EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
    }
    EXPECT_EQ(steps.trusted_is_whole(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(dependencies / "ready.json"));
    EXPECT_FALSE(fs::exists(steps.overlay() / "tools" / "io_soulstruct.zip"));
    // No reset comes before this second run: it has to succeed over whatever the failed one left.
    disk.room();
    steps.download();
    steps.package();
    steps.certify();
    EXPECT_EQ(steps.trusted_is_whole(), std::vector<std::string>{});
    EXPECT_EQ(steps.leftovers(), std::vector<std::string>{});
  }
}

}  // namespace gr::test
