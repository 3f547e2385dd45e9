#include "core/run/dependency_prompt.h"

#include <chrono>

#include "base/failures.h"

namespace gr {

void wait_for_user(const ManualRequest& info, const CancelFlag& cancel,
                   const PublishPause& publish) {
  auto ready = std::make_shared<CancelFlag>();
  publish(ManualPause{info, ready});
  while (!ready->wait_for(std::chrono::milliseconds(100))) {
    if (cancel.is_set()) throw Cancelled();
  }
  // A Continue that raced with a cancellation still ends the run.
  if (cancel.is_set()) throw Cancelled();
}

}  // namespace gr
