// The setup window's run control without any widget toolkit: the window state, the event queue
// between the worker and the window's thread, the installation and long-path workers, the
// setup log, and what every button and event does to the texts and controls. The window layer
// shows `view()` and forwards its buttons; tests drive the same object without a window.
#pragma once

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/cancel.h"
#include "core/command_line_options.h"
#include "core/manual_request.h"
#include "core/run/dependency_prompt.h"
#include "core/status.h"

namespace gr::run {

namespace fs = std::filesystem;

// --- texts and defaults ---------------------------------------------------------------------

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

// Removes every Unicode white-space character at both ends of UTF-8 text.
std::string trim(std::string_view text);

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

// --- the setup log ----------------------------------------------------------------------------

// A new setup log name in `folder`: setup-<nanoseconds since the epoch>.log.
fs::path new_setup_log_path(const fs::path& folder);
// Creates the folders and the file with its first line. Throws PlatformError.
void create_setup_log(const fs::path& log);
// Appends one text (its line breaks made the platform's) and a line end. Throws PlatformError.
void append_setup_log(const fs::path& log, const std::string& text);

// --- events -----------------------------------------------------------------------------------

struct WindowEvent {
  std::string name;
  std::string payload;
  ManualPause pause;  // only for "manual-dependency"
};

// Unbounded, first in first out; workers post, the window's thread takes without waiting.
class EventQueue {
 public:
  void post(WindowEvent event);
  std::optional<WindowEvent> take();

 private:
  std::mutex mutex_;
  std::deque<WindowEvent> events_;
};

// --- what the run control asks of its surroundings ------------------------------------------

// Message boxes and pickers. The window gives the toolkit's; tests answer them.
class Dialogs {
 public:
  struct Filter {
    std::string name;
    std::string patterns;  // "*.iso *.gcm"
  };
  virtual ~Dialogs() = default;
  virtual void error(const std::string& title, const std::string& text) = 0;
  virtual void information(const std::string& title, const std::string& text) = 0;
  virtual bool question(const std::string& title, const std::string& text) = 0;
  // The chosen path, or nothing when the picker was cancelled.
  virtual std::optional<std::string> pick_file(const std::string& title,
                                               const std::vector<Filter>& filters) = 0;
  virtual std::optional<std::string> pick_folder() = 0;
};

// Which controls are enabled. `fields` covers the four fields, their Browse buttons and the
// long-path button.
struct Controls {
  bool install = true;
  bool cancel = false;
  bool play = false;
  bool open_log = false;
  bool fields = true;
  bool operator==(const Controls&) const = default;
};

// Everything the window shows that the run control changes.
struct View {
  std::string phase;
  std::string clock;
  std::string status = std::string(READY_TEXT);
  std::string details;    // all text so far; the window appends what it has not shown
  bool progress = false;  // the indeterminate bar moves
  Controls controls;
};

// The window as the run control sees it.
class Window {
 public:
  virtual ~Window() = default;
  virtual Fields fields() const = 0;
  // Shows `view` in the widgets at once. The run control calls it before it opens a message
  // box, so that the box stands over the state it reports.
  virtual void show_view(const View& view) = 0;
  // Brings the field of `key` into sight (the Build Folder opens the advanced panel) and gives
  // it the keyboard focus.
  virtual void point_to(std::string_view key) = 0;
  // Opens the manual dependency dialog; its Continue calls resume_manual, its Cancel Setup and
  // close button stop_install.
  virtual void show_manual(const ManualRequest& request) = 0;
  virtual void dismiss_manual() = 0;
  // Destroys the window for good.
  virtual void destroy() = 0;
};

// What the installation worker runs and may use.
struct Job {
  const Fields& selection;  // trimmed
  const CommandLineOptions& args;
  const fs::path& application_folder;
  const fs::path& program;
  const CancelFlag& cancel;
  const StatusSink& record;
  const RequestManual& request_manual;
};

struct Settings {
  CommandLineOptions args;
  fs::path application_folder;
  fs::path program;     // the program's own executable: Play and the restart start it
  fs::path log_folder;  // where setup logs go
  bool windows = false;
  // The installation: resolve and install by default. Returns the installation folder.
  std::function<fs::path(const Job&)> install;
  // The long-path setting: long_paths::enabled and enable by default.
  std::function<bool()> long_paths_enabled;
  std::function<void()> enable_long_paths;
  // Starts a program without waiting, opens a file with the desktop: the platform's by default.
  std::function<bool(const std::vector<std::string>&)> start_detached;
  std::function<bool(const std::string&)> open_file;
};

// The defaults above for this program, its command line and the running system (in builds
// that can unpack the embedded kit).
Settings default_settings(const CommandLineOptions& args, const fs::path& application_folder);

// --- state ------------------------------------------------------------------------------------

class RunControl {
 public:
  RunControl(Settings settings, Window& window, Dialogs& dialogs);
  // Cancels a worker that still runs and lets it end on its own.
  ~RunControl();
  RunControl(const RunControl&) = delete;
  RunControl& operator=(const RunControl&) = delete;

  const View& view() const { return view_; }
  bool running() const { return running_; }
  bool closing() const { return closing_; }
  const std::optional<fs::path>& log_path() const { return log_path_; }
  const CancelFlag& cancel_flag() const { return shared_->cancel; }
  const Settings& settings() const { return settings_; }

  // Whether the window should ask about long paths shortly after it opens.
  bool offer_long_paths() const;

  void start();
  void stop_install();
  void resume_manual();
  void play_game();
  // The Installation Folder field changed (and once after the window is built): Play follows
  // whether the field names a folder with an installation, while no run is active.
  void target_changed();
  void show_log();
  void enable_long_paths();
  // The window's close button: true when the window may be destroyed now; otherwise it stays
  // open until the running worker has ended.
  bool close();
  // Takes every queued event and updates the view; false once the window has been destroyed
  // (no further polls).
  bool poll();

  // The pickers: the chosen path, or nothing.
  std::optional<std::string> browse(std::string_view key);

 private:
  struct Shared {
    EventQueue events;
    CancelFlag cancel;
  };
  void end_run(const WindowEvent& event);
  void launch_worker(std::function<void()> work);

  Settings settings_;
  Window& window_;
  Dialogs& dialogs_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  View view_;
  bool running_ = false;
  bool closing_ = false;
  bool destroyed_ = false;
  bool installed_ = false;  // the last installation run ended with success
  std::chrono::steady_clock::time_point started_{};
  std::optional<fs::path> log_path_;
  std::shared_ptr<CancelFlag> manual_ready_;  // the ready flag of the open manual dialog
  std::thread worker_;
};

}  // namespace gr::run
