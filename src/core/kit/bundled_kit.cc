#include "core/kit/bundled_kit.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/failures.h"
#include "base/text.h"
#include "base/utf8.h"
#include "core/application.h"
#include "core/documents.h"
#include "core/file_names.h"
#include "core/kit/cached_kit.h"
#include "core/kit/embedded_record.h"
#include "core/kit/kit.h"
#include "core/kit/kit_cache.h"
#include "core/kit/unpacker.h"
#include "core/package_paths.h"
#include "core/random_name.h"
#include "core/tree.h"
#include "core/verify.h"
#include "platform/desktop.h"
#include "platform/disk.h"
#include "platform/files.h"
#include "platform/program.h"
#include "platform/user_environment.h"

namespace gr::bundled_kit {

namespace {

constexpr std::size_t kPathLimit = 240;
constexpr const char* kDamagedArchive = "Setup download is damaged. Download the installer again.";

bool is_identity(const std::string& text) {
  return text.size() == 64 && text.find_first_not_of(LOWER_HEX) == std::string::npos;
}

// The staging folder is deleted before anyone reads a message, so a message about a staged file
// names the archive entry instead: its path below the staging folder, with "/" separators.
std::string naming_entries(std::string message, const fs::path& staging) {
  fs::path resolved = staging;
  try {
    resolved = resolved_path(staging);
  } catch (const PlatformError&) {
    // Named as written only.
  }
  for (const fs::path& folder : {staging, resolved}) {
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
  if (!fits_cache(utf16_length(utf8_text(absolute)), record.max_path))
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

std::pair<fs::path, fs::path> embedded() {
  const fs::path folder = data_folder();
  return {folder / "bundled-kit.zip", folder / "bundled-kit.json"};
}

fs::path default_cache() {
  return platform::kit_cache_folder();
}

fs::path resolve(const std::optional<fs::path>& explicit_kit, const fs::path& application_folder,
                 const std::optional<fs::path>& cache, const CancelFlag& cancel,
                 const StatusSink& status) {
  if (explicit_kit) return *explicit_kit;
  const auto [archive, metadata] = embedded();
  if (is_file_followed_or_false(archive))
    return extract(archive, metadata, cache ? *cache : default_cache(), cancel, status);
  const fs::path folder = application_folder / "kit";
  // Where neither form of the kit exists, say so and where they were looked for; a kit folder
  // that exists but is damaged fails later, in its validation, with what is wrong with it.
  if (!exists_itself(folder, "Cannot read folder"))
    throw ValidationError(
        "No build kit was found.\nLooked for the embedded kit: " + shown_path(archive) +
        "\nLooked for a kit folder beside the program: " + shown_path(folder) +
        "\nDownload setup again, or choose a kit folder with --kit.");
  return folder;
}

bool fits_cache(std::uint64_t folder_length, std::uint64_t max_path) {
  // max_path comes from the record: compared, never added, so no value can wrap the sum.
  const std::uint64_t fixed = folder_length + 1 + IDENTITY_NAME_LENGTH + 1;
  return fixed < kPathLimit && max_path < kPathLimit - fixed;
}

fs::path extract(const fs::path& archive, const fs::path& metadata, const fs::path& parent,
                 const CancelFlag& cancel, const StatusSink& status) {
  // Nothing is written until the cache folder has passed every check.
  const EmbeddedKitRecord record = read_record(metadata);

  // A verified copy in the cache is checked while the archive is hashed. The check only reads,
  // and what it finds is used only once the archive has proved sound and the lock is held.
  std::optional<cached_kit::EarlyCheck> early;
  try {
    if (is_identity(record.kit_sha256)) {
      const fs::path target =
          safe(cache_folder(record, parent), record.kit_sha256.substr(0, IDENTITY_NAME_LENGTH));
      if (exists_itself(target, "Cannot read folder"))
        early.emplace(target, record.kit_sha256, cancel);
    }
  } catch (const std::exception&) {
    // Reported below, in its turn, after the archive's digest.
  }

  if (sha(archive) != record.archive_sha256) throw ValidationError(kDamagedArchive);
  if (!is_identity(record.kit_sha256)) throw ValidationError("Invalid embedded kit identity");
  const std::string id12 = record.kit_sha256.substr(0, IDENTITY_NAME_LENGTH);
  const fs::path cache = cache_folder(record, parent);

  create_folders(cache);
  const fs::path target = safe(cache, id12);
  const Lock lock(safe(cache, id12 + ".lock"));
  remove_abandoned_staging(cache);

  if (exists_itself(target, "Cannot read folder")) {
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
  // On the disk before the rename, as a release is: after a power loss the promoted name must
  // never stand for files that were still only in memory.
  std::vector<fs::path> files;
  files.reserve(names.size());
  const SafeBelow below_staging(staging.path());
  for (const std::string& name : names) files.push_back(below_staging(name));
  platform::disk().sync_tree(staging.path(), files);
  staging.promote(target);
  platform::disk().sync_folder(cache);
  status("Setup Files Verified");
  return target;
}

}  // namespace gr::bundled_kit
