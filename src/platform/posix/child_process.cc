#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

#include "base/failures.h"
#include "platform/posix/fd.h"
#include "platform/system_error.h"

extern char** environ;

namespace gr::platform {

namespace {

// --- descriptors ----------------------------------------------------------------------------

// A close-on-exec copy of `fd` numbered 3 or above, so that it can never collide with the
// child's standard descriptors.
int high_copy(int fd, const char* what) {
  int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) throw_last_platform(what, {});
  return copy;
}

void make_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (::pipe(fds) != 0) throw_last_platform("Cannot create a pipe", {});
  Fd low_read(fds[0]), low_write(fds[1]);
  read_end.reset(high_copy(fds[0], "Cannot create a pipe"));
  write_end.reset(high_copy(fds[1], "Cannot create a pipe"));
}

// --- start ----------------------------------------------------------------------------------

// What the supervisor or the tool reports through the error pipe when the tool cannot reach
// exec.
enum Stage : int { kSetup = 1, kWorkingFolder = 2, kExec = 3 };
struct StartError {
  int stage;
  int error;
};

// Everything the supervisor and the tool need, prepared before fork: between fork and exec
// only async-signal-safe calls are allowed, so nothing may allocate there.
struct ChildSetup {
  const char* program;
  char* const* argv;
  char* const* envp;
  const char* cwd;
  int log_fd;
  int errors_fd;  // standard error: the log, or the null device
  int stdin_fd;   // an empty pipe's read end, or -1 to keep the setup's standard input
  int error_fd;
  int status_fd;  // the supervisor reports the tool's end here
  int null_fd;    // the null device, for the supervisor's own standard streams
  pid_t parent;
  int max_fd;
};

[[noreturn]] void child_fail(int fd, Stage stage, int error) {
  StartError report{stage, error};
  ssize_t ignored = ::write(fd, &report, sizeof report);
  (void)ignored;
  ::_exit(127);
}

void write_all(int fd, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Marks (or closes) every descriptor from `first` on.
void sweep_descriptors(int first, bool close, int max_fd) {
#if defined(__linux__) && defined(SYS_close_range)
#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif
  if (::syscall(SYS_close_range, static_cast<unsigned>(first), ~0U,
                close ? 0U : CLOSE_RANGE_CLOEXEC) == 0)
    return;
#endif
  for (int fd = first; fd < max_fd; ++fd) {
    if (close)
      ::close(fd);
    else
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
}

[[noreturn]] void run_tool(const ChildSetup& s, pid_t supervisor) {
  // Signals are still blocked. A handler of the setup would run the setup's code here, so
  // those signals get their default action back, and so does SIGPIPE, which tools expect to
  // end them; ignored signals stay ignored (a setup started with nohup). Then unblock all.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (signal_number == SIGKILL || signal_number == SIGSTOP) continue;
    struct sigaction current {};
    if (::sigaction(signal_number, nullptr, &current) != 0) continue;
    const bool handled = (current.sa_flags & SA_SIGINFO) ||
                         (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN);
    if (handled || signal_number == SIGPIPE) ::sigaction(signal_number, &default_action, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

#ifdef __linux__
  // The supervisor dies only by its group's SIGKILL, which reaches the tool too; should it
  // die another way, the tool must not run on unsupervised.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_fail(s.error_fd, kSetup, errno);
#endif
  if (::getppid() != supervisor) ::_exit(127);

  if (s.stdin_fd >= 0) {
    if (::dup2(s.stdin_fd, 0) < 0) child_fail(s.error_fd, kSetup, errno);
  } else {
    ::fcntl(0, F_SETFD, 0);  // inherited even if the setup marked it close-on-exec
  }
  if (::dup2(s.log_fd, 1) < 0 || ::dup2(s.errors_fd, 2) < 0) child_fail(s.error_fd, kSetup, errno);

  // No other descriptor reaches the tool, whoever opened it and however.
  sweep_descriptors(3, /*close=*/false, s.max_fd);

  if (s.cwd[0] != '\0' && ::chdir(s.cwd) != 0) child_fail(s.error_fd, kWorkingFolder, errno);
  ::execve(s.program, s.argv, s.envp);
  child_fail(s.error_fd, kExec, errno);
}

timespec monotonic_now() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return now;
}

// `deadline` - now, or zero when it has passed.
timespec remaining_until(const timespec& deadline) {
  const timespec now = monotonic_now();
  timespec left{deadline.tv_sec - now.tv_sec, deadline.tv_nsec - now.tv_nsec};
  if (left.tv_nsec < 0) {
    left.tv_nsec += 1000000000L;
    left.tv_sec -= 1;
  }
  if (left.tv_sec < 0) return timespec{0, 0};
  return left;
}

// Whether the tool has ended; reports its end to the setup the first time.
bool tool_ended(pid_t tool, int status_fd) {
  int status;
  pid_t result;
  do result = ::waitpid(tool, &status, WNOHANG);
  while (result < 0 && errno == EINTR);
  if (result != tool) return result < 0;  // no such child: nothing left to wait for
  const std::int32_t code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  write_all(status_fd, &code, sizeof code);
  return true;
}

// The setup died: the tool's group ends as the setup would have ended it. SIGTERM (the
// supervisor keeps it blocked), up to 5 seconds for the tool, then SIGKILL for the whole
// group, the supervisor included.
[[noreturn]] void end_orphaned_group(pid_t tool, bool tool_running, int status_fd) {
  const pid_t group = ::getpid();
  if (tool_running) {
    ::kill(-group, SIGTERM);
    timespec deadline = monotonic_now();
    deadline.tv_sec += 5;
    sigset_t children;
    sigemptyset(&children);
    sigaddset(&children, SIGCHLD);
    while (!tool_ended(tool, status_fd)) {
      const timespec left = remaining_until(deadline);
      if (left.tv_sec == 0 && left.tv_nsec == 0) break;
      ::sigtimedwait(&children, nullptr, &left);
    }
  }
  ::kill(-group, SIGKILL);
  ::_exit(1);
}

// The supervisor: leader of a new session and process group that the tool joins. It outlives
// the tool until the setup ends the group, and ends the group itself should the setup die
// first (also by SIGKILL, which the setup cannot catch). Every signal stays blocked here, so
// that a signal to the group reaches only the tool's processes; the supervisor waits for the
// ones it needs.
[[noreturn]] void supervise(const ChildSetup& s) {
  if (::setsid() < 0) child_fail(s.error_fd, kSetup, errno);
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  ::sigaction(SIGCHLD, &default_action, nullptr);  // ended children wait to be collected
#ifdef __linux__
  if (::prctl(PR_SET_PDEATHSIG, SIGUSR1) != 0) child_fail(s.error_fd, kSetup, errno);
#endif
  if (::getppid() != s.parent) ::_exit(127);  // the setup is gone already; nothing started

  const pid_t self = ::getpid();
  const pid_t tool = ::fork();
  if (tool < 0) child_fail(s.error_fd, kSetup, errno);
  if (tool == 0) run_tool(s, self);

  // Nothing of the setup stays open here: not its locks or files, and not the error pipe,
  // whose end tells the setup that the tool has started.
  ::dup2(s.null_fd, 0);
  ::dup2(s.null_fd, 1);
  ::dup2(s.null_fd, 2);
  const int report_fd = 3;
  if (s.status_fd != report_fd && ::dup2(s.status_fd, report_fd) < 0) ::kill(-self, SIGKILL);
  sweep_descriptors(report_fd + 1, /*close=*/true, s.max_fd);

  sigset_t awaited;
  sigemptyset(&awaited);
  sigaddset(&awaited, SIGCHLD);
  sigaddset(&awaited, SIGUSR1);
  const timespec second{1, 0};
  bool running = true;
  for (;;) {
    if (running && tool_ended(tool, report_fd)) running = false;
    // The parent-death signal, or a check each second where there is none.
    if (::getppid() != s.parent) end_orphaned_group(tool, running, report_fd);
    ::sigtimedwait(&awaited, nullptr, &second);
  }
}

bool is_executable_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// A program named with a folder is taken as given (a relative one against the setup's current
// folder, as Windows does); a bare name is looked up in the PATH of the child's environment.
std::string resolve_program(const std::string& name,
                            const std::map<std::string, std::string>& env) {
  if (name.empty())
    throw_platform("Cannot start program", name, std::make_error_code(std::errc::invalid_argument));
  if (name.find('/') != std::string::npos) return fs::absolute(name).string();
  auto path = env.find("PATH");
  std::string search = path != env.end() ? path->second : "/usr/bin:/bin";
  std::size_t start = 0;
  for (;;) {
    std::size_t colon = search.find(':', start);
    std::string folder = search.substr(start, colon - start);
    // An empty entry would mean the current folder; a tool is never picked up from there.
    if (!folder.empty()) {
      std::string candidate = folder + "/" + name;
      if (is_executable_file(candidate)) return candidate;
    }
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  throw_platform("Cannot start program", name,
                 std::make_error_code(std::errc::no_such_file_or_directory));
}

void kill_group(pid_t group, int signal_number, std::error_code& first_error) {
  if (::kill(-group, signal_number) != 0 && errno != ESRCH && !first_error)
    first_error = {errno, std::generic_category()};
}

}  // namespace

struct ChildProcess::State {
  pid_t supervisor = -1;  // its process id is the id of the tool's process group
  Fd status;              // the supervisor's report of the tool's end (non-blocking)
  std::string program;
  std::optional<std::int64_t> code;
  bool ended = false;
};

ChildProcess::ChildProcess(const std::vector<std::string>& command, const fs::path& cwd,
                           const std::map<std::string, std::string>& env, const File& log,
                           Errors errors)
    : state_(std::make_unique<State>()) {
  if (command.empty()) throw CannotSupervise();

  state_->program = resolve_program(command.front(), env);
  std::vector<std::string> arguments(command.begin(), command.end());
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<std::string> variables;
  variables.reserve(env.size());
  for (const auto& [name, value] : env) variables.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  const std::string cwd_text = cwd.string();

  const int log_handle = static_cast<int>(log.native_handle());
  Fd log_fd(high_copy(log_handle, "Cannot prepare the tool's log"));
  // Without standard input of its own (or when the log took its place), the setup hands the
  // tool an empty pipe whose write end is closed: a tool that reads sees the end at once.
  Fd stdin_read, stdin_write;
  if (log_handle == 0 || ::fcntl(0, F_GETFD) < 0) {
    make_pipe(stdin_read, stdin_write);
    stdin_write.reset();
  }
  Fd error_read, error_write;
  make_pipe(error_read, error_write);
  Fd status_write;
  make_pipe(state_->status, status_write);
  if (::fcntl(state_->status.get(), F_SETFL, O_NONBLOCK) != 0)
    throw_last_platform("Cannot create a pipe", {});
  int null_device;
  do null_device = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  while (null_device < 0 && errno == EINTR);
  if (null_device < 0) throw_last_platform("Cannot open file", "/dev/null");
  Fd null_fd(high_copy(null_device, "Cannot open file"));
  ::close(null_device);

  struct rlimit limit {};
  int max_fd = 1024;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    max_fd = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20));

  const ChildSetup setup{state_->program.c_str(),
                         argv.data(),
                         envp.data(),
                         cwd_text.c_str(),
                         log_fd.get(),
                         errors == Errors::to_log ? log_fd.get() : null_fd.get(),
                         stdin_read.get(),
                         error_write.get(),
                         status_write.get(),
                         null_fd.get(),
                         ::getpid(),
                         max_fd};

  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  pid_t pid = ::fork();
  if (pid == 0) supervise(setup);
  int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0)
    throw_platform("Cannot start program", state_->program, {fork_error, std::generic_category()});
  state_->supervisor = pid;

  error_write.reset();
  status_write.reset();
  stdin_read.reset();
  log_fd.reset();
  null_fd.reset();
  StartError report{};
  ssize_t n;
  do {
    n = ::read(error_read.get(), &report, sizeof report);
  } while (n < 0 && errno == EINTR);
  if (n > 0) {
    std::error_code ignored;
    kill_group(pid, SIGKILL, ignored);
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    state_->ended = true;
    std::error_code code{report.error, std::generic_category()};
    if (report.stage == kWorkingFolder) throw_platform("Cannot use the working folder", cwd, code);
    throw_platform("Cannot start program", state_->program, code);
  }
}

ChildProcess::~ChildProcess() {
  try {
    end();
  } catch (...) {
    // Another failure or a cancellation is on its way; it takes precedence.
  }
}

std::optional<std::int64_t> ChildProcess::poll() {
  if (state_->code || state_->ended) return state_->code;
  std::int32_t code;
  ssize_t n;
  do n = ::read(state_->status.get(), &code, sizeof code);
  while (n < 0 && errno == EINTR);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
    throw_last_platform("Cannot watch program", state_->program);
  }
  if (n == sizeof code) {
    state_->code = code;
    return state_->code;
  }
  if (n > 0)
    throw_platform("Cannot watch program", state_->program,
                   std::make_error_code(std::errc::io_error));
  // The supervisor ended without a report: someone killed it, and the tool with it. The
  // supervisor stays an unreaped zombie until end(), so the group's id stays ours.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(state_->supervisor), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) throw_last_platform("Cannot watch program", state_->program);
  }
  state_->code = info.si_code == CLD_EXITED ? info.si_status : -info.si_status;
  return state_->code;
}

void ChildProcess::end() {
  if (state_->ended) return;
  const pid_t group = state_->supervisor;
  std::error_code failure;
  bool running = true;
  try {
    running = !poll();
  } catch (const PlatformError&) {
    running = true;
  }
  state_->ended = true;
  if (running) {
    kill_group(group, SIGTERM, failure);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd report{state_->status.get(), POLLIN, 0};
      ::poll(&report, 1, static_cast<int>(left.count()));
      if (report.revents != 0) break;  // the tool has ended (or its supervisor is gone)
    }
  }
  // The tool, whatever it left behind in its group and the supervisor end here, as the job
  // does on Windows. The supervisor is not collected yet, so the group id is still the tool's.
  kill_group(group, SIGKILL, failure);
  int status;
  while (::waitpid(group, &status, 0) < 0) {
    if (errno != EINTR) {
      if (!failure) failure = {errno, std::generic_category()};
      break;
    }
  }
  if (failure) throw_platform("Cannot end program", state_->program, failure);
}

std::map<std::string, std::string> environment() {
  std::map<std::string, std::string> env;
  for (char** entry = environ; entry && *entry; ++entry) {
    const char* equals = std::strchr(*entry, '=');
    if (!equals) continue;
    env.emplace(std::string(*entry, static_cast<std::size_t>(equals - *entry)),
                std::string(equals + 1));
  }
  return env;
}

}  // namespace gr::platform
