#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/failures.h"
#include "base/text.h"
#include "base/utf8.h"
#include "core/file_names.h"
#include "core/kit/kit_archive.h"
#include "core/kit/unpacker.h"
#include "core/ordered_pool.h"
#include "core/package_paths.h"
#include "core/tree.h"
#include "core/zip_directory.h"
#include "core/zip_errors.h"
#include "platform/disk.h"
#include "platform/files.h"

namespace gr::bundled_kit {

namespace {

// Streams one entry into a new file, testing the flag and `abandoned` before every chunk. The
// data is held to the entry's declared size: nothing beyond it is written. The reader checks
// the CRC-32 only on the read after the last chunk, so the loop always reads to the end.
template <typename IsAbandoned>
void unpack_entry(zip_t* archive, zip_uint64_t index, const KitEntry& declared,
                  const fs::path& output, char* buffer, const CancelFlag& cancel,
                  IsAbandoned&& abandoned) {
  const std::string& name = declared.name;
  Entry entry(zip_fopen_index(archive, index, 0));
  if (!entry)
    archive_failure("The kit archive entry cannot be read: " + name, zip_get_error(archive));
  platform::File file = platform::disk().create(output, true);
  std::uint64_t left = declared.size;
  for (;;) {
    // One byte more than is left shows data beyond the declared size without writing it.
    const zip_uint64_t want = left < ARCHIVE_CHUNK ? left + 1 : ARCHIVE_CHUNK;
    const zip_int64_t n = zip_fread(entry.get(), buffer, want);
    if (n < 0)
      archive_failure("The kit archive entry cannot be read: " + name,
                      zip_file_get_error(entry.get()));
    if (n == 0) break;
    if (static_cast<std::uint64_t>(n) > left)
      throw GenericFailure("Archive entry holds more data than its declared size of " +
                           std::to_string(declared.size) + " bytes: " + name +
                           "\nDownload setup again.");
    left -= static_cast<std::uint64_t>(n);
    if (abandoned()) throw Abandoned{};
    cancel.check();
    platform::disk().write(file, buffer, static_cast<std::size_t>(n));
  }
  if (left != 0)
    throw GenericFailure("Archive entry holds less data than its declared size of " +
                         std::to_string(declared.size) + " bytes: " + name +
                         "\nDownload setup again.");
  if (zip_fclose(entry.release()) != 0)
    throw GenericFailure("The kit archive entry cannot be read: " + name);
  file.close();
}

// Whether an entry's file would stand where another entry needs a folder, letter case aside.
// Entries are then unpacked one after the other, so that which of the two fails, and how,
// never depends on which thread came first.
bool files_meet_folders(const std::vector<KitEntry>& entries) {
  std::unordered_set<std::string> folders;
  for (const KitEntry& entry : entries) {
    const std::string folded = case_fold(entry.name);
    for (std::size_t slash = folded.find('/'); slash != std::string::npos;
         slash = folded.find('/', slash + 1))
      folders.insert(folded.substr(0, slash));
  }
  return std::any_of(entries.begin(), entries.end(), [&](const KitEntry& entry) {
    return folders.contains(case_fold(entry.name));
  });
}

unsigned unpacking_threads(const std::vector<KitEntry>& entries) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  if (entries.size() < 2 || files_meet_folders(entries)) return 1;
  return static_cast<unsigned>(std::min<std::size_t>({cores, 4, entries.size()}));
}

// Entries are handed to a thread in batches of about this many bytes, each entry counted with
// kEntryCost more: many small entries cost one hand-over per batch.
constexpr std::uint64_t kBatchBytes = std::uint64_t{1} << 20;
constexpr std::uint64_t kEntryCost = std::uint64_t{16} << 10;

// Unpacks the entries on a few threads of an ordered pool, each with its own archive handle (a
// libzip handle serves one thread) and its own buffer, which bounds the memory. Entries are
// claimed in the archive's order and each one goes through every check of its own, so the
// failure reported is the one of the first failing entry in that order, as if they were
// unpacked one by one: entries before a failed one still finish, entries after it are
// abandoned at their next chunk and no new one is claimed. Whether a name repeats an earlier
// one depends on the names alone and is known before anything starts.
class Unpacker {
 public:
  Unpacker(const std::vector<KitEntry>& entries, const fs::path& staging, std::uint64_t max_path,
           const CancelFlag& cancel)
      : entries_(entries),
        safe_below_(staging),
        max_path_(max_path),
        cancel_(cancel),
        repeated_(entries.size()) {
    std::unordered_set<std::string> seen;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const std::string& name = entries[i].name;
      repeated_[i] = !seen.insert(case_fold(name)).second || (!name.empty() && name.back() == '/');
    }
  }

  // Unpacks with `archive` on this thread and with each of `more` on a thread of its own; throws
  // the failure of the first entry that failed, once every thread has ended. No thread writes
  // into the staging folder after this returns, so its owner may delete it.
  void run(zip_t* archive, const std::vector<Archive>& more) {
    std::vector<zip_t*> handles{archive};
    for (const Archive& other : more) handles.push_back(other.get());
    std::vector<std::unique_ptr<char[]>> buffers;
    for (std::size_t i = 0; i < handles.size(); ++i) buffers.emplace_back(new char[ARCHIVE_CHUNK]);
    PoolLimits limits;
    limits.weight = [this](std::size_t i) { return entries_[i].size + kEntryCost; };
    limits.batch_weight = kBatchBytes;
    OrderedPool pool(
        entries_.size(), static_cast<unsigned>(handles.size()),
        [&](std::size_t i, unsigned worker) {
          unpack_one(handles[worker], i, buffers[worker].get(),
                     [&pool, i] { return pool.abandoned(i); });
        },
        std::move(limits), /*with_owner=*/true);
    pool.finish();
  }

  // Refuses, before anything is unpacked, the first entry that the kit's trusted manifest does
  // not list, so that an unlisted entry of any size is never written. Every entry's name goes
  // through its checks first, in order, as unpacking would take them before the kit is checked.
  // Only when every listed file has its entry, of its listed size: otherwise the check of the
  // unpacked kit reports the missing or changed file first, as it always has.
  void refuse_unlisted(zip_t* archive, const std::map<std::string, std::uint64_t>& listed) {
    std::map<std::string, std::uint64_t> found;
    for (const KitEntry& entry : entries_) found.emplace(entry.name, entry.size);
    for (const auto& [path, bytes] : listed) {
      const auto entry = found.find(path);
      if (entry == found.end() || entry->second != bytes) return;
    }
    const auto unlisted = std::find_if(entries_.begin(), entries_.end(), [&](const KitEntry& e) {
      return e.name != KIT_MANIFEST && !listed.contains(e.name);
    });
    if (unlisted == entries_.end()) return;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      cancel_.check();
      check_name(archive, i);
    }
    throw ValidationError("Unlisted files in build kit\nNot listed in kit.json: " + unlisted->name);
  }

 private:
  // The checks of an entry that its directory record decides; returns its output path.
  std::pair<fs::path, std::uint32_t> check_name(zip_t* archive, std::size_t i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const std::string& name = entries_[i].name;
    if (repeated_[i]) throw ValidationError("Duplicate or unexpected archive entry: " + name);
    const std::uint32_t mode = entry_mode(archive, index);
    if ((mode & 0170000) == 0120000)
      throw ValidationError("Linked archive files are not supported: " + name);
    fs::path output = safe_below_(name);
    if (utf16_length(name) > max_path_)
      throw ValidationError("Archive path exceeds its recorded limit: " + name);
    return {std::move(output), mode};
  }

  template <typename IsAbandoned>
  void unpack_one(zip_t* archive, std::size_t i, char* buffer, IsAbandoned&& abandoned) {
    const auto index = static_cast<zip_uint64_t>(i);
    cancel_.check();
    const auto [output, mode] = check_name(archive, i);
    create_folders(output.parent_path());
    unpack_entry(archive, index, entries_[i], output, buffer, cancel_, abandoned);
    // Kit tools must stay runnable where the system decides that by a permission bit.
    if ((mode & 0100) != 0) {
      std::error_code ec;
      fs::permissions(output, fs::perms::owner_exec, fs::perm_options::add, ec);
      if (ec) throw_platform("Cannot set file permissions", output, ec);
    }
  }

  const std::vector<KitEntry>& entries_;
  const SafeBelow safe_below_;  // output paths: no level at or above the staging folder per entry
  const std::uint64_t max_path_;
  const CancelFlag& cancel_;
  std::vector<bool> repeated_;  // a folder entry, or a name that an earlier entry had
};

}  // namespace

std::vector<std::string> unpack(const fs::path& archive_path, const fs::path& staging,
                                std::uint64_t max_path, const std::string& identity,
                                const CancelFlag& cancel) {
  Archive archive = open_archive(archive_path);
  const std::vector<KitEntry> entries = directory(archive_path, archive.get());
  Unpacker unpacker(entries, staging, max_path, cancel);
  if (const std::optional<std::map<std::string, std::uint64_t>> listed =
          listed_paths(archive.get(), entries, identity))
    unpacker.refuse_unlisted(archive.get(), *listed);
  std::vector<Archive> more;
  for (unsigned i = 1, threads = unpacking_threads(entries); i < threads; ++i) {
    more.push_back(open_archive(archive_path));
    // The file is opened again: each handle must see the directory that was checked.
    if (!agrees_with(more.back().get(), entries))
      throw GenericFailure("The kit archive's directory cannot be read: " +
                           utf8_text(archive_path));
  }
  unpacker.run(archive.get(), more);
  std::vector<std::string> names;
  names.reserve(entries.size());
  for (const KitEntry& entry : entries) names.push_back(entry.name);
  return names;
}

}  // namespace gr::bundled_kit
