#include "setup/modes.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <exception>
#include <iostream>
#include <optional>
#include <vector>

#include "base/failures.h"
#include "base/text.h"
#include "core/acquire/acquisition.h"
#include "core/application.h"
#include "core/build_info.h"
#include "core/cancel.h"
#include "core/documents.h"
#include "core/install/conversion.h"
#include "core/install/release.h"
#include "core/install/sources.h"
#include "core/kit/bundled_kit.h"
#include "core/kit/kit.h"
#include "core/launch/launch.h"
#include "core/launch/steam.h"
#include "core/package_paths.h"
#include "core/tree.h"
#include "platform/desktop.h"
#include "platform/program.h"
#include "platform/system.h"
#include "platform/user_folders.h"
#include "setup/status_log.h"

#if defined(GR_WITH_WINDOW)
#include "window/window.h"
#endif

namespace gr::setup {

namespace {

constexpr const char* EXTRACTION_LOG = "Gloamreach-extraction.log";

// The status log a mode writes: the chosen file, or the mode's own file in `folder`. An empty
// --status-log names the current folder, where the log then takes the mode's own name. Made
// plain before its folders are created: "build/x/../setup-status.log" must not create "x" in
// the build folder, which would then no longer be empty.
fs::path status_log_path(const std::optional<fs::path>& chosen, const fs::path& folder,
                         const char* name) {
  if (!chosen) return absolute_path(folder) / name;
  return chosen->empty() ? absolute_path(name) : absolute_path(*chosen);
}

// What a status log must never replace: a file or folder that the run reads or keeps, with the
// name the refusal gives it.
struct Guarded {
  std::string role;
  fs::path path;
};

// Absolute with every link followed, or nothing where the path cannot be resolved; such a path
// is refused by the run itself, with its own message.
std::optional<fs::path> real_path(const fs::path& path) {
  try {
    return resolved_path(path);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Opening a status log empties it: refused, before anything is written, when it is or lies in
// something the run reads or keeps. Links, and a second name of the same file, are seen through.
void check_status_log(const fs::path& log, const std::vector<Guarded>& guarded) {
  const std::optional<fs::path> real_log = real_path(log);
  if (!real_log) return;  // opening it fails with the system's reason
  for (const Guarded& g : guarded) {
    const std::optional<fs::path> real = real_path(g.path);
    // A drive root is no folder of the run's: the run refuses it, with its own message.
    if (!real || !real->has_relative_path()) continue;
    std::error_code ec;
    if (lies_within_system_case(*real_log, *real) || fs::equivalent(*real_log, *real, ec))
      throw ValidationError(
          "The status log cannot replace a file that setup reads or keeps: " + shown_path(log) +
          "\n" + g.role + ": " + shown_path(*real) + "\nChoose another file with --status-log.");
  }
}

// The embedded kit's folder in the kit cache once it is unpacked, or nothing where the record
// does not say (the run then fails on the record with its own message).
std::optional<fs::path> embedded_kit_folder(const CommandLineOptions& options) {
  try {
    const auto [archive, record] = bundled_kit::embedded();
    if (!is_file_followed_or_false(archive)) return std::nullopt;
    const Json value = read_object(record);
    const std::string identity = value.at("kit_sha256").get<std::string>();
    if (identity.size() != 64) return std::nullopt;
    return (options.kit_cache ? *options.kit_cache : bundled_kit::default_cache()) /
           utf8_path(identity.substr(0, 12));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The kit of a run and what it is made from, as resolve would find it.
std::vector<Guarded> kit_guarded(const CommandLineOptions& options) {
  if (options.kit) return {{"Build kit", *options.kit}};
  const auto [archive, record] = bundled_kit::embedded();
  std::vector<Guarded> guarded{{"Program data", data_folder() / "support"}};
  if (!is_file_followed_or_false(archive)) {
    guarded.push_back({"Build kit", app_root() / "kit"});
    return guarded;
  }
  guarded.push_back({"Embedded kit", archive});
  guarded.push_back({"Embedded kit", record});
  // The kit's entry in the kit cache and its lock; the cache folder itself may be any folder
  // the player chose, with other files of theirs.
  if (const std::optional<fs::path> folder = embedded_kit_folder(options)) {
    guarded.push_back({"Kit cache", *folder});
    guarded.push_back({"Kit cache", folder->string() + ".lock"});
  }
  return guarded;
}

// The entries of a build folder that the run keeps; beside them the build folder holds the
// command-line modes' own logs.
std::vector<Guarded> build_guarded(const fs::path& build) {
  std::vector<Guarded> guarded;
  for (const char* name : {MARKER_NAME, "setup.lock", "work", "dependencies"})
    guarded.push_back({"Build folder", build / name});
  return guarded;
}

// The default status log of the unattended mode lies in the build folder: a build folder that
// the run would refuse gets none. Its checks are made here as the run makes them, with what can
// be known before the kit is unpacked; anything else is left to the run, which logs it.
void check_build_folder(const CommandLineOptions& options) {
  std::vector<fs::path> paths{*options.disc, *options.dsr, *options.destination};
  if (options.kit)
    paths.push_back(*options.kit);
  else if (const std::optional<fs::path> embedded = embedded_kit_folder(options))
    paths.push_back(*embedded);
  else
    paths.push_back(app_root() / "kit");
  std::vector<fs::path> others;
  for (const fs::path& path : paths)
    if (std::optional<fs::path> real = real_path(path)) others.push_back(std::move(*real));
  try {
    const fs::path build = destination(
        *options.cache, others, {"setup-status.log", "dependency-status.log", "dependencies"});
    if (platform::legacy_path_limit()) check_build_path_length(build);
  } catch (const PlatformError&) {
    // A folder that cannot be read fails the log's opening or the run, with the system's reason.
  }
}

void print_error(const std::string& text) {
  if (platform::has_standard_error()) std::cerr << text << std::flush;
}

// Text that a POSIX shell takes as one word.
std::string shell_word(const std::string& text) {
  const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("/._-+,:@%", c) != nullptr;
  });
  if (plain) return text;
  std::string word = "'";
  for (char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

// The command that starts the game of the installation in `folder`, as the person at the
// terminal would type it (the folder as they gave it, made absolute).
std::string play_command(const fs::path& folder) {
  const fs::path absolute = absolute_path(folder);
  if (platform::is_windows()) return "\"" + shown_path(absolute / PLAY_FILE) + "\"";
  return shell_word(utf8_text(absolute / PLAY_SCRIPT));
}

// A failure of a mode without a window: the window toolkit's message box where the program has
// a window and a display, else the platform's own way (a system message box on Windows, the error
// stream elsewhere).
void show_failure(const std::string& title, const std::string& message) {
#if defined(GR_WITH_WINDOW)
  if (window::show_error_box(title, message)) return;
#endif
  platform::show_error(title, message);
}

}  // namespace

int extract_only(const CommandLineOptions& options) {
  // The temporary folder is asked for only when no log is chosen: it may have to be created.
  const fs::path log =
      options.status_log
          ? status_log_path(options.status_log, {}, EXTRACTION_LOG)
          : status_log_path(std::nullopt, platform::user_temp_folder(), EXTRACTION_LOG);
  check_status_log(log, kit_guarded(options));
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
  std::vector<Guarded> guarded = kit_guarded(options);
  for (Guarded& g : build_guarded(*options.cache)) guarded.push_back(std::move(g));
  check_status_log(log, guarded);
  return run_logged(log, /*echo=*/true, [&](const StatusSink& status, const CancelFlag& cancel) {
    const fs::path folder =
        bundled_kit::resolve(options.kit, app_root(), options.kit_cache, cancel, status);
    const CheckedKit checked = kit(folder, &cancel);
    const fs::path& resolved = checked.folder;
    if (dependency_mode(checked.manifest) != DependencyMode::winget_pip)
      throw ValidationError("Select an online installation kit");
    // Nobody can be asked for a manual installation: a refused Blender download ends the mode.
    acquire(resolved, *options.cache, cancel, status);
    status("Dependencies Ready");
    return 0;
  });
}

int play(const CommandLineOptions& options) {
  try {
    // The engine's exit code becomes ours, whatever its value. Links above the folder (a
    // linked home) are the player's system and are resolved once.
    return launch(resolve_above(options.play.value_or(fs::path())));
  } catch (...) {
    show_failure("Gloamreach", message_of(std::current_exception()));
    return 1;
  }
}

int unattended(const CommandLineOptions& options) {
  if (!options.disc || !options.dsr || !options.destination || !options.cache)
    throw UsageError("Unattended setup requires both games, destination and cache paths");
  const fs::path log = status_log_path(options.status_log, *options.cache, "setup-status.log");
  if (!options.status_log) check_build_folder(options);
  std::vector<Guarded> guarded = kit_guarded(options);
  guarded.push_back({"Disc image", *options.disc});
  guarded.push_back({"Game folder", *options.dsr});
  guarded.push_back({"Installation folder", *options.destination});
  for (Guarded& g : build_guarded(*options.cache)) guarded.push_back(std::move(g));
  check_status_log(log, guarded);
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
        if (notes.note) notes.note("  To play, run: " + play_command(*options.destination));
        return 0;
      });
}

int window(const CommandLineOptions& options) {
#if defined(GR_WITH_WINDOW)
  return window::show(options, app_root(), steam_dsr());
#else
  // A build without a window (Linux without Qt) still installs: it says how, on the error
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
