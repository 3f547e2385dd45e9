/*
 * Compares the manifest's digest, then validates the folder, either directly or on a thread whose
 * result is collected later. The thread writes its failure and the collector reads it only after
 * joining, so they share it without a lock.
 */
#include "core/kit/cached_kit.h"

#include <system_error>

#include "base/failures.h"
#include "core/file_names.h"
#include "core/kit/kit.h"
#include "core/verify.h"

namespace gr::cached_kit {

void check(const fs::path& folder, const std::string& identity, const CancelFlag* cancel) {
  if (sha(folder / KIT_MANIFEST) != identity) throw ValidationError("Cached kit identity changed");
  kit(folder, cancel);
}

EarlyCheck::EarlyCheck(const fs::path& folder, const std::string& identity,
                       const CancelFlag& cancel)
    : stop_(&cancel) {
  try {
    // Taken before the thread starts, so a folder swapped during the check no longer matches in
    // `outcome`.
    read_ = platform::stamp(folder);
  } catch (const PlatformError&) {
    return;  // checked under the lock, where its failure counts
  }
  try {
    thread_ = std::thread([this, folder, identity] {
      try {
        check(folder, identity, &stop_);
      } catch (...) {
        // An exception leaving a thread's function would end the process.
        failure_ = std::current_exception();
      }
    });
  } catch (const std::system_error&) {
    read_.reset();  // no thread to spare: the check runs under the lock
  }
}

EarlyCheck::~EarlyCheck() {
  stop_.set();
  wait();
}

void EarlyCheck::wait() {
  if (thread_.joinable()) thread_.join();
}

std::optional<std::exception_ptr> EarlyCheck::outcome(const fs::path& folder) {
  wait();
  if (!read_) return std::nullopt;
  try {
    if (platform::stamp(folder) != *read_) return std::nullopt;
  } catch (const PlatformError&) {
    return std::nullopt;
  }
  // Null here means passed, unlike the empty results above.
  return failure_;
}

}  // namespace gr::cached_kit
