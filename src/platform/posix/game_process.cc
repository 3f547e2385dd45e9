#include "platform/game_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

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

  pid_t pid = 0;
  check(posix_spawn(&pid, program.c_str(), &files.actions, &attributes.attributes, argv.data(),
                    envp.data()),
        program);

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw_last_platform("Cannot wait for the game engine", program);
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return status;
}

}  // namespace gr::platform
