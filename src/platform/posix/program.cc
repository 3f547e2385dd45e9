/*
 * Gives the program its arguments, environment, own path and the state of its standard streams.
 * check_standard_streams has to run before other files are opened: it fills closed stream numbers
 * and records which were closed, and the later stream queries and show_error rely on that record.
 */
#include "platform/program.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>

#include "base/failures.h"

namespace gr::platform {

namespace {

bool output_open = true;
bool error_open = true;

// Whether `fd` is open; a closed one is reserved with the null device.
bool claim_stream(int fd) {
  if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) return true;
  int null = ::open("/dev/null", O_RDWR);
  // open takes the lowest free number, so with 0 open and 1 closed it returns 1 itself. That
  // descriptor must then stay open to keep the number taken.
  if (null >= 0 && null != fd) {
    ::dup2(null, fd);
    ::close(null);
  }
  return false;
}

}  // namespace

// Leaves out argv[0], the program's name.
std::vector<std::string> arguments(int argc, char** argv) {
  std::vector<std::string> result;
  for (int i = 1; i < argc; ++i) result.emplace_back(argv[i]);
  return result;
}

std::optional<std::string> environment_variable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

fs::path executable_path() {
  std::error_code error;
  fs::path path = fs::read_symlink("/proc/self/exe", error);
  if (error) throw_platform("Cannot find the running program", "/proc/self/exe", error);
  return path;
}

void check_standard_streams() {
  // In descriptor order, so that reserving one cannot land on a higher closed one.
  claim_stream(STDIN_FILENO);
  output_open = claim_stream(STDOUT_FILENO);
  error_open = claim_stream(STDERR_FILENO);
}

bool has_standard_output() {
  return output_open;
}

bool has_standard_error() {
  return error_open;
}

bool standard_output_is_terminal() {
  return output_open && ::isatty(STDOUT_FILENO) == 1;
}

// Compares device and inode, so two separate opens of one file also count as shared.
bool standard_streams_share_target() {
  struct stat output {};
  struct stat error {};
  return output_open && error_open && ::fstat(STDOUT_FILENO, &output) == 0 &&
         ::fstat(STDERR_FILENO, &error) == 0 && output.st_dev == error.st_dev &&
         output.st_ino == error.st_ino;
}

void show_error(const std::string& title, const std::string& message) {
  if (!error_open) return;
  std::cerr << title << ": " << message << std::endl;
}

}  // namespace gr::platform
