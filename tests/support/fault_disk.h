// A disk for tests, put in the place of the system's (platform/disk.h): it counts the durable
// operations below one folder, stops the operation sequence at a chosen one as a kill would
// (nothing from there on reaches the disk), can first undo what a power loss could (data
// written since a file's last sync, and name changes in folders not synced since), and can
// fail writes below a folder as a full disk does. It runs in the test's own process, without
// privileges, on every platform. It keeps its own record of what was synced and skips the
// system's syncs below its folder: a test process loses no power.
//
//   test::FaultDisk disk(dir.path(), dir / "stash");
//   platform::DiskInPlace in_place(disk);
//   disk.stop_at(3, /*power_loss=*/true);
//   EXPECT_THROW(atomic(file, value), test::FaultDisk::Stopped);
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/disk.h"

namespace gr::test {

namespace fs = std::filesystem;

struct DiskOperation {
  long number = 0;   // from 1
  std::string what;  // create, write, sync, sync folder, sync tree, rename, remove, remove tree,
                     // make folder, lock
  fs::path path;
  fs::path second;  // rename: the new name
};

class FaultDisk : public platform::Disk {
 public:
  // The end of the operation sequence at the chosen operation, thrown from it and from every
  // later one. Not a std::exception, so that no handler of the program takes it for a failure.
  struct Stopped {};

  // Counts the operations below `scope`; `stash` (outside it) keeps what a power loss could
  // bring back.
  FaultDisk(fs::path scope, fs::path stash);

  // Stops right before operation `number` (1 = the first), after undoing what a power loss
  // could when `power_loss`.
  void stop_at(long number, bool power_loss);
  // Undoes now what a power loss could, and stops: for the moment right after the work.
  void lose_power();
  // Writes and lock bytes below `folder` fail with "No space left on device"; room() ends it.
  void fill(const fs::path& folder);
  void room();

  const std::vector<DiskOperation>& operations() const { return operations_; }
  bool stopped() const { return stopped_; }

  platform::File create(const fs::path& path, bool exclusive) override;
  void write(platform::File& file, const void* data, std::size_t size) override;
  void sync(platform::File& file) override;
  void sync_folder(const fs::path& folder) override;
  void sync_tree(const fs::path& folder, const std::vector<fs::path>& files) override;
  void rename(const fs::path& from, const fs::path& to, bool replace) override;
  void rename_held(platform::FolderHold& hold, const fs::path& from, const fs::path& to) override;
  bool remove(const fs::path& path, std::error_code& ec) override;
  std::uintmax_t remove_tree(const fs::path& path, std::error_code& ec) override;
  void remove_held(platform::FolderHold& hold, const fs::path& path) override;
  bool make_folder(const fs::path& path, std::error_code& ec) override;
  bool make_private_folder(const fs::path& path) override;
  bool lock(platform::LockFile& file, const fs::path& path) override;

 private:
  // A name change that a power loss undoes until its folder is synced.
  struct Change {
    enum Kind { created, renamed, removed_file, removed_folder, removed_tree } kind;
    fs::path path;   // the name made, renamed to, or removed
    fs::path from;   // renamed: the former name
    fs::path stash;  // a copy of the file (or removed tree) that the name held before, if any
    bool replaced_folder = false;
  };

  // Counts an operation when it lies below the scope; stops there when it is the chosen one.
  // False when it lies outside the scope (nothing is tracked for it).
  bool count(const char* what, const fs::path& path, const fs::path& second = {});
  void full_disk(const fs::path& path) const;
  // A rename of `from` to `to` that `make` makes, counted and tracked.
  void renaming(const fs::path& from, const fs::path& to, const std::function<void()>& make);
  fs::path keep(const fs::path& path);
  // A removal of the tree `path` that `remove` makes, counted and tracked.
  void removing_tree(const fs::path& path, const std::function<void()>& remove);
  void forget(const Change& change);
  void roll_back();

  platform::Disk& system_;
  fs::path scope_;
  fs::path stash_;
  std::recursive_mutex mutex_;
  std::vector<DiskOperation> operations_;
  long stop_at_ = 0;
  bool power_loss_ = false;
  bool stopped_ = false;
  std::optional<fs::path> full_;
  long stashed_ = 0;
  std::map<fs::path, std::uintmax_t> unsynced_;  // file -> the size that is on the disk for sure
  std::vector<Change> changes_;
};

// A sweep of stops over one piece of work: a counting run, then, for each chosen operation,
// the starting state again, the work stopped there (once as a kill, once more after a power
// loss when asked), the checks of the stopped state, the work run again to its end on the
// system's disk and the checks after it. Failures are reported with ADD_FAILURE, naming the
// operation.
struct Sweep {
  fs::path scope;                                            // the operations below it count
  fs::path stash;                                            // outside the scope
  std::function<void()> reset;                               // back to the starting state
  std::function<void()> work;                                // what is stopped
  std::function<std::vector<std::string>()> check_stopped;   // what any stop must leave
  std::function<std::vector<std::string>()> check_finished;  // after the work ran again
};

struct SweepFigures {
  long operations = 0;  // of the counting run
  long points = 0;      // stops tried (kill and power loss together)
  long held = 0;        // stops after which every check held
};

// `sample` operations spread evenly over the run, plus as many right after a rename (those
// stand for completed work); every operation when 0 or when GR_SWEEP_ALL is 1. With `power_loss`,
// also a power loss right after the work has ended.
SweepFigures sweep(const Sweep& sweep, bool power_loss, long sample);

// Adds the figures of one sweep to the test's record ("operations", "points", "held").
void record_figures(const std::string& name, const SweepFigures& figures);

}  // namespace gr::test
