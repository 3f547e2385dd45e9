// The five run modes. Each is one function that takes the parsed command line and returns the
// process exit code; usage errors are thrown as UsageError before the mode does anything.
#pragma once

#include <string>
#include <vector>

#include "setup/command_line.h"

namespace gr::setup {

int extract_only(const CommandLineOptions& options);
int prepare_dependencies(const CommandLineOptions& options);
int play(const CommandLineOptions& options);
int unattended(const CommandLineOptions& options);
int window(const CommandLineOptions& options);

// The whole program after start-up: parses `arguments`, runs one mode and returns the exit
// code. Usage errors (code 2) and failures outside the modes' own handlers (code 1) are
// reported on the error stream.
int run(const std::vector<std::string>& arguments);

}  // namespace gr::setup
