// A modal error message for modes that have no window of their own.
#pragma once

#include <string>

namespace gr::window {

// Shows `message` in a modal error box titled `title`, owned by a hidden top-level window that
// is created for it and destroyed after it. Returns false, having shown nothing, when no
// display can be reached; the caller then reports the message another way.
bool show_error_box(const std::string& title, const std::string& message);

}  // namespace gr::window
