/*
 * Reads and sets a path's access and write times as 64-bit counts of FILETIME's 100 ns steps, each
 * time through a short-lived handle opened for attributes only, which Handle closes even when a
 * failure throws.
 */
#include "platform/file_times.h"

#include <windows.h>

#include "base/failures.h"
#include "platform/system_error.h"
#include "platform/windows/handle.h"

namespace gr::platform {

namespace {

// Backup semantics let CreateFileW open folders as well as files. Without the reparse-point flag,
// a link is followed to its target.
HANDLE open_attributes(const fs::path& path, DWORD access) {
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

std::int64_t ticks(const FILETIME& time) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                   time.dwLowDateTime);
}

// Undoes `ticks`: 4294967298, which is 2^32 + 2, splits into high 1 and low 2.
FILETIME filetime(std::int64_t ticks) {
  const auto value = static_cast<std::uint64_t>(ticks);
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(value & 0xFFFFFFFFu);
  time.dwHighDateTime = static_cast<DWORD>(value >> 32);
  return time;
}

}  // namespace

FileTimes file_times(const fs::path& path) {
  Handle file(open_attributes(path, FILE_READ_ATTRIBUTES));
  if (!file.valid()) throw_last_platform("Cannot read file", path);
  FILETIME accessed;
  FILETIME written;
  if (!GetFileTime(file.get(), nullptr, &accessed, &written))
    throw_last_platform("Cannot read file", path);
  return FileTimes{ticks(accessed), ticks(written)};
}

void set_file_times(const fs::path& path, const FileTimes& times) {
  Handle file(open_attributes(path, FILE_WRITE_ATTRIBUTES));
  if (!file.valid()) throw_last_platform("Cannot set file times", path);
  const FILETIME accessed = filetime(times.accessed);
  const FILETIME written = filetime(times.modified);
  // The null argument leaves the creation time as it was.
  if (!SetFileTime(file.get(), nullptr, &accessed, &written))
    throw_last_platform("Cannot set file times", path);
}

}  // namespace gr::platform
