#include "platform/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/failures.h"

extern char** environ;

namespace gr::platform {

namespace {

// --- interrupts -----------------------------------------------------------------------------
// A tool runs in its own session, so the terminal's Ctrl-C or hang-up and a SIGTERM sent to the
// setup do not reach it. While a tool is supervised, these signals only raise a flag; the
// supervising loop then ends the tool's group and fails. Without a supervised tool they end
// the setup as they would without the handler.

constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<int> g_supervised{0};
std::atomic<int> g_signal{0};
// Signals whose disposition the setup changed; a child puts them back to the default.
bool g_handled[NSIG] = {};
std::once_flag g_install_once;

static_assert(std::atomic<int>::is_always_lock_free, "used from a signal handler");

void on_interrupt(int signal_number) {
  int saved_errno = errno;
  if (g_supervised.load() > 0) {
    g_signal.store(signal_number);
  } else {
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(signal_number, &default_action, nullptr);
    raise(signal_number);  // delivered when the handler returns
  }
  errno = saved_errno;
}

void install_interrupt_handler() {
  std::call_once(g_install_once, [] {
    for (int signal_number : kInterrupts) {
      struct sigaction old {};
      if (sigaction(signal_number, nullptr, &old) != 0) continue;
      // An ignored signal stays ignored (a setup started with nohup), and a handler that
      // someone else installed stays theirs.
      if ((old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) continue;
      struct sigaction action {};
      action.sa_handler = on_interrupt;
      sigemptyset(&action.sa_mask);
      action.sa_flags = SA_RESTART;
      if (sigaction(signal_number, &action, nullptr) == 0) g_handled[signal_number] = true;
    }
  });
}

// --- descriptors ----------------------------------------------------------------------------

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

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

// What the child reports through the error pipe when it cannot reach exec.
enum Stage : int { kSetup = 1, kWorkingFolder = 2, kExec = 3 };
struct StartError {
  int stage;
  int error;
};

// Everything the child needs, prepared before fork: between fork and exec only
// async-signal-safe calls are allowed, so nothing may allocate there.
struct ChildSetup {
  const char* program;
  char* const* argv;
  char* const* envp;
  const char* cwd;
  int log_fd;
  int stdin_fd;  // an empty pipe's read end, or -1 to keep the setup's standard input
  int error_fd;
  pid_t parent;
  int max_fd;
};

[[noreturn]] void child_fail(int fd, Stage stage, int error) {
  StartError report{stage, error};
  ssize_t ignored = ::write(fd, &report, sizeof report);
  (void)ignored;
  ::_exit(127);
}

[[noreturn]] void run_child(const ChildSetup& s) {
  // Signals were blocked around fork; put back the default action of those whose handling
  // the setup changed (and SIGPIPE, which tools expect to kill them), then unblock all.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  for (int signal_number = 1; signal_number < NSIG; ++signal_number)
    if (g_handled[signal_number] || signal_number == SIGPIPE)
      ::sigaction(signal_number, &default_action, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  if (::setsid() < 0) child_fail(s.error_fd, kSetup, errno);
#ifdef __linux__
  // Killed when the supervising thread dies, also by SIGKILL.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_fail(s.error_fd, kSetup, errno);
  if (::getppid() != s.parent) ::_exit(127);
#endif

  if (s.stdin_fd >= 0) {
    if (::dup2(s.stdin_fd, 0) < 0) child_fail(s.error_fd, kSetup, errno);
  } else {
    ::fcntl(0, F_SETFD, 0);  // inherited even if the setup marked it close-on-exec
  }
  if (::dup2(s.log_fd, 1) < 0 || ::dup2(s.log_fd, 2) < 0) child_fail(s.error_fd, kSetup, errno);

  // No other descriptor reaches the tool, whoever opened it and however.
  bool marked = false;
#if defined(__linux__) && defined(SYS_close_range)
#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif
  marked = ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0;
#endif
  if (!marked)
    for (int fd = 3; fd < s.max_fd; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);

  if (s.cwd[0] != '\0' && ::chdir(s.cwd) != 0) child_fail(s.error_fd, kWorkingFolder, errno);
  ::execve(s.program, s.argv, s.envp);
  child_fail(s.error_fd, kExec, errno);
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
  pid_t pid = -1;
  std::string program;
  std::optional<std::int64_t> code;
  bool ended = false;
};

ChildProcess::ChildProcess(const std::vector<std::string>& command, const fs::path& cwd,
                           const std::map<std::string, std::string>& env, const File& log)
    : state_(std::make_unique<State>()) {
  if (command.empty()) throw RuntimeFailure("Could not start the conversion tool");
  install_interrupt_handler();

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

  struct rlimit limit {};
  int max_fd = 1024;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    max_fd = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20));

  const ChildSetup setup{state_->program.c_str(), argv.data(),  envp.data(),
                         cwd_text.c_str(),        log_fd.get(), stdin_read.get(),
                         error_write.get(),       ::getpid(),   max_fd};

  // Counted before the fork: an interrupt from here on waits for the clean-up.
  g_supervised.fetch_add(1);
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  pid_t pid = ::fork();
  if (pid == 0) run_child(setup);
  int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) {
    g_supervised.fetch_sub(1);
    throw_platform("Cannot start program", state_->program, {fork_error, std::generic_category()});
  }
  state_->pid = pid;

  error_write.reset();
  stdin_read.reset();
  log_fd.reset();
  StartError report{};
  ssize_t n;
  do {
    n = ::read(error_read.get(), &report, sizeof report);
  } while (n < 0 && errno == EINTR);
  if (n > 0) {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    state_->ended = true;
    g_supervised.fetch_sub(1);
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
  siginfo_t info{};
  // WNOWAIT leaves the ended child a zombie until end() reaps it: its process id, and with it
  // the id of its process group, cannot be reused until then, so signals to the group can
  // never reach a stranger.
  while (::waitid(P_PID, static_cast<id_t>(state_->pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno != EINTR) throw_last_platform("Cannot watch program", state_->program);
  }
  if (info.si_pid == 0) return std::nullopt;
  state_->code = info.si_code == CLD_EXITED ? info.si_status : -info.si_status;
  return state_->code;
}

void ChildProcess::end() {
  if (state_->ended) return;
  state_->ended = true;
  const pid_t group = state_->pid;
  std::error_code failure;
  bool running = true;
  try {
    running = !poll();
  } catch (const PlatformError&) {
    running = true;
  }
  if (running) {
    kill_group(group, SIGTERM, failure);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (running && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(group), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid != 0)
        running = false;
    }
    if (running) {
      kill_group(group, SIGKILL, failure);
      siginfo_t info{};
      while (::waitid(P_PID, static_cast<id_t>(group), &info, WEXITED | WNOWAIT) != 0 &&
             errno == EINTR) {
      }
    }
  }
  // Whatever the tool left behind in its group ends with it, as its job does on Windows. The
  // leader is still an unreaped zombie here, so the group id is still the tool's.
  kill_group(group, SIGKILL, failure);
  int status;
  while (::waitpid(group, &status, 0) < 0) {
    if (errno != EINTR) {
      if (!failure) failure = {errno, std::generic_category()};
      break;
    }
  }
  g_supervised.fetch_sub(1);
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

int interrupt_signal() {
  return g_signal.load();
}

std::string signal_name(int signal_number) {
  switch (signal_number) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    case SIGKILL:
      return "SIGKILL";
    default:
      return "signal " + std::to_string(signal_number);
  }
}

}  // namespace gr::platform
