/*
 * Turns the window's buttons and the workers' events into changes of one view on the window's
 * thread. A worker does not touch the view: it gets copies of what it needs and a share of the
 * event queue and cancel flag, and posts progress and an ending event. poll takes the events in
 * order and passes an ending to end_run, which unlocks the controls. running_ keeps a second
 * worker from starting meanwhile. The window has to keep calling poll, because a close during a
 * run is completed there.
 */
#include "core/run/run_control.h"

#include <exception>
#include <system_error>
#include <utility>

#include "base/failures.h"
#include "base/text.h"
#include "core/presentation.h"
#include "core/tree.h"

namespace gr::run {

RunControl::RunControl(Settings settings, Window& window, Dialogs& dialogs)
    : settings_(std::move(settings)), window_(window), dialogs_(dialogs) {}

RunControl::~RunControl() {
  // Set before the detach, so that an installation left to itself can stop where it looks at the
  // flag; one blocked in wait_for_user is released by it too.
  shared_->cancel.set();
  if (!worker_.joinable()) return;
  // A worker whose ending event was handled is only returning; one that still runs holds its
  // own share of the state and must not keep the program alive.
  if (running_)
    worker_.detach();
  else
    worker_.join();
}

bool RunControl::offer_long_paths() const {
  // The setting comes last, so it is not queried on other systems or when the prompt is to be
  // skipped.
  return settings_.windows && !settings_.args.skip_long_path_prompt &&
         !settings_.long_paths_enabled();
}

void RunControl::launch_worker(std::function<void()> work) {
  // Assigning to a std::thread that is still joinable terminates the program, so even a finished
  // worker has to be joined first.
  if (worker_.joinable()) worker_.join();  // the last run posted its ending event already
  worker_ = std::thread(std::move(work));
}

void RunControl::start() {
  if (running_) return;
  const Fields fields = window_.fields();
  // The worker receives these trimmed copies, so edits made later cannot reach a running
  // installation.
  const Fields selection{trim(fields.disc), trim(fields.dsr), trim(fields.target),
                         trim(fields.cache)};
  if (const auto empty = first_empty(selection)) {
    // The empty field may be hidden under Advanced: show the player which one it is.
    window_.point_to(*empty);
    window_.show_view(view_);
    dialogs_.error("Missing Selection", "Choose both games and both folders.");
    return;
  }
  log_path_ = new_setup_log_path(settings_.log_folder);
  std::shared_ptr<SetupLog> log;
  try {
    // Opened before running_ and the controls change: when this fails, the window is still idle
    // and Install can be pressed again.
    log = std::make_shared<SetupLog>(*log_path_);
  } catch (const PlatformError& e) {
    dialogs_.error("Cannot Write Log", e.what());
    return;
  }
  running_ = true;
  installed_ = false;
  started_ = std::chrono::steady_clock::now();
  // The runs share one flag, and it stays set after a stop. Left set, it would make wait_for_user
  // throw Cancelled and poll drop the prompt of the new run.
  shared_->cancel.clear();
  view_.progress = true;
  view_.controls.install = false;
  view_.controls.cancel = true;
  view_.controls.play = false;
  view_.controls.open_log = true;
  view_.controls.fields = false;

  // The worker alone writes the log from here on; it closes when the worker ends.
  launch_worker([shared = shared_, selection, log, args = settings_.args,
                 folder = settings_.application_folder, program = settings_.program,
                 install = settings_.install] {
    // The event goes out before the log is written, so the window gets the text even when the
    // append throws. That exception passes up into the installation.
    const StatusSink record = [&](const std::string& text) {
      shared->events.post({EventKind::progress, text, {}});
      log->append(text);
    };
    // Blocks this worker, not the window: poll picks up the pause and its ready flag, and
    // resume_manual sets that flag.
    const RequestManual request_manual = [&](const ManualRequest& request) {
      wait_for_user(request, shared->cancel, [&](const ManualPause& pause) {
        shared->events.post({EventKind::manual_dependency, "", pause});
      });
    };
    try {
      // Job holds references to this closure's copies and to the two functions above, so it is
      // valid only for the duration of the call.
      const fs::path installed =
          install(Job{selection, args, folder, program, shared->cancel, record, request_manual});
      shared->events.post({EventKind::success, utf8_text(installed), {}});
    } catch (const Cancelled&) {
      // Caught ahead of the general handler, so a requested stop brings neither an error box nor a
      // diagnostic in the log.
      shared->events.post({EventKind::cancelled, std::string(STOPPED_TEXT), {}});
    } catch (...) {
      const std::exception_ptr failure = std::current_exception();
      std::exception_ptr append_failure;
      // Written before the error event is posted, because the window then sends the player to the
      // log. The inner try keeps a failed append from swallowing that event; an exception that
      // left the thread's function would terminate the program.
      try {
        log->append(diagnostic_text(failure));
      } catch (...) {
        append_failure = std::current_exception();
      }
      shared->events.post({EventKind::error, message_of(failure), {}});
      // The event is out; a log that cannot be written ends the thread unreported.
      (void)append_failure;
    }
  });
}

void RunControl::stop_install() {
  // This only requests the stop. running_ stays set and the fields stay locked until the worker's
  // ending event reaches end_run. An open prompt is closed without setting its ready flag, so the
  // waiting worker leaves by cancellation.
  shared_->cancel.set();
  if (manual_ready_) {
    manual_ready_.reset();
    window_.dismiss_manual();
  }
  view_.controls.cancel = false;
  view_.status = "Stopping setup...";
}

void RunControl::resume_manual() {
  if (!manual_ready_) return;
  window_.dismiss_manual();
  view_.status = "Checking Blender installation...";
  view_.progress = true;
  std::shared_ptr<CancelFlag> ready = std::move(manual_ready_);
  manual_ready_.reset();
  // Last, so the worker goes on only after the prompt is gone and the view is reset. With
  // manual_ready_ empty, a second Continue returns at the check above.
  ready->set();
}

void RunControl::play_game() {
  // The installation went where the trimmed text points, so Play looks there too; a folder
  // without an installation is named here rather than by a second process that fails.
  const std::string target = trim(window_.fields().target);
  if (!holds_installation(utf8_path(target))) {
    dialogs_.error(std::string(NO_INSTALLATION_TITLE), no_installation_text(target));
    return;
  }
  settings_.start_detached({utf8_text(settings_.program), "--play", target});
}

void RunControl::target_changed() {
  // During a run Play stays as start or enable_long_paths left it; end_run therefore clears
  // running_ before it calls this.
  if (running_ || destroyed_) return;
  view_.controls.play = installed_ || holds_installation(utf8_path(trim(window_.fields().target)));
}

void RunControl::show_log() {
  if (!log_path_) return;
  // start stores the path before it creates the file, so a stored path does not prove that a log
  // exists. A log deleted since is passed over as well.
  if (!is_file_followed_or_false(*log_path_)) return;
  settings_.open_file(utf8_text(*log_path_));
}

void RunControl::enable_long_paths() {
  if (running_) return;
  if (settings_.long_paths_enabled()) {
    dialogs_.information("Windows Long Paths", "Windows long-path support is already enabled.");
    return;
  }
  if (!dialogs_.question(
          "Enable Windows Long Paths",
          "Enable Windows long-path support for compatible conversion tools?\n\nWindows will ask "
          "for administrator approval. Setup will restart afterward with your selections. Some "
          "other applications may need a Windows restart. You can skip this option and continue "
          "setup."))
    return;
  // The approval counts as a run: start and a second request return early until it has ended.
  // Cancel stays off and Play keeps its state.
  running_ = true;
  started_ = std::chrono::steady_clock::now();
  view_.controls.install = false;
  view_.controls.fields = false;
  view_.status = "Waiting for Windows administrator approval...";
  launch_worker([shared = shared_, enable = settings_.enable_long_paths] {
    try {
      enable();
      shared->events.post({EventKind::long_path_enabled, "Windows long-path support enabled.", {}});
    } catch (...) {
      shared->events.post({EventKind::long_path_error, message_of(std::current_exception()), {}});
    }
  });
}

bool RunControl::close() {
  if (!running_) {
    // The caller destroys the window in this case, so destroy is not called here; later polls
    // return false.
    destroyed_ = true;
    return true;
  }
  closing_ = true;
  stop_install();
  return false;
}

void RunControl::end_run(const WindowEvent& event) {
  running_ = false;
  // A run can end while its prompt is still open; the prompt must not outlast the worker that
  // waits for it.
  if (manual_ready_) {
    manual_ready_.reset();
    window_.dismiss_manual();
  }
  view_.progress = false;
  view_.controls.install = true;
  view_.controls.cancel = false;
  view_.controls.fields = true;
  switch (event.kind) {
    case EventKind::long_path_enabled:
      view_.status = event.payload;
      // A window that is being closed goes without the message and the restart. Otherwise the new
      // process gets the fields as they read once the message box has returned.
      if (!closing_) {
        window_.show_view(view_);
        dialogs_.information("Windows Long Paths Enabled",
                             "Setup will now restart. If conversion tools still report long-path "
                             "errors, restart Windows.");
        settings_.start_detached(
            restart_command(settings_.program, window_.fields(), settings_.args));
      }
      destroyed_ = true;
      window_.destroy();
      break;
    case EventKind::long_path_error:
      view_.status = "Windows long-path support was not enabled. You can continue setup.";
      window_.show_view(view_);
      dialogs_.error("Windows Long Paths", event.payload);
      break;
    case EventKind::success:
      view_.phase = "Finished";
      view_.status = "Installation complete. Ready to play.";
      view_.controls.play = true;
      installed_ = true;
      break;
    case EventKind::error:
      view_.phase = "Setup Stopped";
      view_.status = "Setup could not finish. Open the log for details.";
      target_changed();  // a failed repair leaves the earlier release playable
      window_.show_view(view_);
      dialogs_.error("Setup Could Not Finish", event.payload);
      break;
    case EventKind::cancelled:
      view_.phase = "Stopped";
      view_.status = event.payload;
      target_changed();
      break;
    case EventKind::progress:
    case EventKind::manual_dependency:
      break;  // not an ending: poll handles them
  }
}

bool RunControl::poll() {
  if (destroyed_) return false;
  // Empties the queue in one call. Of several waiting progress texts the last one sets phase and
  // status, while details keeps them all.
  while (std::optional<WindowEvent> event = shared_->events.take()) {
    if (event->kind == EventKind::manual_dependency) {
      if (shared_->cancel.is_set()) continue;  // the worker notices at its next look
      view_.progress = false;
      view_.phase = "Waiting for Blender";
      view_.status = "Install Blender, then click Continue in the prompt.";
      manual_ready_ = event->pause.ready;
      window_.show_manual(event->pause.request);
      continue;
    }
    // Pauses have left the loop body by now, so their empty payload adds no blank line.
    view_.details += event->payload + "\n";
    if (event->kind == EventKind::progress) {
      ProgressTexts texts = progress_texts(event->payload);
      view_.phase = std::move(texts.phase);
      view_.status = std::move(texts.status);
    } else {
      end_run(*event);
      if (destroyed_) return false;
    }
  }
  // An ending handled above has cleared running_, so the clock keeps its last reading.
  if (running_) {
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started_;
    view_.clock = "Elapsed " + elapsed_text(elapsed.count());
  }
  // Completes a close that was put off: the ending event has been handled, and the window can go.
  if (closing_ && !running_) {
    destroyed_ = true;
    window_.destroy();
    return false;
  }
  return true;
}

std::optional<std::string> RunControl::browse(std::string_view key) {
  // Every other key gets the folder picker.
  if (key == "disc")
    return dialogs_.pick_file("Choose Twilight Princess",
                              {{"GameCube Image", "*.iso *.gcm"}, {"All Files", "*"}});
  return dialogs_.pick_folder();
}

void open_download_link(const std::function<bool(const std::string&)>& open_url,
                        const std::string& url, Dialogs& dialogs) {
  // A false result and an exception lead to the same hint, so no failure of the browser reaches
  // the caller.
  bool opened = false;
  try {
    opened = open_url(url);
  } catch (...) {
    opened = false;
  }
  if (!opened)
    dialogs.information("Open Blender Download",
                        "Copy the link above into your browser to download Blender.");
}

}  // namespace gr::run
