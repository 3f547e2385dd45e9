// The embedded kit: the archive shipped in the data folder, unpacked once into a per-user
// cache and reused while it verifies.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>

#include "core/application.h"
#include "core/cancel.h"
#include "core/status.h"

namespace gr {

namespace fs = std::filesystem;

namespace bundled_kit {

// (bundled-kit.zip, bundled-kit.json) in the data folder; neither is tested for existence.
std::pair<fs::path, fs::path> embedded();

// The kit cache folder used when --kit-cache is not given.
fs::path default_cache();

// Whether a kit cache folder whose absolute path has `folder_length` UTF-16 code units can
// hold an embedded kit whose longest entry name has `max_path` code units.
bool fits_cache(std::uint64_t folder_length, std::uint64_t max_path);

// Unpacks, checks and promotes the archive into `parent`, or reuses a verified copy there.
// Returns the promoted kit folder.
fs::path extract(const fs::path& archive, const fs::path& metadata, const fs::path& parent,
                 const CancelFlag& cancel, const StatusSink& status);

// The kit folder for this run: `explicit_kit` unchanged when given, else the embedded
// archive's cached copy, else "kit" beside the program.
fs::path resolve(const std::optional<fs::path>& explicit_kit, const fs::path& application_folder,
                 const std::optional<fs::path>& cache, const CancelFlag& cancel,
                 const StatusSink& status);

}  // namespace bundled_kit

}  // namespace gr
