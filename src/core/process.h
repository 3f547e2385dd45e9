// Supervised tool processes: one tool runs to its end or is ended with its whole tree.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/cancel.h"

namespace gr {

namespace fs = std::filesystem;

// A complete child environment: name to value.
using Environment = std::map<std::string, std::string>;

// The setup's own environment, as a map.
Environment current_environment();

// Runs `command` (argument list, no shell) in `cwd` with exactly `env`; standard output and
// standard error go to `log` (created or emptied). Returns when the tool exits with code 0.
// Throws Cancelled, CommandFailed, RuntimeFailure "Could not start the conversion tool" or
// PlatformError.
void run_command(const std::vector<std::string>& command, const fs::path& cwd,
                 const Environment& env, const fs::path& log, const CancelFlag& cancel);

}  // namespace gr
