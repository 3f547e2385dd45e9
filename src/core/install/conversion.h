// The installation transaction: from the chosen kit, game files and folders to a verified
// release, converting only what is not already built and verified.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/cancel.h"
#include "core/json.h"
#include "core/manual_request.h"
#include "core/process.h"
#include "core/status.h"

namespace gr {

namespace fs = std::filesystem;

struct InstallOptions {
  // Stops the run when set; none means a flag of the run's own that nobody sets.
  const CancelFlag* cancel = nullptr;
  // Receives every status text; none means one line per text on standard output.
  StatusSink status;
  // Asks the user for a manual installation during tool acquisition; may be empty.
  RequestManual request_manual;
  // Told, right after a step's status text, that the step is skipped because its recorded
  // outputs still verify; may be empty. Only for a person watching: the status is unchanged.
  std::function<void()> step_skipped;
  // The program copied into the installation as its launcher; empty means the running
  // executable.
  fs::path launcher_source;
};

// What an installation is made from and where it goes, as the user chose them.
struct InstallInputs {
  fs::path kit;     // the kit folder
  fs::path disc;    // the disc image
  fs::path dsr;     // the installed game's folder
  fs::path target;  // the installation folder
  fs::path cache;   // the build folder (conversion cache)
};

// Installs or repairs: checks the kit, the game files and the folders, converts in the work
// folder of this kit and these game files (resuming where it can), and publishes the result
// as the installation's current release. Returns the installation folder (absolute).
fs::path install(const InstallInputs& inputs, const InstallOptions& options = {});

// Placeholder roots of kit texts, in replacement order: kit, workspace, disc, dsr.
using Roots = std::vector<std::pair<std::string, fs::path>>;

// Replaces every "{name}" of the roots in `value` with the root's path; a brace of `value`
// left over fails with "Unknown build-kit variable: " and the partly expanded text. Braces in
// the roots' paths are kept as they are.
std::string expand(const std::string& value, const Roots& roots);

// The first 12 digits of the SHA-256 of the identity's canonical text.
std::string work_key(const Json& identity);

// The environment of every conversion step: `base` without the variables that could redirect
// the tools, with the fixed Python settings, then the kit's `environment` expanded.
Environment step_environment(const Environment& base, const Json& kit_environment,
                             const Roots& roots, bool ignore_case);

}  // namespace gr
