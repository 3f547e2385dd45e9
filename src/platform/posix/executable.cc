/*
 * Asks the kernel's /proc link for the running program's own file, and derives its folder from
 * that path.
 */
#include "platform/executable.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/failures.h"

namespace gr::platform {

fs::path executable_path() {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) throw_last_platform("Cannot find the running program", "/proc/self/exe");
    // readlink truncates silently: a full buffer may mean a longer path.
    if (static_cast<std::size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(n));
      return fs::path(buffer);
    }
    // A path of exactly 256 bytes fills the first buffer, so it is read again with 512.
    buffer.resize(buffer.size() * 2);
  }
}

fs::path application_folder() {
  return executable_path().parent_path();
}

}  // namespace gr::platform
