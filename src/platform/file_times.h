// File times that std::filesystem cannot read or set (the access time).
#pragma once

#include <cstdint>
#include <filesystem>

namespace gr::platform {

namespace fs = std::filesystem;

// Access and modification times in the platform's own units (nanoseconds since 1970 on
// POSIX, 100-nanosecond ticks since 1601 on Windows); only meant for set_file_times.
struct FileTimes {
  std::int64_t accessed = 0;
  std::int64_t modified = 0;
};

// Throw PlatformError.
FileTimes file_times(const fs::path& path);
void set_file_times(const fs::path& path, const FileTimes& times);

}  // namespace gr::platform
