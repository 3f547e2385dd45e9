/*
 * Finds the interpreter by walking the search path and locates fixture scripts from the source
 * folder set at build time.
 */
#include "support/python.h"

#include <stdexcept>

#include "platform/system.h"

namespace gr::test {

namespace fs = std::filesystem;

fs::path python3() {
  for (const fs::path& folder : platform::search_path()) {
    // Both names are tried in one folder before the next, so folder order decides.
    for (const char* name : {"python3", "python3.exe"}) {
      const fs::path candidate = folder / name;
      if (platform::is_program(candidate)) return candidate;
    }
  }
  throw std::runtime_error("python3 is needed by these tests");
}

fs::path support_script(const std::string& name) {
  return fs::path(GR_SOURCE_DIR) / "tests" / "support" / name;
}

}  // namespace gr::test
