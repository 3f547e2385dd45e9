// The run control's settings for this program. Defined with the installation layer, since the
// installation resolves the kit, which may unpack the embedded archive (libzip).
#pragma once

#include <filesystem>

#include "core/command_line_options.h"
#include "core/run/run_control.h"

namespace gr::run {

// The defaults of Settings for this program, its command line and the running system (in
// builds that can unpack the embedded kit).
Settings default_settings(const CommandLineOptions& args, const fs::path& application_folder);

}  // namespace gr::run
