#include "platform/desktop.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <optional>

#include "platform/system.h"

namespace gr::platform {

namespace {

// The program's file: a path as given, a bare name from the search path.
std::optional<std::string> program_file(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  for (const fs::path& folder : search_path()) {
    const fs::path candidate = folder / name;
    if (is_program(candidate)) return candidate.string();
  }
  return std::nullopt;
}

}  // namespace

bool is_windows() {
  return false;
}

bool start_detached(const std::vector<std::string>& command) {
  if (command.empty()) return false;
  const std::optional<std::string> program = program_file(command.front());
  if (!program) return false;
  // Everything the children need is prepared before fork: a forked child of a threaded
  // program may only make async-signal-safe calls.
  std::vector<char*> argv;
  for (const std::string& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return false;

  // Two forks: the grandchild runs the program in a session of its own and is adopted by the
  // system, so nobody has to reap it and it outlives the setup.
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(report[0]);
    ::close(report[1]);
    return false;
  }
  if (child == 0) {
    ::setsid();
    const pid_t grandchild = ::fork();
    if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execv(program->c_str(), argv.data());
    const int error = errno;
    [[maybe_unused]] auto ignored = ::write(report[1], &error, sizeof error);
    ::_exit(127);
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // The pipe closes on a successful exec; an errno arrives when it failed.
  int error = 0;
  ssize_t got;
  do {
    got = ::read(report[0], &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && got == 0;
}

bool open_with_desktop(const std::string& target) {
  return start_detached({"xdg-open", target});
}

}  // namespace gr::platform
