#include "platform/interrupts.h"

#include <windows.h>

#include <mutex>

namespace gr::platform {

namespace {

// The console calls its handlers on a thread of its own.
std::mutex g_mutex;
std::function<void(const std::string&)>* g_on_interrupt = nullptr;

BOOL WINAPI on_console_event(DWORD event) {
  const char* name = nullptr;
  switch (event) {
    case CTRL_C_EVENT:
      name = "Ctrl-C";
      break;
    case CTRL_BREAK_EVENT:
      name = "Ctrl-Break";
      break;
    case CTRL_CLOSE_EVENT:
      name = "the console closing";
      break;
    default:
      return FALSE;
  }
  std::lock_guard lock(g_mutex);
  if (!g_on_interrupt) return FALSE;
  (*g_on_interrupt)(name);
  return TRUE;
}

}  // namespace

struct InterruptWatch::State {
  std::function<void(const std::string&)> on_interrupt;
};

// The console's handler runs `on_interrupt` itself, before the request is answered, so
// `raised` has nothing to add here.
InterruptWatch::InterruptWatch(std::function<void(const std::string& name)> on_interrupt,
                               std::atomic<bool>* /*raised*/)
    : state_(std::make_unique<State>()) {
  state_->on_interrupt = std::move(on_interrupt);
  {
    std::lock_guard lock(g_mutex);
    g_on_interrupt = &state_->on_interrupt;
  }
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

InterruptWatch::~InterruptWatch() {
  SetConsoleCtrlHandler(on_console_event, FALSE);
  std::lock_guard lock(g_mutex);
  g_on_interrupt = nullptr;
}

void survive_closed_pipes() {
  // A write to a closed pipe fails with an error on Windows; nothing ends the program.
}

}  // namespace gr::platform
