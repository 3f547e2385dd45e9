#include "blackbox/program_run.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <sstream>

namespace gr::test {

std::vector<std::string> output_lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

ProgramRun::ProgramRun(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const std::filesystem::path& out, const std::filesystem::path& err,
                       const Environment& environment, const std::filesystem::path& folder) {
  pid_ = ::fork();
  if (pid_ != 0) return;
  // In the child: only async-signal-safe calls would be strictly right after fork() in a
  // threaded test; the test binaries start no threads before running programs.
  if (!out.empty()) {
    const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out_fd < 0 || ::dup2(out_fd, 1) < 0) ::_exit(127);
  }
  if (!err.empty() && err == out) {
    if (::dup2(1, 2) < 0) ::_exit(127);  // as "2>&1": one file, one offset
  } else if (!err.empty()) {
    const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err_fd < 0 || ::dup2(err_fd, 2) < 0) ::_exit(127);
  }
  // Closed last, so that no file opened above lands on descriptor 1.
  if (out.empty()) ::close(1);
  if (!folder.empty() && ::chdir(folder.c_str()) != 0) ::_exit(127);
  // As if started from a terminal, whatever the test runner ignores.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
    ::sigaction(signal_number, &default_action, nullptr);
  for (const auto& [name, value] : environment) {
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  ::_exit(127);
}

ProgramRun::~ProgramRun() {
  if (pid_ > 0) {
    kill();
    wait();
  }
}

int ProgramRun::wait() {
  int status = ended_.value_or(0);
  if (!ended_) {
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  pid_ = -1;
  ended_.reset();
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

bool ProgramRun::running() {
  if (pid_ <= 0 || ended_) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
  ended_ = status;
  return false;
}

std::optional<int> ProgramRun::poll() {
  if (pid_ <= 0 || running()) return std::nullopt;
  return wait();
}

void ProgramRun::kill() {
  signal(SIGKILL);
}

void ProgramRun::signal(int signal_number) {
  if (pid_ > 0 && !ended_) ::kill(pid_, signal_number);
}

}  // namespace gr::test
