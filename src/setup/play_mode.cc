/*
 * Runs the installed game and turns an exception from the launch into a shown message and an exit
 * code.
 */
#include "setup/play_mode.h"

#include <exception>
#include <iostream>
#include <string>

#include "core/failures.h"
#include "core/launch.h"

#if defined(GR_WITH_QT)
#include "window/error_box.h"
#endif

namespace gr {

namespace {

void show_failure(const std::string& message) {
#if defined(GR_WITH_QT)
  // False means no box was shown, so the message falls through to standard error.
  if (window::show_error_box("Gloamreach", message)) return;
#endif
  std::cerr << message << std::endl;
}

}  // namespace

int play_mode(const std::filesystem::path& installation) {
  try {
    return launch(installation);
  } catch (...) {
    show_failure(message_of(std::current_exception()));
    return 1;
  }
}

}  // namespace gr
