// Where long operations report progress. The first line of a text is a heading, further
// lines are details.
#pragma once

#include <functional>
#include <string>

namespace gr {

using StatusSink = std::function<void(const std::string&)>;

// A sink that drops everything, for callers that do not show progress.
inline StatusSink ignore_status() {
  return [](const std::string&) {};
}

}  // namespace gr
