#include "platform/volume.h"

#include <windows.h>

#include <vector>

#include "base/failures.h"
#include "base/text.h"
#include "platform/system_error.h"

namespace gr::platform {

std::uint64_t free_bytes(const fs::path& folder) {
  // Asked directly rather than through std::filesystem::space, which in this C++ library asks
  // about the folder's parent: a volume mounted on the folder itself would go unseen.
  ULARGE_INTEGER available{}, total{}, total_free{};
  if (!GetDiskFreeSpaceExW(folder.c_str(), &available, &total, &total_free))
    throw_last_platform("Cannot read free space", folder);
  return total_free.QuadPart;
}

fs::path volume_root(const fs::path& folder) {
  std::vector<wchar_t> buffer(32768);
  if (!GetVolumePathNameW(folder.c_str(), buffer.data(), static_cast<DWORD>(buffer.size())))
    throw_last_platform("Cannot read folder", folder);
  return fs::path(std::wstring(buffer.data()));
}

std::string volume_id(const fs::path& folder) {
  // Volume paths differ only in letter case when they name the same volume.
  std::wstring volume = volume_root(folder).native();
  CharUpperBuffW(volume.data(), static_cast<DWORD>(volume.size()));
  return utf8_text(fs::path(volume));
}

}  // namespace gr::platform
