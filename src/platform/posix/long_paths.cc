#include "platform/long_paths.h"

namespace gr::platform {

// POSIX paths have no legacy length limit to lift.
bool long_paths_setting() {
  return true;
}

std::uint32_t elevated_registry_update() {
  return 0;
}

}  // namespace gr::platform
