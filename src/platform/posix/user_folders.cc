/*
 * Takes the home and temporary folders from environment variables first and falls back on the real
 * user id: its account entry for the home, a folder named after it for temporary files.
 */
#include "platform/user_folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "base/failures.h"
#include "base/text.h"
#include "platform/system_error.h"

namespace gr::platform {

fs::path home_folder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return fs::path(home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system states no size; 16384 bytes are used then.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry;
  passwd* found = nullptr;
  const int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
  // A user without an account entry gives rc 0 and a null `found`, so ENOENT is reported; a failed
  // lookup reports its own rc.
  if (found == nullptr || entry.pw_dir == nullptr || *entry.pw_dir == '\0')
    throw_platform("Cannot find the home folder", {},
                   std::error_code(rc != 0 ? rc : ENOENT, std::generic_category()));
  return fs::path(entry.pw_dir);
}

// /tmp is sticky: once the folder is ours, no other user can rename, replace or enter it, so
// checking it once is enough.
fs::path private_temp_folder(const fs::path& shared) {
  const fs::path folder = shared / ("gloamreach-" + std::to_string(::getuid()));
  // EEXIST is accepted because an earlier run may have made the folder; the checks below decide
  // whether it can be used.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    throw_last_platform("Cannot create the temporary folder", folder);
  struct stat st {};
  // lstat does not follow a link, so a link fails the S_ISDIR test even when it points to a
  // folder.
  if (::lstat(folder.c_str(), &st) != 0)
    throw_last_platform("Cannot read the temporary folder", folder);
  // Mode 0700 leaves 0 under the mask 077 and passes; 0750 leaves 050 and is refused.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
    throw ValidationError(
        "The temporary folder is not yours alone: " + shown_path(folder) +
        "\nIt must be a folder of yours that others cannot use, not a link. Remove it, or set "
        "TMPDIR to a folder of your own.");
  return folder;
}

fs::path user_temp_folder() {
  if (const char* temp = std::getenv("TEMP")) return fs::path(temp);
  const char* tmpdir = std::getenv("TMPDIR");
  if (tmpdir != nullptr && *tmpdir != '\0') return fs::path(tmpdir);
  return private_temp_folder("/tmp");
}

}  // namespace gr::platform
