// The queue between the window's workers and the window's thread.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "core/run/dependency_prompt.h"

namespace gr::run {

// What a worker tells the window's thread.
enum class EventKind {
  progress,           // payload: a status text
  manual_dependency,  // pause: the request and its ready flag
  success,            // payload: the installation folder; ends the run
  cancelled,          // payload: the stopped text; ends the run
  error,              // payload: the failure's message; ends the run
  long_path_enabled,  // payload: the status text; ends the long-path action
  long_path_error,    // payload: the failure's message; ends the long-path action
};

struct WindowEvent {
  EventKind kind;
  std::string payload;
  ManualPause pause;  // only for manual_dependency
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

}  // namespace gr::run
