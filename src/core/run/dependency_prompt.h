// Pausing a worker until the user has installed an application by hand.
#pragma once

#include <functional>
#include <memory>

#include "core/cancel.h"
#include "core/manual_request.h"

namespace gr {

// One pause as the window receives it: what to ask and the flag that Continue sets. Each
// pause has a flag of its own.
struct ManualPause {
  ManualRequest request;
  std::shared_ptr<CancelFlag> ready;
};

// Hands a pause to the user interface; called on the worker thread.
using PublishPause = std::function<void(const ManualPause&)>;

// Publishes `info` with a new ready flag and blocks until the user continues; throws
// Cancelled when `cancel` is set, also when Continue and the cancellation race. The flags are
// looked at every 0.1 s; there is no time limit.
void wait_for_user(const ManualRequest& info, const CancelFlag& cancel,
                   const PublishPause& publish);

}  // namespace gr
