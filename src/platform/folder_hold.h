// A hold on a folder that other processes can see: the staging folder of a running kit
// extraction is held, one that a killed extraction left behind is not. The system drops the
// hold when the holder ends, however it ends.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

namespace gr::platform {

namespace fs = std::filesystem;

class FolderHold {
 public:
  // Holds `folder` when nobody else holds it. Nothing when another holder has it, when it is
  // gone, or when it is not a folder (a link is never followed). PlatformError for other
  // failures.
  static std::unique_ptr<FolderHold> take(const fs::path& folder);
  ~FolderHold();
  FolderHold(const FolderHold&) = delete;
  FolderHold& operator=(const FolderHold&) = delete;

  // Renames the held folder to `target`, which must not exist; the hold follows it.
  // PlatformError.
  void rename(const fs::path& target);
  // Deletes the held folder with everything in it and ends the hold. PlatformError; the
  // hold ends either way.
  void remove();

 private:
  FolderHold(fs::path path, std::intptr_t handle) : path_(std::move(path)), handle_(handle) {}
  void release() noexcept;
  fs::path path_;
  std::intptr_t handle_;
};

}  // namespace gr::platform
