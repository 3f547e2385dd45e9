#include "setup/modes.h"

#include <exception>
#include <iostream>

#include "base/failures.h"
#include "base/text.h"
#include "core/acquire/acquisition.h"
#include "core/application.h"
#include "core/build_info.h"
#include "core/cancel.h"
#include "core/install/conversion.h"
#include "core/kit/bundled_kit.h"
#include "core/kit/kit.h"
#include "core/launch/launch.h"
#include "core/launch/steam.h"
#include "core/package_paths.h"
#include "platform/desktop.h"
#include "platform/program.h"
#include "setup/status_log.h"

#if defined(GR_WITH_QT)
#include "window/error_box.h"
#include "window/setup_window.h"
#endif

namespace gr::setup {

namespace {

constexpr const char* EXTRACTION_LOG = "Gloamreach-extraction.log";

// TEMP, as on Windows; where it is unset, the POSIX temporary folder (TMPDIR, else /tmp)
// rather than whatever folder the program was started in.
fs::path temp_folder() {
  const std::optional<std::string> temp = platform::environment_variable("TEMP");
  if (temp) return utf8_path(*temp);
  if (platform::is_windows()) return fs::path();
  const std::optional<std::string> tmpdir = platform::environment_variable("TMPDIR");
  return tmpdir && !tmpdir->empty() ? utf8_path(*tmpdir) : fs::path("/tmp");
}

// The status log a mode writes: the chosen file, or the mode's own file in `folder`. An empty
// --status-log names the current folder, where the log then takes the mode's own name. Made
// plain before its folders are created: "build/x/../setup-status.log" must not create "x" in
// the build folder, which would then no longer be empty.
fs::path status_log_path(const std::optional<fs::path>& chosen, const fs::path& folder,
                         const char* name) {
  if (!chosen) return absolute_path(folder) / name;
  return chosen->empty() ? absolute_path(name) : absolute_path(*chosen);
}

void print_error(const std::string& text) {
  if (platform::has_standard_error()) std::cerr << text << std::flush;
}

// A failure of a mode without a window: a Qt message box where the program has Qt and a
// display, else the platform's own way (a system message box on Windows, the error stream
// elsewhere).
void show_failure(const std::string& title, const std::string& message) {
#if defined(GR_WITH_QT)
  if (window::show_error_box(title, message)) return;
#endif
  platform::show_error(title, message);
}

}  // namespace

int extract_only(const CommandLineOptions& options) {
  const fs::path log = status_log_path(options.status_log, temp_folder(), EXTRACTION_LOG);
  return run_logged(log, /*echo=*/false, [&](const StatusSink& status, const CancelFlag& cancel) {
    const fs::path folder =
        bundled_kit::resolve(options.kit, app_root(), options.kit_cache, cancel, status);
    // Validated in full even when resolve has just checked the same kit.
    kit(folder, &cancel);
    // As given; an empty --kit is the current folder.
    status("Verified Kit: " + shown_path(folder.empty() ? fs::path(".") : folder));
    return 0;
  });
}

int prepare_dependencies(const CommandLineOptions& options) {
  if (!options.cache) throw UsageError("Dependency setup requires --kit and --cache");
  const fs::path log = status_log_path(options.status_log, *options.cache, "dependency-status.log");
  return run_logged(log, /*echo=*/true, [&](const StatusSink& status, const CancelFlag& cancel) {
    const fs::path folder =
        bundled_kit::resolve(options.kit, app_root(), options.kit_cache, cancel, status);
    const auto [resolved, manifest] = kit(folder, &cancel);
    if (dependency_mode(manifest) != DependencyMode::winget_pip)
      throw ValidationError("Select an online installation kit");
    // Nobody can be asked for a manual installation: a refused Blender download ends the mode.
    acquire(resolved, *options.cache, cancel, status);
    status("Dependencies Ready");
    return 0;
  });
}

int play(const CommandLineOptions& options) {
  try {
    // The engine's exit code becomes ours, whatever its value.
    return launch(options.play.value_or(fs::path()));
  } catch (...) {
    show_failure("Gloamreach", message_of(std::current_exception()));
    return 1;
  }
}

int unattended(const CommandLineOptions& options) {
  if (!options.disc || !options.dsr || !options.destination || !options.cache)
    throw UsageError("Unattended setup requires both games, destination and cache paths");
  const fs::path log = status_log_path(options.status_log, *options.cache, "setup-status.log");
  return run_logged(
      log, /*echo=*/true,
      [&](const StatusSink& status, const CancelFlag& cancel, const TerminalNotes& notes) {
        const fs::path folder =
            bundled_kit::resolve(options.kit, app_root(), options.kit_cache, cancel, status);
        // The run's flag is set only by a stop request from outside. Nobody can be asked for a
        // manual installation. The last status text of install ends the log.
        InstallOptions install_options;
        install_options.cancel = &cancel;
        install_options.status = status;
        install_options.step_skipped = notes.step_skipped;
        install({.kit = folder,
                 .disc = *options.disc,
                 .dsr = *options.dsr,
                 .target = *options.destination,
                 .cache = *options.cache},
                install_options);
        return 0;
      });
}

int window(const CommandLineOptions& options) {
#if defined(GR_WITH_QT)
  return window::show(options, app_root(), steam_dsr());
#else
  // A build without Qt (the mingw-w64 cross build) still installs: it says how, on the error
  // stream from a console, else in a message box (a double-click in Explorer).
  (void)options;
  const std::string message =
      "This build of Gloamreach Setup has no window. To install, run it from a command prompt "
      "with --unattended --disc DISC --dsr DSR --destination FOLDER --cache FOLDER; --help "
      "lists every option.";
  if (platform::has_standard_error())
    print_error(message + "\n");
  else
    show_failure("Gloamreach Setup", message);
  return 2;
#endif
}

int run(const std::vector<std::string>& arguments) {
  try {
    const ParsedCommandLine parsed = parse_command_line(arguments);
    if (parsed.help) {
      if (platform::has_standard_output()) std::cout << help_text() << std::flush;
      return 0;
    }
    if (parsed.version) {
      if (platform::has_standard_output())
        std::cout << version_text(PROGRAM_NAME) << "\n" << std::flush;
      return 0;
    }
    const CommandLineOptions& options = parsed.options;
    switch (choose_mode(options)) {
      case Mode::extract_only:
        return extract_only(options);
      case Mode::prepare_dependencies:
        return prepare_dependencies(options);
      case Mode::play:
        return play(options);
      case Mode::unattended:
        return unattended(options);
      case Mode::window:
        return window(options);
    }
    return 1;
  } catch (const UsageError& e) {
    print_error(usage_error_text(e.what()));
    return 2;
  } catch (...) {
    print_error(diagnostic_text(std::current_exception()) + "\n");
    return 1;
  }
}

}  // namespace gr::setup
