// Requests from outside to stop the program (POSIX: SIGINT, SIGTERM and SIGHUP; Windows: the
// console's Ctrl-C, Ctrl-Break and close), and writes to a pipe that nobody reads any more.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace gr::platform {

// For the life of one run, a stop request no longer ends the program at once: `on_interrupt`
// receives the request's name ("SIGTERM") on a thread of the watch's own, so that the run can
// end through its usual clean-up. A request never outlives its watch: one that came during an
// earlier run is not seen by a later one. One watch at a time; when it ends, the requests get
// their earlier handling back. An ignored signal (a program started with nohup) stays ignored.
// `raised`, when given, is set to true at once, before `on_interrupt` runs: the thread that
// was interrupted sees it the moment it goes on, however late the watch's thread is scheduled.
class InterruptWatch {
 public:
  explicit InterruptWatch(std::function<void(const std::string& name)> on_interrupt,
                          std::atomic<bool>* raised = nullptr);
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// From now on a write to a closed pipe fails as a write error instead of ending the program
// (POSIX: SIGPIPE is ignored; tools started later get its default action back).
void survive_closed_pipes();

}  // namespace gr::platform
