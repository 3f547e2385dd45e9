// The setup window's texts, defaults and sizes, without any widget toolkit: what the fields
// start with, what a status text shows, where the window and its boxes go.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_line_options.h"

namespace gr::run {

namespace fs = std::filesystem;

inline constexpr std::string_view READY_TEXT = "Ready to install.";
inline constexpr std::string_view STOPPED_TEXT = "Setup stopped. Run it again to continue.";

// The four fields of the window, in the order disc, dsr, target, cache.
struct Fields {
  std::string disc;
  std::string dsr;
  std::string target;
  std::string cache;
  bool operator==(const Fields&) const = default;
};

// What differs between Windows and other systems, given as values so that both can be tested.
struct Desktop {
  bool windows = false;
  // Environment lookup: the value of a variable, or nothing.
  std::function<std::optional<std::string>(const std::string&)> variable;
  // The user's home folder.
  std::function<fs::path()> home;
};

// The running system's desktop.
Desktop this_desktop();

// LOCALAPPDATA (or home) on Windows, XDG_DATA_HOME (or home/.local/share) elsewhere: where the
// default installation and the setup logs go.
fs::path local_data_folder(const Desktop& desktop);

// The fields as the window opens with them.
Fields initial_fields(const CommandLineOptions& args, const std::string& steam_folder,
                      const Desktop& desktop);

// The advanced panel's hint and the two lines of requirements.
std::string build_folder_hint(bool windows);
std::string requirements_text(bool windows);

// The key of the first field, in the order disc, dsr, target, cache, whose text is empty.
std::optional<std::string_view> first_empty(const Fields& fields);

// Whether `folder` holds an installation that Play can start (its current.json).
bool holds_installation(const fs::path& folder);
// The message box that Play shows for a folder without an installation.
inline constexpr std::string_view NO_INSTALLATION_TITLE = "Cannot Play";
std::string no_installation_text(const std::string& folder);

// The window size for the two check boxes.
struct Size {
  int width;
  int height;
  bool operator==(const Size&) const = default;
};
Size window_size(bool advanced, bool details);

// Where the window and the boxes go on a screen, in the toolkit's pixels.
struct Point {
  int x;
  int y;
  bool operator==(const Point&) const = default;
};
struct Rect {
  int x;
  int y;
  int width;
  int height;
  bool operator==(const Rect&) const = default;
};

// The window never outgrows the screen: `wanted` where it fits in `room` (the screen's
// available area less the window's frame), otherwise as much of it as fits. Within the window
// the details pane gives up height first, and the action row stays at the bottom.
Size fit_window(Size wanted, Size room);
// The window's minimum size (760 by 590), reduced the same way on a smaller screen.
Size minimum_window(Size room);
// The top-left corner that moves `frame` as little as possible to lie inside `area`; a frame
// larger than the area keeps its top-left corner (and so its title bar) in it.
Point keep_inside(Rect frame, Rect area);
// Where a message box of `box` size goes when it refers to `keep_clear` (a field it asks the
// player to use, such as the address to copy) in a dialog at `owner`: centred on the owner
// where that leaves the field uncovered, else just below the field, else just above it, else
// beside the owner; always kept inside `screen`.
Point place_box(Size box, Rect owner, Rect keep_clear, Rect screen);

// The manual prompt's note on what closing it does (its close button and Escape alike).
inline constexpr std::string_view MANUAL_CLOSE_NOTE =
    "Closing this prompt or pressing Escape stops setup, as Cancel Setup does.";

// The phase and status label texts of one status text.
struct ProgressTexts {
  std::string phase;
  std::string status;
};
ProgressTexts progress_texts(std::string_view text);

// The command that starts the window again with the same selections after the long-path
// setting was enabled: only non-empty fields, untrimmed; --kit and --kit-cache only when given.
std::vector<std::string> restart_command(const fs::path& program, const Fields& fields,
                                         const CommandLineOptions& args);

}  // namespace gr::run
