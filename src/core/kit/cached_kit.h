// The reuse check of a kit unpacked into the kit cache, and the same check started early, beside
// the hash of the archive, so that both cores work while a verified copy is reused.
#pragma once

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "core/cancel.h"
#include "platform/files.h"

namespace gr::cached_kit {

namespace fs = std::filesystem;

// Fails with "Cached kit identity changed" when the kit.json in `folder` is not the one of
// `identity`, else validates the folder completely with `kit`.
void check(const fs::path& folder, const std::string& identity, const CancelFlag* cancel);

// `check` of a cached kit on a thread of its own, started before the lock that guards the
// cache is taken. It only reads. Our processes replace a cached kit only by renaming it away
// under that lock, so once the lock is held, what the check found stands for the folder found
// there if that is still the folder it read; otherwise the check has to run again.
class EarlyCheck {
 public:
  // Starts the check when `folder` can be looked at and a thread started; otherwise the
  // check is simply not early (`outcome` says so).
  EarlyCheck(const fs::path& folder, const std::string& identity, const CancelFlag& cancel);
  // Stops the check at its next file and waits for its thread.
  ~EarlyCheck();
  EarlyCheck(const EarlyCheck&) = delete;
  EarlyCheck& operator=(const EarlyCheck&) = delete;

  // Waits for the check and returns its failure, or null when the kit passed. Empty when the
  // check did not run, or when `folder` is no longer the folder it read: the caller checks
  // again. Call while holding the lock.
  std::optional<std::exception_ptr> outcome(const fs::path& folder);

 private:
  void wait();

  CancelFlag stop_;
  std::optional<platform::FileStamp> read_;  // the folder the check reads, while it runs
  std::exception_ptr failure_;
  std::thread thread_;
};

}  // namespace gr::cached_kit
