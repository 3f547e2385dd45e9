/*
 * Polling reads the atomic flags without locking; the mutex and condition variable serve timed
 * waits.
 */
#include "core/cancel.h"

#include "base/failures.h"

namespace gr {

void CancelFlag::set() {
  {
    // Storing under the mutex keeps a waiter from missing the notification between its test and
    // its sleep.
    std::lock_guard lock(mutex_);
    set_ = true;
  }
  changed_.notify_all();
}

void CancelFlag::clear() {
  std::lock_guard lock(mutex_);
  set_ = false;
}

bool CancelFlag::is_set() const {
  return set_.load() || (follows_ && follows_->is_set());
}

bool CancelFlag::wait_for(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return set_.load(); });
}

void CancelFlag::check() const {
  if (is_set()) throw Cancelled();
}

}  // namespace gr
