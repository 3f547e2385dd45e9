#include "core/run/long_paths.h"

#include "base/failures.h"
#include "platform/long_paths.h"

namespace gr::long_paths {

bool enabled() {
  return platform::long_paths_setting();
}

void enable() {
  if (enabled()) return;
  const std::uint32_t code = platform::elevated_registry_update();
  // A policy may reset the value right after a successful update: read it again.
  if (code != 0 || !enabled())
    throw ValidationError(
        "Windows could not enable long paths. Your administrator may manage this setting.");
}

}  // namespace gr::long_paths
