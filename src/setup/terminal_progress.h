// Progress for a person watching the command-line modes at a terminal: the echoed status
// texts, and below the latest one a line that shows how long it has been running, redrawn in
// place. None of it goes into the status log.
#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

namespace gr::setup {

class TerminalProgress {
 public:
  // Writes to standard output, which must be a terminal.
  TerminalProgress();
  // Stops the clock and clears its line.
  ~TerminalProgress();
  TerminalProgress(const TerminalProgress&) = delete;
  TerminalProgress& operator=(const TerminalProgress&) = delete;

  // Shows a status text as the plain echo does, then starts the clock for it.
  void status(const std::string& text);
  // Says that the step just shown is skipped because its recorded outputs still verify.
  void step_skipped();
  // For a failed tool, shows the last lines of its log; other failures show nothing here.
  void failed(const std::exception_ptr& failure);
  // Shows a line after the work, with no clock below it.
  void note(const std::string& text);

 private:
  void tick();
  // With the mutex held.
  void clear_clock();
  void draw_clock();
  void print(const std::string& text);

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool running_ = false;  // a status text has been shown and its clock runs
  std::chrono::steady_clock::time_point started_;
  std::string drawn_;  // the clock line as it stands on the terminal, or empty
  std::thread clock_;
};

}  // namespace gr::setup
