// The running program: its arguments, environment, executable and standard streams, and how
// it shows an error when it has no window of its own.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace gr::platform {

namespace fs = std::filesystem;

// The program's arguments as UTF-8 texts, without the program's own name. On Windows they are
// taken from the wide command line, so that any file name survives.
std::vector<std::string> arguments(int argc, char** argv);

// The value of an environment variable as UTF-8 text, or nothing when it is not set.
std::optional<std::string> environment_variable(const std::string& name);

// The full path of the running executable. Throws PlatformError.
fs::path executable_path();

// Looks at the standard output and error streams once, before any file is opened. On POSIX a
// closed stream is pointed at the null device, so that a file opened later cannot take its
// descriptor and receive text meant for the stream.
void check_standard_streams();
bool has_standard_output();
bool has_standard_error();
// Whether standard output is a terminal (on Windows a console) that a person watches.
bool standard_output_is_terminal();
// Whether standard output and standard error lead to the same place (one terminal or console,
// or one file or pipe, as after "2>&1"), so that a text written to both is seen twice.
bool standard_streams_share_target();

// Tells the user about a failure outside any window: on Windows an error message box owned by
// a hidden top-level window made for it; elsewhere a line on the error stream.
void show_error(const std::string& title, const std::string& message);

}  // namespace gr::platform
