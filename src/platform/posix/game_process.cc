#include "platform/game_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <iterator>

#include "base/failures.h"
#include "platform/system_error.h"

namespace gr::platform {

namespace {

// A file descriptor closed on every path.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

Descriptor create_log(const fs::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw_last_platform("Cannot create log file", path);
  return Descriptor(fd);
}

struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

struct Attributes {
  posix_spawnattr_t attributes;
  Attributes() { posix_spawnattr_init(&attributes); }
  ~Attributes() { posix_spawnattr_destroy(&attributes); }
};

// The stop requests that the launcher passes on to the engine instead of ending.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The engine while it may be signalled: set after its start, cleared before it is reaped, so a
// late request never reaches a process that has taken over its id.
std::atomic<pid_t> g_engine{0};
static_assert(std::atomic<pid_t>::is_always_lock_free, "used from a signal handler");

// A request that came (on another thread) before the engine existed; the engine gets it at
// its start. Whoever takes it out of here passes it on, so it is passed on once.
std::atomic<int> g_pending{0};

void pass_pending() {
  const pid_t engine = g_engine.load();
  if (engine <= 0) return;
  const int pending = g_pending.exchange(0);
  if (pending != 0) ::kill(engine, pending);
}

void pass_on(int signal_number, siginfo_t* info, void*) {
  // A terminal's Ctrl-C, which the kernel sends, goes to the whole foreground process group,
  // the engine included; passing it on would deliver it twice. (A hang-up that the kernel sends
  // may reach the session's leader alone, which the launcher can be: that one is passed on.)
  if (signal_number == SIGINT && info != nullptr && info->si_code > 0) return;
  const int saved_errno = errno;
  g_pending.store(signal_number);
  pass_pending();
  errno = saved_errno;
}

// For its lifetime, the stop requests are passed on to the engine instead of ending the
// launcher, which then stays to hold the installation's lock until the engine ends. Requests
// that come before the engine exists wait (blocked) until it does.
class PassStopsOn {
 public:
  PassStopsOn() {
    g_pending.store(0);
    sigset_t stops;
    sigemptyset(&stops);
    for (int number : kStopSignals) sigaddset(&stops, number);
    ::pthread_sigmask(SIG_BLOCK, &stops, &blocked_before_);
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
      // A request that the launcher ignores (started with nohup) stays ignored.
      struct sigaction current {};
      if (::sigaction(kStopSignals[i], nullptr, &current) != 0) continue;
      if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN) continue;
      struct sigaction action {};
      action.sa_sigaction = pass_on;
      sigemptyset(&action.sa_mask);
      action.sa_flags = SA_SIGINFO | SA_RESTART;
      replaced_[i] = ::sigaction(kStopSignals[i], &action, &previous_[i]) == 0;
    }
  }
  ~PassStopsOn() {
    g_engine.store(0);
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i)
      if (replaced_[i]) ::sigaction(kStopSignals[i], &previous_[i], nullptr);
    ::pthread_sigmask(SIG_SETMASK, &blocked_before_, nullptr);
  }
  PassStopsOn(const PassStopsOn&) = delete;
  PassStopsOn& operator=(const PassStopsOn&) = delete;

  // From now on requests reach `engine`, the ones that waited first.
  void started(pid_t engine) {
    g_engine.store(engine);
    ::pthread_sigmask(SIG_SETMASK, &blocked_before_, nullptr);
    pass_pending();
  }
  // The engine has ended and is about to be reaped.
  void ended() { g_engine.store(0); }

 private:
  sigset_t blocked_before_{};
  struct sigaction previous_[std::size(kStopSignals)] = {};
  bool replaced_[std::size(kStopSignals)] = {};
};

void check(int rc, const fs::path& program) {
  if (rc != 0)
    throw_platform("Cannot start the game engine", program, {rc, std::generic_category()});
}

}  // namespace

int run_game(const GameStart& start) {
  const fs::path program = start.arguments.at(0);
  Descriptor output = create_log(start.output_log);
  Descriptor error = create_log(start.error_log);

  FileActions files;
  // dup2 clears close-on-exec on the copies, so only the two logs reach the child.
  check(posix_spawn_file_actions_adddup2(&files.actions, output.get(), STDOUT_FILENO), program);
  check(posix_spawn_file_actions_adddup2(&files.actions, error.get(), STDERR_FILENO), program);
  if (start.held_lock >= 0) {
    // A descriptor duplicated onto itself loses close-on-exec in the child only: the engine
    // shares the lock's open file, so the lock lasts while the engine runs.
    const int lock = static_cast<int>(start.held_lock);
    check(posix_spawn_file_actions_adddup2(&files.actions, lock, lock), program);
  }
  check(posix_spawn_file_actions_addchdir_np(&files.actions, start.working_folder.c_str()),
        program);

  // The child starts with default signal handling and nothing blocked, whatever the
  // launcher has set up for itself.
  Attributes attributes;
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  check(posix_spawnattr_setsigmask(&attributes.attributes, &none), program);
  check(posix_spawnattr_setsigdefault(&attributes.attributes, &all), program);
  check(posix_spawnattr_setflags(&attributes.attributes,
                                 POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF),
        program);

  std::vector<std::string> environment;
  environment.reserve(start.environment.size());
  for (const auto& [name, value] : start.environment) environment.push_back(name + "=" + value);
  std::vector<char*> argv;
  for (const std::string& argument : start.arguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  PassStopsOn stops;
  pid_t pid = 0;
  check(posix_spawn(&pid, program.c_str(), &files.actions, &attributes.attributes, argv.data(),
                    envp.data()),
        program);
  stops.started(pid);

  // Waited for without reaping first, so that no request is passed to a reused process id.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) throw_last_platform("Cannot wait for the game engine", program);
  }
  stops.ended();
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw_last_platform("Cannot wait for the game engine", program);
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return status;
}

}  // namespace gr::platform
