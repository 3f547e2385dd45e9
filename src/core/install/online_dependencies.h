// The tools of an online kit: found on this PC or installed, then recorded in a verified
// overlay of the kit inside the build folder.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <utility>

#include "core/acquire/discovery.h"
#include "core/cancel.h"
#include "core/manual_request.h"
#include "core/status.h"

namespace gr {

namespace fs = std::filesystem;

// Prepares the tool overlay of the online kit `bundle` (already checked with `kit`) in the
// build folder `cache`, or reuses a verified one. Returns the overlay folder, which stands in
// for the kit folder from then on, and the package paths of every file in it.
std::pair<fs::path, std::set<std::string>> acquire(const fs::path& bundle, const fs::path& cache,
                                                   const CancelFlag& cancel,
                                                   const StatusSink& status,
                                                   const RequestManual& request_manual = {});

}  // namespace gr
