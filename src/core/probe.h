// Asking an installed program about itself: run it briefly and read what it prints.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace gr {

// How long a program may take to answer before it is ended.
inline constexpr std::chrono::milliseconds PROBE_LIMIT{30000};

// Runs `command` (program path first, no shell) without a console window, in the setup's
// environment and current folder, and returns its standard output; standard error is
// discarded. Throws PlatformError when the program cannot be started, RuntimeFailure naming
// the command when it exits with a non-zero code or has not finished within `limit` (it is
// then ended, with everything it started). Does not test any CancelFlag.
std::string probe(const std::vector<std::string>& command,
                  std::chrono::milliseconds limit = PROBE_LIMIT);

}  // namespace gr
