// The setup window as the run modes see it, whatever toolkit draws it: Qt on Linux
// (window/qt/), the system's own controls on Windows (window/win32/).
#pragma once

#include <filesystem>
#include <string>

#include "core/command_line_options.h"

namespace gr::window {

// Builds the setup window for `args`, runs it until it has been closed for good and returns
// the program's exit code.
int show(const CommandLineOptions& args, const std::filesystem::path& application_folder,
         const std::string& steam_folder);

// Shows `message` in a modal error box titled `title`, owned by a hidden top-level window that
// is created for it and destroyed after it. Returns false, having shown nothing, when no
// display can be reached; the caller then reports the message another way.
bool show_error_box(const std::string& title, const std::string& message);

}  // namespace gr::window
