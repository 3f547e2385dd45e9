// The build kit: its manifest and its validation.
#pragma once

#include <filesystem>
#include <utility>

#include "core/cancel.h"
#include "core/json.h"

namespace gr {

namespace fs = std::filesystem;

inline constexpr int SCHEMA = 1;
inline constexpr const char* PLATFORM = "windows-x64";

// The manifest exactly as read from kit.json.
using KitManifest = Json;

// Validates a kit folder completely. Returns the folder resolved (absolute, links followed)
// and its manifest. `cancel` is tested only while the listed files are verified.
std::pair<fs::path, KitManifest> kit(const fs::path& folder, const CancelFlag* cancel = nullptr);

}  // namespace gr
