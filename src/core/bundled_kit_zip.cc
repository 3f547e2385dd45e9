/*
 * Finds the kit folder for setup and, when a kit archive lies beside the program, turns that
 * archive into a verified folder in a per-user cache. Control starts in resolve, which hands the
 * archive and its JSON record to extract. There the archive's digest is compared with the record
 * before libzip opens it. A cached folder that still passes its checks is reused; otherwise the
 * archive is unpacked into a staging folder, checked, and renamed to its final name. That name is
 * the first 12 characters of the kit digest, so different kits can share one cache.
 */
#include <zip.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>

#include "core/application.h"
#include "core/bundled_kit.h"
#include "core/documents.h"
#include "core/failures.h"
#include "core/files.h"
#include "core/kit.h"
#include "core/random_name.h"
#include "core/text.h"
#include "core/utf8.h"
#include "platform/files.h"
#include "platform/program.h"
#include "platform/secure_folder.h"
#include "platform/system_error.h"
#include "platform/user_folders.h"

namespace gr {

namespace {

// This is both the size of the buffer that unpack allocates and the most that unpack_entry reads
// into it, so the two must stay tied to this one constant.
constexpr std::size_t kChunk = 1 << 20;
constexpr std::size_t kPathLimit = 240;
constexpr const char* kDamagedArchive = "Setup download is damaged. Download the installer again.";

// archive_sha256 covers the whole zip and kit_sha256 covers the kit.json inside it. max_path is
// the greatest length of an entry name, counted in UTF-16 units relative to the kit folder.
struct EmbeddedKitRecord {
  std::string archive_sha256;
  std::string kit_sha256;
  std::uint64_t max_path = 0;
};

EmbeddedKitRecord read_record(const fs::path& metadata) {
  const Json record = read_plain(metadata);
  if (!record.is_object())
    throw GenericFailure("The embedded kit record is not a JSON object: " + utf8_text(metadata));
  // Looks up a required member and tests its JSON type before it is converted. The returned
  // reference points into `record`, so the values are copied out before read_record returns.
  const auto member = [&](const char* name, bool (Json::*is_type)() const noexcept,
                          const char* type) -> const Json& {
    const auto it = record.find(name);
    if (it == record.end())
      throw GenericFailure(std::string("The embedded kit record has no member ") + name);
    if (!((*it).*is_type)())
      throw GenericFailure(std::string("The embedded kit record member ") + name + " is not " +
                           type);
    return *it;
  };
  EmbeddedKitRecord result;
  result.archive_sha256 = member("archive_sha256", &Json::is_string, "a text").get<std::string>();
  result.kit_sha256 = member("kit_sha256", &Json::is_string, "a text").get<std::string>();
  // A whole number that is not negative: the parser keeps those as unsigned integers.
  result.max_path =
      member("max_path", &Json::is_number_unsigned, "a whole number").get<std::uint64_t>();
  return result;
}

// Uppercase digests are refused, since digests are compared as plain text and the first 12
// characters become a folder name.
bool is_identity(const std::string& text) {
  return text.size() == 64 && text.find_first_not_of(LOWER_HEX) == std::string::npos;
}

void create_folders(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw_platform("Cannot create folder", folder, ec);
}

// The status is that of the path itself, not of a link's target, so a dangling link still counts
// as existing. A missing path gives false; other errors throw.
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

// The staging folder of one extraction, deleted with its contents on every way out unless
// it was promoted.
class StagingFolder {
 public:
  // Tries up to 16 random names. path_ is set only once the folder has been created, so the object
  // never holds a folder it did not make.
  explicit StagingFolder(const fs::path& cache) {
    for (int attempt = 0;; ++attempt) {
      fs::path candidate = cache / ("extract-" + random_text(8, NAME_CHARACTERS));
      if (platform::create_private_folder(candidate)) {
        path_ = std::move(candidate);
        return;
      }
      if (attempt == 15)
        throw_platform("Cannot create folder", candidate,
                       std::make_error_code(std::errc::file_exists));
    }
  }
  // Errors are swallowed because this may run while another exception is unwinding, and a second
  // one would end the program.
  ~StagingFolder() {
    if (path_.empty()) return;
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;

  const fs::path& path() const { return path_; }
  // path_ is cleared only after the rename succeeds. If the rename throws, the destructor still
  // deletes the staged files; without the clearing, it would go on working with a name that has
  // been given up.
  void promote(const fs::path& target) {
    rename_folder(path_, target);
    path_.clear();
  }

 private:
  fs::path path_;
};

struct ArchiveCloser {
  // Discarding frees the handle without writing anything back, which suits an archive opened
  // read-only.
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

struct EntryCloser {
  // The result is dropped here, so this serves the failure paths; unpack_entry closes the entry
  // itself on success to see the result.
  void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};
using Entry = std::unique_ptr<zip_file_t, EntryCloser>;

// A broken archive is a generic failure; only the system's own refusals are PlatformErrors.
[[noreturn]] void archive_failure(const std::string& what, zip_error_t* error) {
  const std::string text = clean_utf8(zip_error_strerror(error));
  if (zip_error_system_type(error) == ZIP_ET_SYS && zip_error_code_system(error) != 0)
    throw PlatformError(what + "\n" + text,
                        std::error_code(zip_error_code_system(error), std::generic_category()));
  throw GenericFailure(what + "\n" + text);
}

Archive open_archive(const fs::path& path) {
  int code = 0;
  // Without ZIP_CHECKCONS: its refusal of a repeated name would not say which entry it was,
  // and our own check of the names does.
  zip_t* raw = zip_open(utf8_text(path).c_str(), ZIP_RDONLY, &code);
  if (raw == nullptr) {
    // A failed zip_open leaves no archive to ask for its error, only a code. archive_failure never
    // returns, so the error object is released by Fini during unwinding.
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    struct Fini {
      zip_error_t* e;
      ~Fini() { zip_error_fini(e); }
    } fini{&error};
    archive_failure("The kit archive cannot be read: " + utf8_text(path), &error);
  }
  return Archive(raw);
}

// The entry's name: UTF-8 when its language-encoding flag is set, else code page 437.
std::string entry_name(zip_t* archive, zip_uint64_t index) {
  const char* raw = zip_get_name(archive, index, ZIP_FL_ENC_STRICT);
  if (raw == nullptr)
    archive_failure("The kit archive has an unreadable entry name", zip_get_error(archive));
  std::string name = raw;
  if (!valid_utf8(name))
    throw GenericFailure("The kit archive has an entry name that is not valid UTF-8: " +
                         clean_utf8(name));
  // On Windows both separators mean the same, so "a\b" and "a/b" must become one spelling before
  // the duplicate and trailing slash tests.
  if (fs::path::preferred_separator == '\\')
    for (char& c : name)
      if (c == '\\') c = '/';
  return name;
}

// The upper 16 bits of the external attributes carry the Unix mode. An entry with zeros there
// counts as neither a link nor executable.
std::uint32_t entry_mode(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0)
    archive_failure("The kit archive has an unreadable entry", zip_get_error(archive));
  return attributes >> 16;
}

// Streams one entry into a new file, testing the flag before every chunk. The reader checks
// the CRC-32 only on the read after the last chunk, so the loop always reads to the end.
void unpack_entry(zip_t* archive, zip_uint64_t index, const std::string& name,
                  const fs::path& output, char* buffer, const CancelFlag& cancel) {
  Entry entry(zip_fopen_index(archive, index, 0));
  if (!entry)
    archive_failure("The kit archive entry cannot be read: " + name, zip_get_error(archive));
  platform::File file = platform::File::create_exclusive(output);
  for (;;) {
    const zip_int64_t n = zip_fread(entry.get(), buffer, kChunk);
    if (n < 0)
      archive_failure("The kit archive entry cannot be read: " + name,
                      zip_file_get_error(entry.get()));
    if (n == 0) break;
    cancel.check();
    file.write(buffer, static_cast<std::size_t>(n));
  }
  // release() gives up ownership first, so the handle is not closed a second time when `entry` is
  // destroyed.
  if (zip_fclose(entry.release()) != 0)
    throw GenericFailure("The kit archive entry cannot be read: " + name);
  file.close();
}

void unpack(const fs::path& archive_path, const fs::path& staging, std::uint64_t max_path,
            const CancelFlag& cancel) {
  Archive archive = open_archive(archive_path);
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  std::unordered_set<std::string> seen;
  std::unique_ptr<char[]> buffer(new char[kChunk]);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    cancel.check();
    const std::string name = entry_name(archive.get(), index);
    // Names are compared case-folded: "Kit.json" and "kit.json" would be one file on a
    // case-insensitive file system. Folder entries are refused too, as folders are created from
    // the file names.
    std::string folded = case_fold(name);
    if (seen.count(folded) != 0 || (!name.empty() && name.back() == '/'))
      throw ValidationError("Duplicate or unexpected archive entry: " + name);
    seen.insert(std::move(folded));
    // The mask keeps the file type: 0120777 gives 0120000, a symbolic link, while 0100755 gives
    // 0100000 and passes.
    const std::uint32_t mode = entry_mode(archive.get(), index);
    if ((mode & 0170000) == 0120000)
      throw ValidationError("Linked archive files are not supported: " + name);
    const fs::path output = safe(staging, name);
    // extract measured the cache path using max_path, so a longer name would break that
    // calculation.
    if (utf16_length(name) > max_path)
      throw ValidationError("Archive path exceeds its recorded limit: " + name);
    create_folders(output.parent_path());
    unpack_entry(archive.get(), index, name, output, buffer.get(), cancel);
    // Kit tools must stay runnable where the system decides that by a permission bit.
    if ((mode & 0100) != 0) {
      std::error_code ec;
      fs::permissions(output, fs::perms::owner_exec, fs::perm_options::add, ec);
      if (ec) throw_platform("Cannot set file permissions", output, ec);
    }
  }
}

}  // namespace

// The order is archive, then record, as resolve unpacks it. Neither file is checked for existence
// here.
std::pair<fs::path, fs::path> embedded() {
  const fs::path folder = data_folder();
  return {folder / "bundled-kit.zip", folder / "bundled-kit.json"};
}

// An empty LOCALAPPDATA is treated like an unset one; otherwise the cache path would become
// relative.
fs::path default_kit_cache() {
  const std::optional<std::string> local = platform::environment_variable("LOCALAPPDATA");
  if (local && !local->empty()) return utf8_path(*local) / "GR" / "kit";
  return platform::home_folder() / "GR" / "kit";
}

fs::path extract(const fs::path& archive, const fs::path& metadata, const fs::path& parent,
                 const CancelFlag& cancel, const StatusSink& status) {
  // Nothing is written until the cache folder has passed every check.
  const EmbeddedKitRecord record = read_record(metadata);
  if (sha(archive) != record.archive_sha256) throw ValidationError(kDamagedArchive);
  if (!is_identity(record.kit_sha256)) throw ValidationError("Invalid embedded kit identity");
  const std::string id12 = record.kit_sha256.substr(0, 12);

  // Made absolute without resolving links and without a trailing separator, so that its name
  // is its last component.
  const fs::path absolute = absolute_path(parent);
  // Adds up cache path, separator, 12-character folder name, separator and longest entry name.
  // With a cache path of 30 units, a max_path of 195 gives 239 and is accepted; 196 gives 240 and
  // is refused.
  const std::uint64_t longest =
      utf16_length(utf8_text(absolute)) + 1 + id12.size() + 1 + record.max_path;
  if (longest >= kPathLimit)
    throw ValidationError(
        "Setup cache path is too long. Use --kit-cache with a short folder path.");
  const fs::path cache = safe(absolute.parent_path(), utf8_text(absolute.filename()));

  create_folders(cache);
  const fs::path target = safe(cache, id12);
  // Held until the function returns, covering the reuse check, the setting aside and the
  // promotion. Being declared before `staging`, it is also released after the staging folder has
  // been cleaned up.
  const Lock lock(safe(cache, id12 + ".lock"));

  if (path_exists(target)) {
    // A validation or platform failure here means the cached folder is not reused, and setup goes
    // on to unpack afresh. Exceptions of other types leave the function with the folder still in
    // place.
    try {
      if (sha(target / "kit.json") != record.kit_sha256)
        throw ValidationError("Cached kit identity changed");
      kit(target, &cancel);
      status("Setup Files Verified");
      return target;
    } catch (const ValidationError&) {
    } catch (const PlatformError&) {
    }
    set_aside(cache, target, id12);
  }

  status("Preparing Setup Files");
  StagingFolder staging(cache);
  unpack(archive, staging.path(), record.max_path, cancel);
  // Both checks run on the staging folder, so an extraction that fails or is interrupted never
  // appears under the final name.
  if (sha(staging.path() / "kit.json") != record.kit_sha256)
    throw ValidationError("Extracted kit checksum mismatch. Download setup again.");
  kit(staging.path(), &cancel);
  staging.promote(target);
  platform::sync_folder(cache);
  status("Setup Files Verified");
  return target;
}

// An explicit kit wins and is returned unchecked. Next comes the archive beside the program; if it
// is absent or its status cannot be read, the plain "kit" folder is returned, also without a
// check.
fs::path resolve(const std::optional<fs::path>& explicit_kit, const fs::path& application_folder,
                 const std::optional<fs::path>& cache, const CancelFlag& cancel,
                 const StatusSink& status) {
  if (explicit_kit) return *explicit_kit;
  const auto [archive, metadata] = embedded();
  std::error_code ec;
  if (fs::is_regular_file(archive, ec))
    return extract(archive, metadata, cache ? *cache : default_kit_cache(), cancel, status);
  return application_folder / "kit";
}

}  // namespace gr
