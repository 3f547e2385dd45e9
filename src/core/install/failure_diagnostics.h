// Details for the setup log when the armour export step of a kit fails: the tail of the
// tool's log and, for a geometry difference, a comparison against reference data.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/failures.h"
#include "core/cancel.h"
#include "core/process.h"
#include "core/status.h"

namespace gr {

namespace fs = std::filesystem;

// Runs one tool as run_command does.
using ToolRunner =
    std::function<void(const std::vector<std::string>& command, const fs::path& cwd,
                       const Environment& env, const fs::path& log, const CancelFlag& cancel)>;

// A tool's log as text: undecodable bytes become U+FFFD, CR LF and lone CR become LF.
std::string log_text(const fs::path& file);

inline constexpr const char* ARMOUR_STEP = "export_armour_sizing";

// Reports what is known about the failure `error` of step `step` in the work folder `work`.
// Never changes the outcome: raises nothing but Cancelled.
void collect_armour_failure(const std::string& step, const fs::path& work, const Environment& env,
                            const CancelFlag& cancel, const StatusSink& status,
                            const CommandFailed& error, const ToolRunner& run);

}  // namespace gr
