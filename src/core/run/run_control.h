// The setup window's run control without any widget toolkit: the window state, the
// installation and long-path workers, and what every button and event does to the texts and
// controls. The window layer shows `view()` and forwards its buttons; tests drive the same
// object without a window. This header brings the window's texts and sizes, the event queue
// and the setup log with it, so that a window includes this one header.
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
#include "core/run/event_queue.h"
#include "core/run/setup_log.h"
#include "core/run/window_texts.h"
#include "core/status.h"

namespace gr::run {

namespace fs = std::filesystem;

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

// The manual prompt's Open button: opens `url` with `open_url`; where no browser opens it (or
// opening fails), tells the player through `dialogs` to copy the link instead.
void open_download_link(const std::function<bool(const std::string&)>& open_url,
                        const std::string& url, Dialogs& dialogs);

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
