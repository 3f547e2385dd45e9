// A flag shared between threads: the window sets it, long loops test it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace gr {

class CancelFlag {
 public:
  CancelFlag() = default;
  // A flag that also counts as set while `*follows` is set, so that work with a stop of its own
  // still ends when the user cancels. Waiting for it sees only its own set().
  explicit CancelFlag(const CancelFlag* follows) : follows_(follows) {}

  void set();
  void clear();
  bool is_set() const;
  // Waits until the flag is set or the time has passed; returns whether it is set.
  bool wait_for(std::chrono::milliseconds timeout) const;
  // Throws Cancelled when the flag is set.
  void check() const;

  // The flag itself, for a signal handler: storing true there is async-signal-safe and seen
  // by is_set() and check() at once; waiters wake at the next set().
  std::atomic<bool>& signal_safe_flag() { return set_; }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::atomic<bool> set_{false};
  const CancelFlag* follows_ = nullptr;
};

// Tests an optional flag: throws Cancelled when it is given and set.
inline void check_cancel(const CancelFlag* cancel);

}  // namespace gr

#include "base/failures.h"

namespace gr {
inline void check_cancel(const CancelFlag* cancel) {
  if (cancel) cancel->check();
}
}  // namespace gr
