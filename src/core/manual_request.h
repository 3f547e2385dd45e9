// What the tool acquisition asks of the user when an application must be installed by hand.
#pragma once

#include <functional>
#include <string>

namespace gr {

struct ManualRequest {
  std::string title;
  std::string message;
  std::string url;
  std::string version;
};

// Blocks until the user has finished the manual installation; throws Cancelled when the user
// gives up or the run is cancelled while it waits. May be empty: then nobody can be asked.
using RequestManual = std::function<void(const ManualRequest&)>;

}  // namespace gr
