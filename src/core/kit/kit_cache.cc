#include "core/kit/kit_cache.h"

#include <system_error>

#include "base/failures.h"
#include "base/text.h"
#include "base/utf8.h"
#include "core/package_paths.h"
#include "core/random_name.h"
#include "core/tree.h"
#include "platform/disk.h"
#include "platform/files.h"
#include "platform/secure_folder.h"

namespace gr::bundled_kit {

void set_aside(const fs::path& cache, const fs::path& target, const std::string& id12) {
  for (int attempt = 0;; ++attempt) {
    const fs::path aside = safe(cache, id12 + ".damaged-" + random_text(8, LOWER_HEX));
    // A rename onto an existing empty folder would succeed silently; never reuse a name.
    if (exists_itself(aside, "Cannot read folder") && attempt < 15) continue;
    try {
      platform::disk().rename(target, aside, true);
    } catch (const PlatformError& e) {
      throw_platform("Cannot rename folder", target, e.code());
    }
    return;
  }
}

void remove_abandoned_staging(const fs::path& cache) {
  std::error_code error;
  for (fs::directory_iterator entry(cache, error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string name = utf8_text(entry->path().filename());
    if (!name.starts_with("extract-")) continue;
    try {
      if (auto hold = platform::FolderHold::take(entry->path()))
        platform::disk().remove_held(*hold, entry->path());
    } catch (const PlatformError&) {
    }
  }
}

StagingFolder::StagingFolder(const fs::path& cache) {
  for (int attempt = 0;; ++attempt) {
    fs::path candidate = cache / ("extract-" + random_text(8, NAME_CHARACTERS));
    // Another extraction clearing abandoned staging folders may take a new one before its
    // creator holds it; it deletes it then, and this one tries another name.
    if (platform::disk().make_private_folder(candidate)) {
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

StagingFolder::~StagingFolder() {
  if (!hold_) return;
  try {
    platform::disk().remove_held(*hold_, path_);
  } catch (const PlatformError&) {
    // Left for the next extraction, which removes staging folders that nobody holds.
  }
}

void StagingFolder::promote(const fs::path& target) {
  platform::disk().rename_held(*hold_, path_, target);
  hold_.reset();
}

}  // namespace gr::bundled_kit
