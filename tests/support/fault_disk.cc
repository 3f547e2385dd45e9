/*
 * Stands in front of the system disk in tests: operations that touch the scope are numbered, and
 * from a chosen number on they no longer reach the disk. Two records hold what a power loss would
 * undo: unsynced_ the length that survives in files written since their last sync, changes_ the
 * names made, moved or removed since, in order, with copies of lost files in the stash. Syncs
 * strike entries from both, and roll_back undoes the rest. sweep counts the work's operations in
 * one run, then repeats it for each sampled stop, checking the state left and a further run over
 * it.
 */
#include "support/fault_disk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <set>
#include <system_error>

#include "base/failures.h"
#include "support/crash_sample.h"

namespace gr::test {

namespace {

// Paths are compared and used as map keys in this one form, so two spellings of a file meet in one
// entry. Symbolic links are not resolved.
fs::path normal(const fs::path& path) {
  return fs::absolute(path).lexically_normal();
}

// Whether `path` is `folder` or lies below it.
bool below(const fs::path& path, const fs::path& folder) {
  // Compares whole components, so /w/ab is not below /w/a although the text begins alike. A folder
  // counts as below itself.
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty() && std::next(f) == folder.end()) break;  // a trailing separator
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

// `path` with its leading `from` replaced by `to`, when it lies below `from`.
void move_prefix(fs::path& path, const fs::path& from, const fs::path& to) {
  if (path.empty() || !below(path, from)) return;
  fs::path moved = to;
  // With `from` /w/a, `to` /w/b and `path` /w/a/x/y, the components of /w/a are skipped and x and
  // y appended, which gives /w/b/x/y. A path equal to `from` becomes `to`.
  auto p = path.begin();
  for (auto f = from.begin(); f != from.end(); ++f) ++p;
  for (; p != path.end(); ++p) moved /= *p;
  path = moved;
}

}  // namespace

FaultDisk::FaultDisk(fs::path scope, fs::path stash)
    : system_(platform::system_disk()), scope_(normal(scope)), stash_(normal(stash)) {
  fs::create_directories(stash_);
}

void FaultDisk::stop_at(long number, bool power_loss) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Numbers count from 1, and the operation with this number is itself not carried out: a stop at
  // 3 leaves the effects of 1 and 2.
  stop_at_ = number;
  power_loss_ = power_loss;
}

void FaultDisk::lose_power() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  roll_back();
  stopped_ = true;
}

void FaultDisk::fill(const fs::path& folder) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Only writes, and locks on an empty lock file, are refused below this folder; creating and
  // renaming still work, so a failed write can leave an empty file behind.
  full_ = normal(folder);
}

void FaultDisk::room() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  full_.reset();
}

bool FaultDisk::count(const char* what, const fs::path& path, const fs::path& second) {
  // Comes before the scope test, so once stopped the work can't go on outside the scope either.
  if (stopped_) throw Stopped{};
  // False tells the caller to pass the operation straight to the system disk and record nothing.
  // For a rename, one of the two names inside the scope is enough to be counted.
  if (!below(path, scope_) && (second.empty() || !below(second, scope_))) return false;
  operations_.push_back({static_cast<long>(operations_.size()) + 1, what, path, second});
  if (operations_.back().number != stop_at_) return true;
  if (power_loss_) roll_back();
  stopped_ = true;
  throw Stopped{};
}

void FaultDisk::full_disk(const fs::path& path) const {
  if (full_ && below(path, *full_))
    throw_platform("Cannot write file", path, std::make_error_code(std::errc::no_space_on_device));
}

// Copies a regular file into the stash before it is replaced or removed. An empty result means
// that there is nothing to bring back: the path is missing, a folder or a link, or the copy
// failed.
fs::path FaultDisk::keep(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(path, ec))) return {};
  const fs::path kept = stash_ / std::to_string(++stashed_);
  // An earlier disk's copy of that name goes first: mingw-w64's library copies over no file.
  fs::remove(kept, ec);
  fs::copy_file(path, kept, ec);
  return ec ? fs::path() : kept;
}

void FaultDisk::forget(const Change& change) {
  std::error_code ec;
  if (!change.stash.empty()) fs::remove_all(change.stash, ec);
}

void FaultDisk::roll_back() {
  std::error_code ec;
  // Lengths are cut first, while the keys of unsynced_ still match the names on disk. A file
  // synced at 100 bytes and grown to 250 goes back to 100; one never synced since its creation
  // goes to 0.
  for (const auto& [file, synced] : unsynced_)
    if (fs::is_regular_file(fs::symlink_status(file, ec)) && fs::file_size(file, ec) > synced)
      fs::resize_file(file, synced, ec);
  // Newest first, because each change was made on the names that the earlier ones left. A removed
  // folder thus returns before the files that were removed from it earlier.
  for (std::size_t i = changes_.size(); i-- > 0;) {
    const Change change = changes_[i];
    switch (change.kind) {
      case Change::created:
        // The whole tree goes: contents that were synced are still lost when the name of the
        // folder holding them was not.
        fs::remove_all(change.path, ec);
        break;
      case Change::renamed:
        fs::rename(change.path, change.from, ec);
        if (ec) break;
        if (!change.stash.empty())
          fs::copy_file(change.stash, change.path, ec);
        else if (change.replaced_folder)
          fs::create_directory(change.path, ec);
        // renaming had moved earlier entries to the new name, so they must move back before their
        // own turn. After creating t.partial and renaming it to t, the created entry says t;
        // undoing the rename makes it t.partial again, and the next step removes that file.
        for (std::size_t j = 0; j < i; ++j) {
          move_prefix(changes_[j].path, change.path, change.from);
          move_prefix(changes_[j].from, change.path, change.from);
        }
        break;
      case Change::removed_file:
        if (!change.stash.empty()) fs::copy_file(change.stash, change.path, ec);
        break;
      case Change::removed_folder:
        fs::create_directory(change.path, ec);
        break;
      case Change::removed_tree:
        if (!change.stash.empty())
          fs::copy(change.stash, change.path,
                   fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
        break;
    }
  }
  // With both records empty, a second power loss finds nothing to undo.
  unsynced_.clear();
  changes_.clear();
}

platform::File FaultDisk::create(const fs::path& path, bool exclusive) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const fs::path full = normal(path);
  if (!count("create", full)) return system_.create(path, exclusive);
  std::error_code ec;
  // Has to be asked before the file is created. Only a new name is recorded as created, so a roll
  // back does not delete a name that was there before.
  const bool existed = fs::exists(fs::symlink_status(full, ec));
  platform::File file = system_.create(path, exclusive);
  unsynced_[full] = 0;
  if (!existed) changes_.push_back({Change::created, full, {}, {}});
  return file;
}

void FaultDisk::write(platform::File& file, const void* data, std::size_t size) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const fs::path full = normal(file.path());
  if (!count("write", full)) return system_.write(file, data, size);
  // Checked after counting and before the system's write, so a refused write still takes a number
  // but adds no bytes to the file.
  full_disk(full);
  // Only the first write since a sync notes the length. With 100 bytes synced and two writes of
  // 50, the entry stays 100; noting it again would make the first 50 look durable.
  if (!unsynced_.contains(full)) {
    std::error_code ec;
    const std::uintmax_t size_now = fs::file_size(full, ec);
    unsynced_[full] = ec ? 0 : size_now;
  }
  system_.write(file, data, size);
}

void FaultDisk::sync(platform::File& file) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const fs::path full = normal(file.path());
  if (!count("sync", full)) return system_.sync(file);
  // Makes the contents durable but not the name: a new file still vanishes in a power loss until
  // its folder is synced.
  unsynced_.erase(full);
}

void FaultDisk::sync_folder(const fs::path& folder) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const fs::path full = normal(folder);
  if (!count("sync folder", full)) return system_.sync_folder(folder);
  // Settles only names directly inside the folder, not deeper ones. A rename is filed under its
  // target, so it is the target's folder that must be synced.
  std::vector<Change> kept;
  for (const Change& change : changes_) {
    if (change.path.parent_path() == full)
      forget(change);
    else
      kept.push_back(change);
  }
  changes_ = std::move(kept);
}

void FaultDisk::sync_tree(const fs::path& folder, const std::vector<fs::path>& files) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const fs::path full = normal(folder);
  if (!count("sync tree", full)) return system_.sync_tree(folder, files);
  // The files, and the names inside the folder; the folder's own name waits for its parent.
  for (const fs::path& file : files) unsynced_.erase(normal(file));
  // Names settle at any depth here, but contents only for the listed files; another file in the
  // tree keeps its unsynced length.
  std::vector<Change> kept;
  for (const Change& change : changes_) {
    if (change.path != full && below(change.path, full))
      forget(change);
    else
      kept.push_back(change);
  }
  changes_ = std::move(kept);
}

void FaultDisk::renaming(const fs::path& from, const fs::path& to,
                         const std::function<void()>& make) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const fs::path a = normal(from);
  const fs::path b = normal(to);
  // sample_points looks for the exact word "rename" to place extra stops after renames, so the two
  // must stay alike.
  if (!count("rename", a, b)) return make();
  std::error_code ec;
  // What stands at the target is looked up and stashed before `make` replaces it, since afterwards
  // it can't be recovered.
  const bool replaced_folder = fs::is_directory(fs::symlink_status(b, ec));
  const fs::path stash = keep(b);
  try {
    make();
  } catch (...) {
    if (!stash.empty()) fs::remove(stash, ec);
    throw;
  }
  std::map<fs::path, std::uintmax_t> moved;
  for (const auto& [file, synced] : unsynced_) {
    fs::path now = file;
    move_prefix(now, a, b);
    moved[now] = synced;
  }
  unsynced_ = std::move(moved);
  // Earlier entries follow the file to its new name. The new change is added only after this loop,
  // which would otherwise turn its `from` into the target and leave nothing to undo.
  for (Change& change : changes_) {
    move_prefix(change.path, a, b);
    move_prefix(change.from, a, b);
  }
  Change change{Change::renamed, b, a, stash};
  change.replaced_folder = replaced_folder;
  changes_.push_back(change);
}

void FaultDisk::rename(const fs::path& from, const fs::path& to, bool replace) {
  renaming(from, to, [&] { system_.rename(from, to, replace); });
}

void FaultDisk::rename_held(platform::FolderHold& hold, const fs::path& from, const fs::path& to) {
  renaming(from, to, [&] { system_.rename_held(hold, from, to); });
}

bool FaultDisk::remove(const fs::path& path, std::error_code& ec) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  ec.clear();
  // Clean-up on the way out of a stopped sequence never reaches the disk.
  if (stopped_) return false;
  const fs::path full = normal(path);
  if (!count("remove", full)) return system_.remove(path, ec);
  const bool folder = fs::is_directory(fs::symlink_status(full, ec));
  const fs::path stash = folder ? fs::path() : keep(full);
  const bool removed = system_.remove(path, ec);
  if (removed)
    changes_.push_back({folder ? Change::removed_folder : Change::removed_file, full, {}, stash});
  else if (!stash.empty())
    fs::remove(stash);
  unsynced_.erase(full);
  return removed;
}

// Takes no lock itself; both callers hold mutex_. However many files the tree has, its removal is
// one operation, so a stop comes before all of it and never halfway.
void FaultDisk::removing_tree(const fs::path& path, const std::function<void()>& remove) {
  const fs::path full = normal(path);
  if (!count("remove tree", full)) return remove();
  // What a power loss could bring back: the tree as it was, all of it.
  std::error_code ec;
  fs::path stash;
  if (fs::exists(fs::symlink_status(full, ec))) {
    stash = stash_ / std::to_string(++stashed_);
    fs::remove_all(stash, ec);
    fs::copy(full, stash, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) stash.clear();
  }
  try {
    remove();
  } catch (...) {
    if (!stash.empty()) fs::remove_all(stash, ec);
    throw;
  }
  // Nothing below the removed tree may keep an entry, or a later file of the same name would
  // inherit its old length.
  for (auto it = unsynced_.begin(); it != unsynced_.end();)
    it = below(it->first, full) ? unsynced_.erase(it) : std::next(it);
  changes_.push_back({Change::removed_tree, full, {}, stash});
}

std::uintmax_t FaultDisk::remove_tree(const fs::path& path, std::error_code& ec) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  ec.clear();
  if (stopped_) return 0;
  std::uintmax_t removed = 0;
  removing_tree(path, [&] { removed = system_.remove_tree(path, ec); });
  return removed;
}

void FaultDisk::remove_held(platform::FolderHold& hold, const fs::path& path) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // The hold ends with its owner.
  if (stopped_) return;
  removing_tree(path, [&] { system_.remove_held(hold, path); });
}

bool FaultDisk::make_private_folder(const fs::path& path) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const fs::path full = normal(path);
  if (!count("make folder", full)) return system_.make_private_folder(path);
  const bool made = system_.make_private_folder(path);
  // A folder that was there already is not recorded, or a roll back would delete it with
  // everything in it.
  if (made) changes_.push_back({Change::created, full, {}, {}});
  return made;
}

bool FaultDisk::make_folder(const fs::path& path, std::error_code& ec) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const fs::path full = normal(path);
  if (!count("make folder", full)) return system_.make_folder(path, ec);
  const bool made = system_.make_folder(path, ec);
  if (made) changes_.push_back({Change::created, full, {}, {}});
  return made;
}

bool FaultDisk::lock(platform::LockFile& file, const fs::path& path) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const fs::path full = normal(path);
  if (!count("lock", full)) return system_.lock(file, path);
  // Taking the lock writes its byte into an empty lock file.
  std::error_code ec;
  if (fs::file_size(full, ec) == 0) full_disk(full);
  return system_.lock(file, path);
}

namespace {

std::string describe(const DiskOperation& op) {
  // Gives, for example, "3 (rename /w/a -> /w/b)"; the arrow appears only when there is a second
  // path.
  return std::to_string(op.number) + " (" + op.what + " " + op.path.string() +
         (op.second.empty() ? "" : " -> " + op.second.string()) + ")";
}

}  // namespace

SweepFigures sweep(const Sweep& s, bool power_loss, long sample) {
  // The full sweep (scripts/crash-sweep) tries every operation.
  if (const char* all = std::getenv("GR_SWEEP_ALL"); all != nullptr && std::string(all) == "1")
    sample = 0;
  SweepFigures figures;
  // Everything runs on fault disks, which skip the system's syncs: what a sync keeps, their
  // own record keeps, and this process loses no power.
  const auto unstopped = [&](const std::function<void()>& run) {
    // A new disk for each run starts with empty records, so nothing that a stopped run left
    // pending carries over.
    FaultDisk disk(s.scope, s.stash);
    platform::DiskInPlace in_place(disk);
    run();
  };
  unstopped(s.reset);
  // The stops are chosen from this one run, so the work must make the same operations in the same
  // order each time; otherwise a number would stop it elsewhere than the failure message says.
  std::vector<DiskOperation> operations;
  {
    FaultDisk counting(s.scope, s.stash);
    platform::DiskInPlace in_place(counting);
    s.work();
    operations = counting.operations();
  }
  figures.operations = static_cast<long>(operations.size());
  // Without power losses, work that does nothing would give 0 points and 0 held, which a caller
  // comparing the two would take as success.
  if (operations.empty()) ADD_FAILURE() << "the work made no durable operation";
  std::vector<std::pair<long, bool>> points;  // operation, power loss
  // For 20 operations and a sample of 6 the even spread is 1, 4, 8, 12, 16 and 20, with the points
  // after renames added to these.
  for (long point : sample_points(operations, sample)) {
    points.emplace_back(point, false);
    if (power_loss) points.emplace_back(point, true);
  }
  // One past the end no stop happens: the work completes and then the power goes, which shows
  // whether its last changes were synced.
  if (power_loss) points.emplace_back(figures.operations + 1, true);
  for (const auto& [point, power] : points) {
    {
      unstopped(s.reset);
      ++figures.points;
      std::vector<std::string> failures;
      {
        FaultDisk disk(s.scope, s.stash);
        platform::DiskInPlace in_place(disk);
        disk.stop_at(point, false);
        try {
          s.work();
          // Up to the last operation, Stopped has to end the work. Getting here means that it was
          // swallowed on the way or that fewer operations were made than in the counting run.
          if (point <= figures.operations) failures.push_back("the work ran to its end");
        } catch (const FaultDisk::Stopped&) {
        } catch (const std::exception& e) {
          failures.push_back(std::string("the stopped work failed: ") + e.what());
        }
        // The power goes once the work has let go of its files and folders, as a restarted
        // system finds them: Windows removes no name that a handle keeps open (a file opened
        // with delete sharing stays until it closes, and std::filesystem::remove_all of
        // mingw-w64 then tries its folder forever).
        if (power) disk.lose_power();
      }
      if (failures.empty()) {
        try {
          failures = s.check_stopped();
        } catch (const std::exception& e) {
          failures.push_back(std::string("the check of the stopped state failed: ") + e.what());
        }
      }
      // There is no reset before this run: the work must recover from exactly the state that the
      // stop left and check_stopped has just accepted.
      if (failures.empty()) {
        try {
          unstopped(s.work);
          failures = s.check_finished();
        } catch (const std::exception& e) {
          failures.push_back(std::string("the work after the stop failed: ") + e.what());
        }
      }
      if (failures.empty()) {
        // Only a point that passes both checks counts as held, so callers can compare held with
        // points. Failures are reported without ending the sweep, and the remaining points still
        // run.
        ++figures.held;
        continue;
      }
      const std::string where =
          point <= figures.operations
              ? "at operation " + describe(operations[static_cast<std::size_t>(point - 1)])
              : std::string("after the last operation");
      for (const std::string& failure : failures)
        ADD_FAILURE() << (power ? "power loss " : "stop ") << where << ": " << failure;
    }
  }
  return figures;
}

// RecordProperty attaches the figures to the running test in GoogleTest's report, so this must be
// called from within a test; the printed line shows them in the console too.
void record_figures(const std::string& name, const SweepFigures& figures) {
  ::testing::Test::RecordProperty(name + " operations", std::to_string(figures.operations));
  ::testing::Test::RecordProperty(name + " points", std::to_string(figures.points));
  ::testing::Test::RecordProperty(name + " held", std::to_string(figures.held));
  std::cout << name << ": " << figures.operations << " operations, " << figures.points << " stops, "
            << figures.held << " held\n";
}

}  // namespace gr::test
