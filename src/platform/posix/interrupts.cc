/*
 * Turns stop signals into calls of a callback on an ordinary thread, where it may do what a signal
 * handler may not. The handler raises the caller's flag and writes the signal's number into a
 * pipe; the watcher thread reads the number and calls back with the signal's name. Pipe, flag
 * pointer and write end are shared by the whole process, so one watch may exist at a time.
 * Destroying the watch restores the earlier handlers and then ends the thread.
 */
#include "platform/interrupts.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>

#include "base/failures.h"
#include "platform/system_error.h"

namespace gr::platform {

namespace {

constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};

// The handler only writes the signal's number into this pipe; the watch's thread reads it.
// The pipe lives as long as the process, so that a handler that runs late never writes into
// a descriptor that was closed and reused.
int g_pipe[2] = {-1, -1};
std::once_flag g_pipe_once;
std::atomic<int> g_write_end{-1};
std::atomic<std::atomic<bool>*> g_raised{nullptr};

static_assert(std::atomic<int>::is_always_lock_free, "used from a signal handler");
static_assert(std::atomic<bool>::is_always_lock_free, "used from a signal handler");
static_assert(std::atomic<std::atomic<bool>*>::is_always_lock_free, "used from a signal handler");

// Uses only lock-free atomics and write, which are allowed in a signal handler. The flag is raised
// right here, so it does not wait for the watcher thread. errno is put back because the
// interrupted code may be about to read it.
void on_interrupt_signal(int signal_number) {
  const int saved_errno = errno;
  if (std::atomic<bool>* raised = g_raised.load()) raised->store(true);
  const int fd = g_write_end.load();
  if (fd >= 0) {
    const unsigned char byte = static_cast<unsigned char>(signal_number);
    ssize_t ignored = ::write(fd, &byte, 1);  // never blocks; a full pipe holds enough
    (void)ignored;
  }
  errno = saved_errno;
}

void open_pipe() {
  // If pipe fails, the exception leaves the once flag unset, so the next watch tries again.
  std::call_once(g_pipe_once, [] {
    int fds[2];
    if (::pipe(fds) != 0) throw_last_platform("Cannot create a pipe", {});
    for (int fd : fds) {
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
      ::fcntl(fd, F_SETFL, O_NONBLOCK);
    }
    g_pipe[0] = fds[0];
    g_pipe[1] = fds[1];
  });
  if (g_pipe[0] < 0)
    throw_platform("Cannot create a pipe", {}, std::make_error_code(std::errc::io_error));
}

// Reads what is in the pipe now, without waiting.
void drain() {
  unsigned char bytes[64];
  // The read end does not block, so an empty pipe ends the loop with -1 instead of waiting.
  while (::read(g_pipe[0], bytes, sizeof bytes) > 0) {
  }
}

std::string name_of(int signal_number) {
  switch (signal_number) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "signal " + std::to_string(signal_number);
  }
}

}  // namespace

struct InterruptWatch::State {
  std::function<void(const std::string&)> on_interrupt;
  struct sigaction previous[std::size(kInterrupts)] = {};
  bool replaced[std::size(kInterrupts)] = {};
  std::atomic<bool> stopping{false};
  std::thread watcher;
};

// The callback runs on the watcher thread, so what it shares with other threads needs
// synchronizing. It must not destroy the watch, whose destructor joins that thread.
InterruptWatch::InterruptWatch(std::function<void(const std::string& name)> on_interrupt,
                               std::atomic<bool>* raised)
    : state_(std::make_unique<State>()) {
  state_->on_interrupt = std::move(on_interrupt);
  open_pipe();
  drain();  // a request of an earlier run is not this run's
  // Both are set before a handler is installed, so that the first signal finds them ready.
  g_raised.store(raised);
  g_write_end.store(g_pipe[1]);
  for (std::size_t i = 0; i < std::size(kInterrupts); ++i) {
    struct sigaction old {};
    if (::sigaction(kInterrupts[i], nullptr, &old) != 0) continue;
    // A signal that the process was started to ignore stays ignored.
    if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = on_interrupt_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction(kInterrupts[i], &action, &state_->previous[i]) == 0) state_->replaced[i] = true;
  }
  State* state = state_.get();
  state_->watcher = std::thread([state] {
    for (;;) {
      // The timeout bounds how long a stop can go unnoticed if its byte did not get into the pipe.
      pollfd readable{g_pipe[0], POLLIN, 0};
      ::poll(&readable, 1, 100);
      unsigned char byte;
      while (::read(g_pipe[0], &byte, 1) == 1) {
        if (byte == 0) return;  // the watch ends
        state->on_interrupt(name_of(byte));
      }
      if (state->stopping.load()) return;
    }
  });
}

InterruptWatch::~InterruptWatch() {
  for (std::size_t i = 0; i < std::size(kInterrupts); ++i)
    if (state_->replaced[i]) ::sigaction(kInterrupts[i], &state_->previous[i], nullptr);
  g_write_end.store(-1);
  g_raised.store(nullptr);
  // The byte wakes the thread at once. If the pipe is too full to take it, the thread empties the
  // pipe and then sees this flag.
  state_->stopping.store(true);
  const unsigned char stop = 0;
  ssize_t ignored = ::write(g_pipe[1], &stop, 1);
  (void)ignored;
  // Signals queued ahead of the stop byte are still reported, so this can wait for their
  // callbacks.
  state_->watcher.join();
}

// Writing to a pipe whose reader has gone then fails with EPIPE instead of ending the process.
void survive_closed_pipes() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
}

}  // namespace gr::platform
