// The status log of the command-line modes, and the sinks that write it.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "core/cancel.h"
#include "core/status.h"
#include "platform/files.h"

namespace gr::setup {

namespace fs = std::filesystem;

// A UTF-8 text file with one status text per entry. Opening creates the missing folders above
// it and creates or empties the file; a log that another run is writing is left alone, and
// opening fails with a ValidationError. Each entry goes to the operating system at once (no sync
// to disk), so the log is current while the mode runs.
class StatusLog {
 public:
  explicit StatusLog(const fs::path& path);
  // Writes the text unchanged but for its line breaks (LF or CR LF), which become the
  // platform's line end, and ends it with one line end.
  void write(const std::string& text);
  void close();

 private:
  platform::File file_;
};

// Writes to the log only.
StatusSink file_sink(StatusLog& log);
// Writes to the log, then, where the process has a standard output, echoes the text there.
StatusSink echoing_sink(StatusLog& log);

// Runs a command-line mode's work with its status log open. A failure of any kind in `work`
// becomes its diagnostic text, written as the last entry through the same sink, and exit
// code 1. That entry also goes to the error stream, unless the echo has just shown it there
// (standard output and error lead to one terminal, file or pipe). Failures to open, write or
// close the log itself pass up.
//
// For the run's length a stop request from outside (SIGINT, SIGTERM, SIGHUP; the console's
// Ctrl-C on Windows) sets the flag handed to `work`, which ends as a cancellation does; the log
// then ends with the entry interrupted_text() gives, and the exit code is 1.
int run_logged(const fs::path& log_path, bool echo,
               const std::function<int(const StatusSink&, const CancelFlag&)>& work);

// What a mode's work may tell a person watching at a terminal besides its status texts.
// Nothing of it reaches the status log, and nothing of it is shown unless the echo goes to a
// terminal.
struct TerminalNotes {
  // The step whose status text came last is skipped: its recorded outputs still verify.
  std::function<void()> step_skipped;
  // A line for the person at the terminal once the work is done, such as how to start the game.
  std::function<void(const std::string&)> note;
};

// The same for work that has terminal notes to give. Where the echo goes to a terminal, the
// running time of the latest status text is shown on one line below it, updated in place, and
// a failed tool's last log lines are shown before the failure's diagnostic text.
int run_logged(
    const fs::path& log_path, bool echo,
    const std::function<int(const StatusSink&, const CancelFlag&, const TerminalNotes&)>& work);

// The last entry of a run that a stop request ended, `request` naming it ("SIGTERM").
std::string interrupted_text(const std::string& request);

}  // namespace gr::setup
