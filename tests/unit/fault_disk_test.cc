// Stops, power losses and full disks at the durable operations of documents, locks, the
// launcher copy and the player's binding file, in this process through the fault disk
// (support/fault_disk.h): no privileges, and the same on Windows. The preload crash suite
// (tests/crash) and the small-volume tests stay as the independent check on Linux.
#include "support/fault_disk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "base/failures.h"
#include "core/documents.h"
#include "core/install/release.h"
#include "core/launch/launcher_profile.h"
#include "core/verify.h"
#include "support/messages.h"
#include "support/temp_dir.h"

namespace gr {
namespace {

namespace fs = std::filesystem;
using test::FaultDisk;
using test::text_of;

// Sorted because directory_iterator gives no fixed order, so callers can compare with a literal
// list. Subfolders are named but not entered.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// --- the fault disk itself -------------------------------------------------------------------

TEST(FaultDisk, APowerLossUndoesWhatWasNotSyncedAndKeepsWhatWas) {
  test::TempDir dir;
  const fs::path state = dir / "state";
  fs::create_directories(state);
  // Written before the fault disk is in place, so it counts as content that was already there, and
  // "old" is what a power loss must bring back.
  test::write_file(state / "kept.txt", "old");
  FaultDisk disk(state, dir / "stash");
  platform::DiskInPlace in_place(disk);
  // The eighth operation is the one refused: create, write, sync, write, sync_folder, rename and
  // make_folder are the seven before it. The test::write_file call for new.tmp bypasses
  // platform::disk() and is not counted.
  disk.stop_at(8, true);

  // Synced, with its folder: stays; what was written after the sync is cut back.
  {
    platform::File file = platform::disk().create(state / "synced.txt", true);
    platform::disk().write(file, "whole", 5);
    platform::disk().sync(file);
    platform::disk().write(file, " and more", 9);
  }
  // Makes the new name last, as syncing the file covers its bytes alone. It has to come before the
  // rename and the new folder: a later sync of this folder would keep those too, and the checks
  // for their undoing would fail.
  platform::disk().sync_folder(state);
  // Renamed over an existing file without a folder sync: the old file comes back.
  test::write_file(state / "new.tmp", "new");
  platform::disk().rename(state / "new.tmp", state / "kept.txt", true);
  // A folder made without a folder sync: gone.
  std::error_code ec;
  platform::disk().make_folder(state / "made", ec);
  // The stop arrives as an exception even though this call takes an error code. The refused
  // operation is still listed, which makes the count eight.
  EXPECT_THROW(platform::disk().make_folder(state / "never", ec), FaultDisk::Stopped);
  EXPECT_TRUE(disk.stopped());
  EXPECT_EQ(disk.operations().size(), 8u);

  EXPECT_EQ(test::read_file(state / "synced.txt"), "whole");
  EXPECT_EQ(test::read_file(state / "kept.txt"), "old");
  EXPECT_FALSE(fs::exists(state / "made"));
  EXPECT_FALSE(fs::exists(state / "never"));
  // Nothing reaches the disk after the stop, clean-up included.
  EXPECT_THROW(platform::disk().create(state / "later", true), FaultDisk::Stopped);
  // After the stop, remove answers false where create throws, and the file stays.
  EXPECT_FALSE(platform::disk().remove(state / "kept.txt", ec));
  EXPECT_TRUE(fs::exists(state / "kept.txt"));
}

// --- documents ---------------------------------------------------------------------------------

TEST(StoppedDocument, IsTheOldOrTheNewOneAndTheNextWriteFinishesIt) {
  test::TempDir dir;
  const fs::path state = dir / "state";
  const fs::path file = state / "settings" / "current.json";
  // The two documents differ in their release, so an old, a new and a mixed file can be told
  // apart.
  const Json before = {{"release", "releases/a"}};
  const Json after = {{"release", "releases/b"}, {"previous", before}};
  test::Sweep sweep;
  sweep.scope = state;
  sweep.stash = dir / "stash";
  // Clears the whole folder, so that temporary files of an earlier round cannot fail the name
  // check in check_finished. The settings folder goes as well, and atomic makes it again.
  sweep.reset = [&] {
    fs::remove_all(state);
    atomic(file, before);
  };
  sweep.work = [&] { atomic(file, after); };
  // Each returned string is a complaint, and an empty list means the state is acceptable.
  // Temporary files beside the document are tolerated after a stop; check_finished is where they
  // count.
  sweep.check_stopped = [&]() -> std::vector<std::string> {
    try {
      const Json found = read(file);
      if (found != before && found != after) return {"the document is neither: " + found.dump()};
    } catch (const std::exception& e) {
      return {std::string("the document does not read: ") + e.what()};
    }
    return {};
  };
  sweep.check_finished = [&]() -> std::vector<std::string> {
    if (read(file) != after) return {"the document is not the new one"};
    if (names_in(file.parent_path()) != std::vector<std::string>{"current.json"})
      return {"temporary files are left beside the document"};
    return {};
  };
  const test::SweepFigures figures = test::sweep(sweep, true, 0);
  test::record_figures("document", figures);
  // Every stop point has to hold; one complaint at one point makes the figures differ.
  EXPECT_EQ(figures.held, figures.points);
}

// --- a full disk ---------------------------------------------------------------------------

struct FullDisk {
  // Also the suffix of the test's name, so it must be unique and made of letters, digits or
  // underscores, as GoogleTest requires.
  const char* name;
  std::function<void(const fs::path& dir)> arrange;
  // Runs twice on the same folder, first refused and then with room, so it must work again on
  // whatever the refusal left behind.
  std::function<void(const fs::path& dir)> write;
  // The message of the refusal; the path it names is below `dir`.
  std::function<std::string(const fs::path& dir)> message;
  // What the folder holds after the refusal, and after a write with room again.
  std::function<void(const fs::path& dir)> untouched;
  std::function<void(const fs::path& dir)> written;
};

// GoogleTest finds this by argument lookup; without it, a failing case would be printed as raw
// bytes.
void PrintTo(const FullDisk& c, std::ostream* os) {
  *os << c.name;
}

const std::string NO_SPACE = std::make_error_code(std::errc::no_space_on_device).message();

// The folder is named by the first 12 digits of the program's digest, so dir / "program" must
// exist before this is called.
fs::path launcher_of(const fs::path& dir) {
  return dir / "Gloamreach" / "launchers" / sha(dir / "program").substr(0, 12) / "Gloamreach.exe";
}

// One row for each kind of write. The Lock row asks nothing of the folder after the refusal; with
// room, its file holds "0" even once the Lock object is gone.
const FullDisk FULL_DISKS[] = {
    {"Document",
     [](const fs::path& dir) {
       atomic(dir / "state.json", Json{{"n", 1}});
     },
     [](const fs::path& dir) {
       atomic(dir / "state.json", Json{{"n", 2}});
     },
     [](const fs::path&) { return std::string("Cannot write file: "); },
     [](const fs::path& dir) {
       EXPECT_EQ(read(dir / "state.json"), Json({{"n", 1}}));
       EXPECT_EQ(names_in(dir), std::vector<std::string>{"state.json"});
     },
     [](const fs::path& dir) {
       EXPECT_EQ(read(dir / "state.json"), Json({{"n", 2}}));
     }},
    {"Lock", [](const fs::path&) {},
     [](const fs::path& dir) { Lock lock(dir / "build" / "setup.lock"); },
     [](const fs::path& dir) { return text_of(dir / "build" / "setup.lock"); },
     [](const fs::path&) {},
     [](const fs::path& dir) { EXPECT_EQ(test::read_file(dir / "build" / "setup.lock"), "0"); }},
    {"Launcher",
     [](const fs::path& dir) { test::write_file(dir / "program", std::string(512 * 1024, 'p')); },
     [](const fs::path& dir) { install_launcher(dir / "Gloamreach", dir / "program"); },
     [](const fs::path& dir) {
       return "Cannot copy the launcher: " + text_of(launcher_of(dir)) + "\n" + NO_SPACE;
     },
     [](const fs::path& dir) {
       // is_empty throws on a missing path, so the digest-named folder must exist and hold no
       // partial copy. The .cmd file must not appear without its launcher.
       EXPECT_TRUE(fs::is_empty(launcher_of(dir).parent_path()));
       EXPECT_FALSE(fs::exists(dir / "Gloamreach" / "Play Gloamreach.cmd"));
     },
     [](const fs::path& dir) {
       EXPECT_EQ(sha(launcher_of(dir)), sha(dir / "program"));
       EXPECT_TRUE(fs::exists(dir / "Gloamreach" / "Play Gloamreach.cmd"));
     }},
    {"BindingFile",
     [](const fs::path& dir) {
       seed(dir / "profile");
       // With its other files already in place, the profile lacks just this one, so the refusal
       // concerns the binding file.
       fs::remove(dir / "profile" / "keyboard_bindings.dat");
     },
     [](const fs::path& dir) { seed(dir / "profile"); },
     [](const fs::path&) { return std::string("Cannot write file: "); },
     [](const fs::path& dir) {
       EXPECT_EQ(names_in(dir / "profile"),
                 (std::vector<std::string>{"config.json", "gloamreach-presentation-v1.json"}));
     },
     [](const fs::path& dir) {
       EXPECT_EQ(fs::file_size(dir / "profile" / "keyboard_bindings.dat"), 740u);
     }},
};

class OnAFullDisk : public ::testing::TestWithParam<FullDisk> {};

TEST_P(OnAFullDisk, AWriteFailsWholeNamingTheFileAndSucceedsWithRoomAgain) {
  test::TempDir temp;
  // A folder of its own, so that the stash lies outside the part that fills up.
  const fs::path dir = temp / "disk";
  fs::create_directories(dir);
  // Needs room to write, so it runs before the disk is filled.
  GetParam().arrange(dir);
  FaultDisk disk(dir, temp / "stash");
  platform::DiskInPlace in_place(disk);
  disk.fill(dir);
  try {
    GetParam().write(dir);
    // FAIL returns from the test, so the checks after the catch are skipped when nothing was
    // refused.
    FAIL() << "the write succeeded on a full disk";
  } catch (const PlatformError& e) {
    EXPECT_EQ(e.code(), std::errc::no_space_on_device);
    // Searched for rather than compared whole, since some rows give just the start of the message
    // or the path.
    EXPECT_NE(std::string(e.what()).find(GetParam().message(dir)), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find(NO_SPACE), std::string::npos) << e.what();
  }
  GetParam().untouched(dir);
  // Nothing is cleaned up in between: the second write has to succeed on the folder as the refusal
  // left it.
  disk.room();
  GetParam().write(dir);
  GetParam().written(dir);
}

INSTANTIATE_TEST_SUITE_P(Writes, OnAFullDisk, ::testing::ValuesIn(FULL_DISKS),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace gr
