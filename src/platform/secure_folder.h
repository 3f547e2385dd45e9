// Folders that only their owner may use: the staging folder of a kit extraction.
#pragma once

#include <filesystem>

namespace gr::platform {

namespace fs = std::filesystem;

// Creates the single folder `path` (its parent must exist) for its owner only: mode 0700 on
// POSIX; on Windows an access list of its own, not inherited from the parent, that grants
// full access to the system, the administrators and the current user, and that everything
// created inside inherits. Returns false, creating nothing, when the name is already taken.
// PlatformError for every other failure.
bool create_private_folder(const fs::path& path);

}  // namespace gr::platform
