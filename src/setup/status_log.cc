#include "setup/status_log.h"

#include <iostream>
#include <mutex>
#include <optional>

#include "base/failures.h"
#include "base/text.h"
#include "core/line_ends.h"
#include "platform/interrupts.h"
#include "platform/program.h"
#include "setup/terminal_progress.h"

namespace gr::setup {

StatusLog::StatusLog(const fs::path& path) {
  const fs::path folder = path.parent_path();
  if (!folder.empty()) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) throw_platform("Cannot create the status log folder", folder, error);
  }
  // Another run that writes this log (two runs sharing a build folder) keeps it: emptying it
  // under that run would leave its log with holes and another run's lines in it.
  file_ = platform::File::open_sole_writer(path);
  if (!file_.is_open())
    throw ValidationError("Another setup is writing this status log: " + shown_path(path) +
                          "\nWait for it to finish, or choose another log with --status-log.");
}

void StatusLog::write(const std::string& text) {
  file_.write(with_line_ends(text) + platform::line_end());
}

void StatusLog::close() {
  file_.close();
}

StatusSink file_sink(StatusLog& log) {
  return [&log](const std::string& text) { log.write(text); };
}

StatusSink echoing_sink(StatusLog& log) {
  return [&log](const std::string& text) {
    log.write(text);
    if (platform::has_standard_output()) std::cout << text << '\n' << std::flush;
  };
}

std::string interrupted_text(const std::string& request) {
  return "Setup was interrupted by " + request +
         " and stopped. Run it again to continue where it stopped.";
}

int run_logged(const fs::path& log_path, bool echo,
               const std::function<int(const StatusSink&, const CancelFlag&)>& work) {
  return run_logged(log_path, echo,
                    [&](const StatusSink& status, const CancelFlag& cancel, const TerminalNotes&) {
                      return work(status, cancel);
                    });
}

int run_logged(
    const fs::path& log_path, bool echo,
    const std::function<int(const StatusSink&, const CancelFlag&, const TerminalNotes&)>& work) {
  StatusLog log(log_path);
  std::optional<TerminalProgress> terminal;
  if (echo && platform::standard_output_is_terminal()) terminal.emplace();
  TerminalNotes notes;
  StatusSink sink = echo ? echoing_sink(log) : file_sink(log);
  if (terminal) {
    sink = [&log, &terminal](const std::string& text) {
      log.write(text);
      terminal->status(text);
    };
    notes.step_skipped = [&terminal] { terminal->step_skipped(); };
    notes.note = [&terminal](const std::string& text) { terminal->note(text); };
  }
  // The entry that ends a failed run goes to the error stream too, for scripts that read only
  // that; not where the echo already shows it on the same terminal, file or pipe.
  const bool echo_shows_errors =
      echo && platform::has_standard_output() && platform::standard_streams_share_target();
  const auto fail = [&](const std::string& text) {
    sink(text);
    if (!echo_shows_errors && platform::has_standard_error())
      std::cerr << text << '\n' << std::flush;
  };
  CancelFlag cancel;
  std::mutex request_mutex;
  std::string request;  // the first stop request of this run
  int code = 1;
  bool cancelled = false;
  {
    const platform::InterruptWatch watch(
        [&](const std::string& name) {
          {
            std::lock_guard lock(request_mutex);
            if (request.empty()) request = name;
          }
          cancel.set();
        },
        &cancel.signal_safe_flag());
    try {
      code = work(sink, cancel, notes);
    } catch (const Cancelled&) {
      cancelled = true;
      code = 1;
    } catch (...) {
      if (terminal) terminal->failed(std::current_exception());
      fail(diagnostic_text(std::current_exception()));
      code = 1;
    }
  }
  // The watch has ended: nothing changes `request` any more. A request that came too late to
  // stop the work leaves its success as it is.
  if (!request.empty() && code != 0)
    fail(interrupted_text(request));
  else if (cancelled)
    fail(diagnostic_text(std::make_exception_ptr(Cancelled())));
  log.close();
  return code;
}

}  // namespace gr::setup
