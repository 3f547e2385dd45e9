// The program's version and the commit it was built from, for --version.
#pragma once

#include <string>

namespace gr {

// The project's version, as "1.2.3".
extern const char* const PROJECT_VERSION;
// The full commit id, possibly followed by " with uncommitted changes"; or a sentence saying
// that the sources were not a git checkout.
extern const char* const BUILD_COMMIT;

// One line such as "gloamreach-kit 0.1.0 (commit 0123abcd...)".
inline std::string version_text(const std::string& program) {
  return program + " " + PROJECT_VERSION + " (commit " + BUILD_COMMIT + ")";
}

}  // namespace gr
