/*
 * Reads the thread's last error, so call it directly after the failure.
 */
#include "platform/system_error.h"

#include "base/failures.h"

namespace gr::platform {

void throw_last_platform(const std::string& what, const std::filesystem::path& path) {
  throw_platform(what, path, last_error());
}

}  // namespace gr::platform
