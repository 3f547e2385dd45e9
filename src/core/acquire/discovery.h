// Finding the outside applications that an online kit's tools need, and installing them with
// the Windows package manager when they are missing.
#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/cancel.h"
#include "core/json.h"
#include "core/manual_request.h"
#include "core/status.h"

namespace gr {

namespace fs = std::filesystem;

// The full path of the Windows package manager on the executable search path (PATH, with
// the extensions of PATHEXT). Throws ValidationError
// "Winget is required. Install Microsoft App Installer, then run setup again." when absent.
fs::path winget_path();

// The argument list of one package installation; `package` is a WingetPackage record
// (`id`, `version`, optional `scope` and `override`). First element: `winget`.
std::vector<std::string> winget_command(const fs::path& winget, const Json& package);

// Each returns the application's executable at exactly `version`, or nothing.
std::optional<fs::path> locate_python(const std::string& version);
std::optional<fs::path> locate_blender(const std::string& version);
std::optional<fs::path> locate_ffmpeg(const std::string& version);

// Whether C++ build tools for x86/x64 are installed.
bool has_cpp_tools();

// Whether `failure`, or a failure in its chain of nested causes, carries the exit code of a
// download that the server refused (HTTP 403).
bool is_download_forbidden(const std::exception_ptr& failure);

using Locate = std::function<std::optional<fs::path>(const std::string& version)>;
// Runs one named command (its log is logs/<name>.log); throws RuntimeFailure
// "Dependency setup failed. See <log path>. ..." with the command's failure as its cause.
using CommandRunner =
    std::function<void(const std::string& name, const std::vector<std::string>& arguments)>;

// Returns the located application, installing it with `winget` first when it is missing.
fs::path obtain_app(const std::string& name, const Json& package, const Locate& locate,
                    const fs::path& winget, const CommandRunner& run, const CancelFlag& cancel,
                    const StatusSink& status, const RequestManual& request_manual = {});

}  // namespace gr
