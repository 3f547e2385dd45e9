/*
 * A mutex guards the deque for each single call, and take hands events out in posting order
 * without ever waiting for one.
 */
#include "core/run/event_queue.h"

#include <utility>

namespace gr::run {

void EventQueue::post(WindowEvent event) {
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(event));
}

std::optional<WindowEvent> EventQueue::take() {
  std::lock_guard lock(mutex_);
  if (events_.empty()) return std::nullopt;
  WindowEvent event = std::move(events_.front());
  events_.pop_front();
  return event;
}

}  // namespace gr::run
