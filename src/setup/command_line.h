// The command line: thirteen options parsed by hand into one record.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/command_line_options.h"

namespace gr::setup {

namespace fs = std::filesystem;

using gr::CommandLineOptions;

// A command line that cannot be run: the program shows the usage summary and the message, and
// exits with code 2 before doing anything else.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ParsedCommandLine {
  bool help = false;     // -h or --help was met; the options after it were not read
  bool version = false;  // --version was met, likewise
  CommandLineOptions options;
};

// Parses the arguments (UTF-8, without the program's name). Throws UsageError.
ParsedCommandLine parse_command_line(const std::vector<std::string>& arguments);

enum class Mode { extract_only, prepare_dependencies, play, unattended, window };

// The first of --extract-only, --prepare-dependencies, --play and --unattended that is given,
// else the window. Options the chosen mode does not read are ignored.
Mode choose_mode(const CommandLineOptions& options);

inline constexpr const char* PROGRAM_NAME = "gloamreach-setup";

// "usage: gloamreach-setup [-h] ..." with a final line end.
std::string usage_text();
// The usage summary, the description, every option with its help text and an example.
std::string help_text();
// The usage summary and "gloamreach-setup: error: MESSAGE", with a final line end.
std::string usage_error_text(const std::string& message);

}  // namespace gr::setup
