// Volumes: how much room a folder's volume has, and which volume a folder is on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace gr::platform {

namespace fs = std::filesystem;

// The free bytes of the volume that holds `folder`, as the system reports them to this user
// (the volume's total free bytes on Windows; the blocks available to unprivileged users on
// POSIX). Throws PlatformError.
std::uint64_t free_bytes(const fs::path& folder);

// A text that is equal for two folders exactly when they lie on the same volume: the device
// number on POSIX, the volume path on Windows. Throws PlatformError.
std::string volume_id(const fs::path& folder);

// Where the volume that holds `folder` is mounted: its mount point on POSIX (the highest
// folder above it on the same device), its volume path ("C:\\" or a mounted folder) on Windows.
// Throws PlatformError.
fs::path volume_root(const fs::path& folder);

}  // namespace gr::platform
