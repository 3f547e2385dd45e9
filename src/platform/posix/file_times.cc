/*
 * Reads and sets a file's access and modification times, carried as signed nanoseconds since 1970
 * and converted to and from the system's pair of seconds and nanoseconds. Both directions follow
 * symbolic links, so the times are those of the target.
 */
#include "platform/file_times.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "base/failures.h"
#include "platform/system_error.h"

namespace gr::platform {

namespace {

constexpr std::int64_t kNanoseconds = 1000000000;

std::int64_t to_ns(const struct timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * kNanoseconds + time.tv_nsec;
}

struct timespec from_ns(std::int64_t ns) {
  struct timespec time;
  time.tv_sec = static_cast<time_t>(ns / kNanoseconds);
  time.tv_nsec = static_cast<long>(ns % kNanoseconds);
  // Division rounds toward zero, so a time before 1970 can leave a negative remainder, which
  // utimensat rejects: -1 gives 0 s and -1 ns, turned here into -1 s and 999999999 ns.
  if (time.tv_nsec < 0) time.tv_nsec += kNanoseconds, time.tv_sec -= 1;
  return time;
}

}  // namespace

FileTimes file_times(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) throw_last_platform("Cannot read file", path);
  return FileTimes{to_ns(st.st_atim), to_ns(st.st_mtim)};
}

void set_file_times(const fs::path& path, const FileTimes& times) {
  const struct timespec values[2] = {from_ns(times.accessed), from_ns(times.modified)};
  if (::utimensat(AT_FDCWD, path.c_str(), values, 0) != 0)
    throw_last_platform("Cannot set file times", path);
}

}  // namespace gr::platform
