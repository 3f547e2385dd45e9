// The user's own folders, as the system names them.
#pragma once

#include <filesystem>

namespace gr::platform {

namespace fs = std::filesystem;

// The user's home folder: HOME, else the account database on POSIX; USERPROFILE, else
// HOMEDRIVE and HOMEPATH on Windows. PlatformError when none is known.
fs::path home_folder();

// The folder for temporary files of the user's own, where a file of a fixed name cannot meet
// another user's. TEMP when it is set (an empty value is the current folder). Else on Windows
// the current folder (empty path). Else on POSIX TMPDIR, or where that is unset or empty a
// folder of the user's in /tmp ("gloamreach-<uid>"): created with mode 0700, and refused with a
// ValidationError when it is a link, is no folder, belongs to another user or is open to others.
fs::path user_temp_folder();

#ifndef _WIN32
// The user's own folder "gloamreach-<uid>" in the shared temporary folder `shared`, as
// user_temp_folder() makes and checks it in /tmp.
fs::path private_temp_folder(const fs::path& shared);
#endif

}  // namespace gr::platform
