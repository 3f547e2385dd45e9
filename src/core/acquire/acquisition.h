// The tools of an online kit: found on this PC or installed, then recorded in a verified
// overlay of the kit inside the build folder.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/acquire/discovery.h"
#include "core/cancel.h"
#include "core/child_environment.h"
#include "core/json.h"
#include "core/manual_request.h"
#include "core/status.h"

namespace gr {

namespace fs = std::filesystem;

// The public package index's simple API, used unless PACKAGE_INDEX_VARIABLE names another.
inline constexpr const char* PACKAGE_INDEX = "https://pypi.org/simple";
// Names a mirror of the package index (an HTTPS address). Read by the setup alone: the tools
// receive the address on their command line, never this variable.
inline constexpr const char* PACKAGE_INDEX_VARIABLE = "GLOAMREACH_PACKAGE_INDEX";

// The package index address for this run: the variable's value when it is set and not empty,
// else PACKAGE_INDEX. Throws ValidationError when the value is no HTTPS address.
std::string package_index();

// The status text of a command: "install-cpp-build-tools" becomes "Install Cpp Build Tools".
std::string command_status_text(const std::string& name);

// The environment of the acquisition's commands: `own` without the variables that could
// redirect Python, pip or Blender (and without PACKAGE_INDEX_VARIABLE), with the fixed ones set.
Environment dependency_environment(Environment own);

// The command runner of one acquisition: reports the command's status text and runs it in
// `folder` with `env` (read at each call), its output in folder/logs/<name>.log. Throws
// RuntimeFailure "Dependency setup failed. See <log path>. ..." caused by the command's own
// failure; Cancelled and PlatformError pass unchanged.
CommandRunner command_runner(const fs::path& folder, const Environment& env,
                             const CancelFlag& cancel, const StatusSink& status);

// Copies every file below `source` into `target` (sorted walk, both sides checked with `safe`,
// "__pycache__" folders skipped, bytes and permission bits only, existing files overwritten,
// nothing deleted). Tests `cancel` for every path.
void copy_tree(const fs::path& source, const fs::path& target, const CancelFlag& cancel);

// The first browser executable below `downloads` (in a "chromium_headless_shell-*" folder, at
// any depth) whose digest is `sha256`, in listing order; nothing when none matches.
std::optional<fs::path> find_browser(const fs::path& downloads, const std::string& sha256);

// The acquisition's own durable steps at its end, which the tests also run alone. Each writes
// its file whole or not at all, so a stop anywhere leaves nothing half written under a name
// that is trusted.
//
// The soulstruct source and donor archives of the kit's soulstruct record (`owner` names it in
// messages), downloaded and checked into `downloads`: their paths, in that order.
std::pair<fs::path, fs::path> download_soulstruct(const Json& soulstruct, const std::string& owner,
                                                  const fs::path& downloads,
                                                  const CancelFlag& cancel);
// The add-on assembled in `downloads` from those archives, the pinned wheels in `wheels` and
// the overlay's support files, then packaged into the overlay with its record of
// modifications.
void package_add_on(const Json& soulstruct, const std::pair<fs::path, fs::path>& archives,
                    const fs::path& downloads, const fs::path& wheels, const fs::path& overlay);
// The receipt of the overlay in the dependency folder `folder`, written once every file it
// lists is on the disk: the overlay's kit identity, its files and the winget packages. Returns
// the files' package paths.
std::set<std::string> certify(const fs::path& folder, const fs::path& overlay,
                              const std::string& identity, const Json& winget_packages);

// Prepares the tool overlay of the online kit `bundle` (already checked with `kit`) in the
// build folder `cache`, or reuses a verified one. Returns the overlay folder, which stands in
// for the kit folder from then on, and the package paths of every file in it.
std::pair<fs::path, std::set<std::string>> acquire(const fs::path& bundle, const fs::path& cache,
                                                   const CancelFlag& cancel,
                                                   const StatusSink& status,
                                                   const RequestManual& request_manual = {});

}  // namespace gr
