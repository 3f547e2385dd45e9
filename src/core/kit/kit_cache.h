// The kit cache's folders: the staging folder an extraction unpacks into and promotes, what
// killed extractions left, and a damaged kit set aside. Every name is made here.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/folder_hold.h"

namespace gr::bundled_kit {

namespace fs = std::filesystem;

// The cached kit's folder is named by this many leading digits of the kit identity.
inline constexpr std::size_t IDENTITY_NAME_LENGTH = 12;

// A kit that failed its reuse check is kept for inspection under a fresh name beside it.
void set_aside(const fs::path& cache, const fs::path& target, const std::string& id12);

// Staging folders that a killed extraction left behind (a SIGKILL or a power loss leaves no
// way to clean up) are deleted. Every running extraction, of this kit or of another one in the
// same cache, holds its staging folder, so one that can be held belongs to nobody. A folder
// that cannot be deleted now is left for a later run.
void remove_abandoned_staging(const fs::path& cache);

// The staging folder of one extraction, held while the extraction runs and deleted with its
// contents on every way out unless it was promoted.
class StagingFolder {
 public:
  explicit StagingFolder(const fs::path& cache);
  ~StagingFolder();
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;

  const fs::path& path() const { return path_; }
  void promote(const fs::path& target);

 private:
  std::unique_ptr<platform::FolderHold> hold_;
  fs::path path_;
};

}  // namespace gr::bundled_kit
