// Child processes: start a tool detached from the setup's console or terminal, with its output
// in a log file, and end it together with everything it started.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"

namespace gr::platform {

namespace fs = std::filesystem;

// One started child. On Windows the child runs in a job object that kills every process in it
// when the job's handle closes. On POSIX a small supervising process (forked, not a program of
// its own) leads a new session and process group, and the tool runs in that group; should the
// setup die, even by SIGKILL, the supervisor ends the group as end() would (on Linux, where a
// parent-death signal tells it at once; elsewhere it looks each second).
//
// The child must be cleaned up on the thread that started it (on Linux the supervisor takes the
// end of that thread for the end of the setup).
class ChildProcess {
 public:
  // Where the child's standard error goes: into the log with its standard output, or to the
  // null device (for a child whose output is read as an answer).
  enum class Errors { to_log, discarded };

  // Starts `command` (program path first; no shell) in `cwd` with exactly `env`, standard
  // output and standard error into `log` (one shared file position), standard input the
  // setup's own (or an empty pipe when it has none), no other handle or descriptor inherited.
  // Throws PlatformError when the program cannot be started, RuntimeFailure
  // "Could not start the conversion tool" when it cannot be put under supervision.
  ChildProcess(const std::vector<std::string>& command, const fs::path& cwd,
               const std::map<std::string, std::string>& env, const File& log,
               Errors errors = Errors::to_log);
  // Runs end() and swallows its failure: reached only while another failure or a
  // cancellation is on its way.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The exit code once the child has ended, else nothing. Never waits. On Windows the exit code
  // as an unsigned 32-bit number; on POSIX the exit status or minus the terminating signal.
  std::optional<std::int64_t> poll();

  // The clean-up, once: on Windows closes the job (ending every process in it) and terminates
  // and waits for a child that still runs. On POSIX sends SIGTERM to the child's process group,
  // waits up to 5 seconds, then sends SIGKILL; afterwards SIGKILL ends whatever is left in the
  // group, also after a normal exit, as the job does on Windows. Throws PlatformError.
  void end();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The setup's own environment.
std::map<std::string, std::string> environment();

}  // namespace gr::platform
