#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "base/failures.h"
#include "base/text.h"
#include "base/utf8.h"
#include "core/acquire/wheel_record.h"
#include "core/application.h"
#include "core/documents.h"
#include "core/file_names.h"
#include "core/kit/bundled_kit.h"
#include "core/kit/cached_kit.h"
#include "core/kit/kit.h"
#include "core/package_paths.h"
#include "core/random_name.h"
#include "core/tree.h"
#include "core/verify.h"
#include "core/zip_directory.h"
#include "core/zip_errors.h"
#include "platform/files.h"
#include "platform/folder_hold.h"
#include "platform/program.h"
#include "platform/secure_folder.h"
#include "platform/system_error.h"
#include "platform/user_folders.h"

namespace gr {

namespace {

constexpr std::size_t kChunk = 1 << 20;
constexpr std::size_t kPathLimit = 240;
// The cached kit's folder is named by this many leading digits of the kit identity.
constexpr std::size_t kIdentityNameLength = 12;
constexpr const char* kDamagedArchive = "Setup download is damaged. Download the installer again.";

struct EmbeddedKitRecord {
  std::string archive_sha256;
  std::string kit_sha256;
  std::uint64_t max_path = 0;
};

EmbeddedKitRecord read_record(const fs::path& metadata) {
  const Json record = read_plain(metadata);
  if (!record.is_object())
    throw GenericFailure("The embedded kit record is not a JSON object: " + utf8_text(metadata));
  const auto member = [&](const char* name, bool (Json::*is_type)() const noexcept,
                          const char* type) -> const Json& {
    const auto it = record.find(name);
    if (it == record.end())
      throw GenericFailure(std::string("Missing member \"") + name + "\": " + utf8_text(metadata));
    if (!((*it).*is_type)())
      throw GenericFailure(std::string("Member \"") + name + "\" must be " + type + ": " +
                           utf8_text(metadata));
    return *it;
  };
  EmbeddedKitRecord result;
  result.archive_sha256 = member("archive_sha256", &Json::is_string, "a text").get<std::string>();
  result.kit_sha256 = member("kit_sha256", &Json::is_string, "a text").get<std::string>();
  // A whole number that is not negative: the parser keeps those as unsigned integers.
  result.max_path = member("max_path", &Json::is_number_unsigned, "a whole number from 0 up")
                        .get<std::uint64_t>();
  return result;
}

bool is_identity(const std::string& text) {
  return text.size() == 64 && text.find_first_not_of(LOWER_HEX) == std::string::npos;
}

bool path_exists(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  if (ec && !platform::is_missing_error(ec)) throw_platform("Cannot read folder", path, ec);
  return fs::exists(status);
}

void rename_folder(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) throw_platform("Cannot rename folder", from, ec);
}

// A kit that failed its reuse check is kept for inspection under a fresh name.
void set_aside(const fs::path& cache, const fs::path& target, const std::string& id12) {
  for (int attempt = 0;; ++attempt) {
    const fs::path aside = safe(cache, id12 + ".damaged-" + random_text(8, LOWER_HEX));
    // A rename onto an existing empty folder would succeed silently; never reuse a name.
    if (path_exists(aside) && attempt < 15) continue;
    rename_folder(target, aside);
    return;
  }
}

// The staging folder of one extraction, held while the extraction runs and deleted with its
// contents on every way out unless it was promoted.
class StagingFolder {
 public:
  explicit StagingFolder(const fs::path& cache) {
    for (int attempt = 0;; ++attempt) {
      fs::path candidate = cache / ("extract-" + random_text(8, NAME_CHARACTERS));
      // Another extraction clearing abandoned staging folders may take a new one before its
      // creator holds it; it deletes it then, and this one tries another name.
      if (platform::create_private_folder(candidate)) {
        hold_ = platform::FolderHold::take(candidate);
        if (hold_) {
          path_ = std::move(candidate);
          return;
        }
      }
      if (attempt == 15)
        throw_platform("Cannot create folder", candidate,
                       std::make_error_code(std::errc::file_exists));
    }
  }
  ~StagingFolder() {
    if (!hold_) return;
    try {
      hold_->remove();
    } catch (const PlatformError&) {
      // Left for the next extraction, which removes staging folders that nobody holds.
    }
  }
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;

  const fs::path& path() const { return path_; }
  void promote(const fs::path& target) {
    hold_->rename(target);
    hold_.reset();
  }

 private:
  std::unique_ptr<platform::FolderHold> hold_;
  fs::path path_;
};

// Staging folders that a killed extraction left behind (a SIGKILL or a power loss leaves no
// way to clean up) are deleted. Every running extraction, of this kit or of another one in the
// same cache, holds its staging folder, so one that can be held belongs to nobody. A folder
// that cannot be deleted now is left for a later run.
void remove_abandoned_staging(const fs::path& cache) {
  std::error_code error;
  for (fs::directory_iterator entry(cache, error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string name = utf8_text(entry->path().filename());
    if (!name.starts_with("extract-")) continue;
    try {
      if (auto hold = platform::FolderHold::take(entry->path())) hold->remove();
    } catch (const PlatformError&) {
    }
  }
}

struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

struct EntryCloser {
  void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};
using Entry = std::unique_ptr<zip_file_t, EntryCloser>;

Archive open_archive(const fs::path& path) {
  int code = 0;
  // Without ZIP_CHECKCONS: its refusal of a repeated name would not say which entry it was,
  // and our own check of the names does.
  zip_t* raw = zip_open(utf8_text(path).c_str(), ZIP_RDONLY, &code);
  if (raw == nullptr) {
    ZipError error;
    zip_error_init_with_code(&error.error, code);
    archive_failure("The kit archive cannot be read: " + utf8_text(path), &error.error);
  }
  return Archive(raw);
}

// ---- the central directory, read by us ---------------------------------------------------
// Names, sizes and places come from our own reading of the directory (core/zip_directory.h).

struct KitEntry : DirectoryEntry {
  std::string name;  // decoded, with "/" separators
};

constexpr std::uint32_t kLocalSignature = 0x04034b50;

// The name as the entry stores it: UTF-8 when its language-encoding flag (bit 11) is set,
// else code page 437. Extra fields play no part.
std::string decode_name(const std::string& raw, bool utf8) {
  std::string name = utf8 ? raw : cp437_to_utf8(raw);
  if (!valid_utf8(name))
    throw GenericFailure("The kit archive has an entry name that is not valid UTF-8: " +
                         clean_utf8(name));
  if (fs::path::preferred_separator == '\\')
    for (char& c : name)
      if (c == '\\') c = '/';
  return name;
}

// Refuses an entry whose local header and data share bytes with an earlier entry's: several
// directory records pointing at one block would unpack it again and again.
void check_overlaps(ArchiveBytes& bytes, const std::vector<KitEntry>& entries) {
  std::map<std::uint64_t, std::uint64_t> taken;  // start -> end of the spans seen so far
  for (const KitEntry& entry : entries) {
    const std::optional<std::string> header = bytes.read(entry.header_offset, 30);
    if (!header || little_endian(*header, 0, 4) != kLocalSignature)
      throw GenericFailure("The kit archive entry cannot be read: " + entry.name);
    const std::uint64_t start = entry.header_offset;
    const std::uint64_t data =
        start + 30 + little_endian(*header, 26, 2) + little_endian(*header, 28, 2);
    if (entry.compressed > bytes.size() || data > bytes.size() - entry.compressed)
      throw GenericFailure("The kit archive entry cannot be read: " + entry.name);
    const std::uint64_t end = data + entry.compressed;
    const auto next = taken.lower_bound(start);
    const bool overlaps = (next != taken.end() && next->first < end) ||
                          (next != taken.begin() && std::prev(next)->second > start);
    if (overlaps)
      throw GenericFailure("Archive entry overlaps another entry: " + entry.name +
                           "\nDownload setup again.");
    taken.emplace(start, end);
  }
}

// Every entry of the archive, refused as a whole before anything is unpacked when two share
// their data.
std::vector<KitEntry> directory(const fs::path& path, zip_t* archive) {
  const std::string failure = "The kit archive cannot be read: " + utf8_text(path);
  ArchiveBytes bytes(path, failure);
  std::vector<KitEntry> entries;
  for (DirectoryEntry& entry : read_directory(
           bytes, archive, "The kit archive's directory cannot be read: " + utf8_text(path))) {
    KitEntry kit_entry{std::move(entry), {}};
    kit_entry.name = decode_name(kit_entry.raw_name, kit_entry.utf8);
    entries.push_back(std::move(kit_entry));
  }
  check_overlaps(bytes, entries);
  return entries;
}

std::uint32_t entry_mode(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0)
    archive_failure("The kit archive has an unreadable entry", zip_get_error(archive));
  return attributes >> 16;
}

// Thrown inside an entry's unpacking when an earlier entry has failed: its outcome no longer
// matters.
struct Abandoned {};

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
  platform::File file = platform::File::create_exclusive(output);
  std::uint64_t left = declared.size;
  for (;;) {
    // One byte more than is left shows data beyond the declared size without writing it.
    const zip_uint64_t want = left < kChunk ? left + 1 : kChunk;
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
    file.write(buffer, static_cast<std::size_t>(n));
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

// Unpacks the entries on a few threads, each with its own archive handle (a libzip handle
// serves one thread) and its own buffer, which bounds the memory. Entries are claimed in the
// archive's order and each one goes through every check of its own, so the failure reported
// is the one of the first failing entry in that order, as if they were unpacked one by one:
// entries before a failed one still finish, entries after it are abandoned at their next
// chunk and no new one is claimed. Whether a name repeats an earlier one depends on the names
// alone and is known before anything starts.
class Unpacker {
 public:
  Unpacker(const std::vector<KitEntry>& entries, const fs::path& staging, std::uint64_t max_path,
           const CancelFlag& cancel)
      : entries_(entries),
        staging_(staging),
        max_path_(max_path),
        cancel_(cancel),
        repeated_(entries.size()),
        end_(entries.size()) {
    std::unordered_set<std::string> seen;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const std::string& name = entries[i].name;
      repeated_[i] = !seen.insert(case_fold(name)).second || (!name.empty() && name.back() == '/');
    }
  }

  // Unpacks with `archive` on this thread and with each of `more` on a thread of its own; throws
  // the failure of the first entry that failed, once every thread has ended.
  void run(zip_t* archive, const std::vector<Archive>& more) {
    std::vector<std::thread> threads;
    try {
      for (const Archive& other : more)
        threads.emplace_back([this, handle = other.get()] { work(handle); });
      work(archive);
    } catch (...) {
      // No thread may write into the staging folder once its owner deletes it.
      stop();
      for (std::thread& thread : threads) thread.join();
      throw;
    }
    for (std::thread& thread : threads) thread.join();
    if (failure_) std::rethrow_exception(failure_);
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
  void stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    end_ = 0;
  }

  void work(zip_t* archive) {
    std::unique_ptr<char[]> buffer(new char[kChunk]);
    for (;;) {
      std::size_t index = 0;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (next_ >= end_) return;
        index = next_++;
      }
      try {
        unpack_one(archive, index, buffer.get());
      } catch (const Abandoned&) {
        // An earlier entry failed.
      } catch (...) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (index < end_) {
          end_ = index;
          failure_ = std::current_exception();
        }
      }
    }
  }

  // The checks of an entry that its directory record decides; returns its output path.
  std::pair<fs::path, std::uint32_t> check_name(zip_t* archive, std::size_t i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const std::string& name = entries_[i].name;
    if (repeated_[i]) throw ValidationError("Duplicate or unexpected archive entry: " + name);
    const std::uint32_t mode = entry_mode(archive, index);
    if ((mode & 0170000) == 0120000)
      throw ValidationError("Linked archive files are not supported: " + name);
    fs::path output = safe(staging_, name);
    if (utf16_length(name) > max_path_)
      throw ValidationError("Archive path exceeds its recorded limit: " + name);
    return {std::move(output), mode};
  }

  void unpack_one(zip_t* archive, std::size_t i, char* buffer) {
    const auto index = static_cast<zip_uint64_t>(i);
    cancel_.check();
    const auto [output, mode] = check_name(archive, i);
    create_folders(output.parent_path());
    unpack_entry(archive, index, entries_[i], output, buffer, cancel_, [&] {
      std::lock_guard<std::mutex> lock(mutex_);
      return i >= end_;
    });
    // Kit tools must stay runnable where the system decides that by a permission bit.
    if ((mode & 0100) != 0) {
      std::error_code ec;
      fs::permissions(output, fs::perms::owner_exec, fs::perm_options::add, ec);
      if (ec) throw_platform("Cannot set file permissions", output, ec);
    }
  }

  const std::vector<KitEntry>& entries_;
  const fs::path& staging_;
  const std::uint64_t max_path_;
  const CancelFlag& cancel_;
  std::vector<bool> repeated_;  // a folder entry, or a name that an earlier entry had
  std::mutex mutex_;
  std::size_t next_ = 0;  // the next entry to claim
  std::size_t end_;       // the first entry that failed, or the number of entries; entries
                          // from it on are abandoned
  std::exception_ptr failure_;
};

// The package paths that the archive's kit.json lists, read from the archive without
// unpacking it, when that kit.json is the kit's own (its digest is the identity). Nothing when
// it is missing, too large, foreign or not a readable list: the checks after unpacking then
// report what is wrong.
std::optional<std::map<std::string, std::uint64_t>> listed_paths(
    zip_t* archive, const std::vector<KitEntry>& entries, const std::string& identity) {
  constexpr std::uint64_t kManifestLimit = 64 << 20;
  const auto manifest = std::find_if(entries.begin(), entries.end(),
                                     [](const KitEntry& e) { return e.name == KIT_MANIFEST; });
  if (manifest == entries.end() || manifest->size > kManifestLimit) return std::nullopt;
  Entry entry(zip_fopen_index(archive, static_cast<zip_uint64_t>(manifest - entries.begin()), 0));
  if (!entry) return std::nullopt;
  std::string bytes;
  std::string buffer(kChunk, '\0');
  for (;;) {
    const zip_int64_t n = zip_fread(entry.get(), buffer.data(), buffer.size());
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    bytes.append(buffer.data(), static_cast<std::size_t>(n));
    if (bytes.size() > manifest->size) return std::nullopt;
  }
  if (sha_bytes(bytes) != identity) return std::nullopt;
  const Json json = Json::parse(bytes, nullptr, false);
  if (!json.is_object() || !json.contains("files") || !json["files"].is_array())
    return std::nullopt;
  std::map<std::string, std::uint64_t> listed;
  for (const Json& row : json["files"]) {
    if (!row.is_object() || !row.contains("path") || !row["path"].is_string() ||
        !row.contains("bytes") || !row["bytes"].is_number_unsigned())
      return std::nullopt;
    listed.emplace(row["path"].get<std::string>(), row["bytes"].get<std::uint64_t>());
  }
  return listed;
}

// Unpacks every entry into `staging`. Returns the entry names, in the archive's order.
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

// The staging folder is deleted before anyone reads a message, so a message about a staged file
// names the archive entry instead: its path below the staging folder, with "/" separators.
std::string naming_entries(std::string message, const fs::path& staging) {
  std::error_code ec;
  const fs::path resolved = fs::weakly_canonical(staging, ec);
  for (const fs::path& folder : {staging, ec ? staging : resolved}) {
    const std::string prefix = utf8_text(folder.lexically_normal() / "");
    for (std::size_t at = message.find(prefix); at != std::string::npos;
         at = message.find(prefix, at)) {
      message.erase(at, prefix.size());
      if (fs::path::preferred_separator == '\\')
        for (std::size_t k = at; k < message.size() && message[k] != '\n'; ++k)
          if (message[k] == '\\') message[k] = '/';
    }
  }
  return message;
}

// Runs a check of the staged kit, with its failures naming archive entries.
template <typename Check>
void check_staged(const fs::path& staging, Check&& check) {
  try {
    check();
  } catch (const ValidationError& e) {
    throw ValidationError(naming_entries(e.what(), staging));
  } catch (const PlatformError& e) {
    throw PlatformError(naming_entries(e.what(), staging), e.code());
  } catch (const GenericFailure& e) {
    throw GenericFailure(naming_entries(e.what(), staging));
  }
}

// The kit cache folder `parent` after the path length limit, made absolute with the links above
// it resolved (a linked home folder is the player's system) and passed through `safe`. Reads
// nothing but the folder's path.
fs::path cache_folder(const EmbeddedKitRecord& record, const fs::path& parent) {
  // Without a trailing separator, so that its name is its last component.
  const fs::path absolute = resolve_above(parent);
  if (!bundled_kit::fits_cache(utf16_length(utf8_text(absolute)), record.max_path))
    throw ValidationError(
        "Setup cache path is too long. Use --kit-cache with a short folder path.");
  try {
    return safe(absolute.parent_path(), utf8_text(absolute.filename()));
  } catch (const ValidationError& e) {
    // A drive root has no name to show after safe's colon; every refusal names the folder.
    throw ValidationError(std::string(e.what()) +
                          (absolute.has_filename()
                               ? "\nKit cache folder: "
                               : "\nThe kit cache cannot be the root of a drive: ") +
                          shown_path(absolute));
  }
}

}  // namespace

bool bundled_kit::fits_cache(std::uint64_t folder_length, std::uint64_t max_path) {
  // max_path comes from the record: compared, never added, so no value can wrap the sum.
  const std::uint64_t fixed = folder_length + 1 + kIdentityNameLength + 1;
  return fixed < kPathLimit && max_path < kPathLimit - fixed;
}

fs::path bundled_kit::extract(const fs::path& archive, const fs::path& metadata,
                              const fs::path& parent, const CancelFlag& cancel,
                              const StatusSink& status) {
  // Nothing is written until the cache folder has passed every check.
  const EmbeddedKitRecord record = read_record(metadata);

  // A verified copy in the cache is checked while the archive is hashed. The check only reads,
  // and what it finds is used only once the archive has proved sound and the lock is held.
  std::optional<cached_kit::EarlyCheck> early;
  try {
    if (is_identity(record.kit_sha256)) {
      const fs::path target =
          safe(cache_folder(record, parent), record.kit_sha256.substr(0, kIdentityNameLength));
      if (path_exists(target)) early.emplace(target, record.kit_sha256, cancel);
    }
  } catch (const std::exception&) {
    // Reported below, in its turn, after the archive's digest.
  }

  if (sha(archive) != record.archive_sha256) throw ValidationError(kDamagedArchive);
  if (!is_identity(record.kit_sha256)) throw ValidationError("Invalid embedded kit identity");
  const std::string id12 = record.kit_sha256.substr(0, kIdentityNameLength);
  const fs::path cache = cache_folder(record, parent);

  create_folders(cache);
  const fs::path target = safe(cache, id12);
  const Lock lock(safe(cache, id12 + ".lock"));
  remove_abandoned_staging(cache);

  if (path_exists(target)) {
    std::exception_ptr failure;
    if (std::optional<std::exception_ptr> found = early ? early->outcome(target) : std::nullopt) {
      failure = *found;
    } else {
      try {
        cached_kit::check(target, record.kit_sha256, &cancel);
      } catch (...) {
        failure = std::current_exception();
      }
    }
    if (!failure) {
      status("Setup Files Verified");
      return target;
    }
    try {
      std::rethrow_exception(failure);
    } catch (const ValidationError&) {
    } catch (const PlatformError&) {
    }
    set_aside(cache, target, id12);
  }
  early.reset();

  status("Preparing Setup Files");
  StagingFolder staging(cache);
  const std::vector<std::string> names =
      unpack(archive, staging.path(), record.max_path, record.kit_sha256, cancel);
  if (std::find(names.begin(), names.end(), KIT_MANIFEST) == names.end())
    throw PlatformError(
        "The kit archive has no kit.json: " + utf8_text(archive) + "\nDownload setup again.",
        std::make_error_code(std::errc::no_such_file_or_directory));
  check_staged(staging.path(), [&] {
    if (sha(staging.path() / KIT_MANIFEST) != record.kit_sha256)
      throw ValidationError("Extracted kit checksum mismatch. Download setup again.");
    kit(staging.path(), &cancel);
  });
  staging.promote(target);
  platform::sync_folder(cache);
  status("Setup Files Verified");
  return target;
}

}  // namespace gr
