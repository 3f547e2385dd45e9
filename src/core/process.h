// Supervised tool processes: one tool runs to its end or is ended with its whole tree.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/cancel.h"
#include "core/child_environment.h"
#include "platform/files.h"

namespace gr {

namespace fs = std::filesystem;

namespace platform {
class ChildProcess;
}

// One tool process, owned for the life of a scope. Constructing it starts the child; leaving
// the scope, on every path, ends the child and every process it started (on POSIX: SIGTERM to
// its process group, up to 5 seconds, then SIGKILL; on Windows: the job is closed).
// Must be destroyed on the thread that built it.
class ToolProcess {
 public:
  // Starts `command` (program path first, no shell) in `cwd` with exactly `env`, standard
  // output and standard error into `stream`. Throws PlatformError or RuntimeFailure
  // "Could not start the conversion tool".
  ToolProcess(std::vector<std::string> command, fs::path cwd, Environment env,
              const platform::File& stream);
  ~ToolProcess();
  ToolProcess(const ToolProcess&) = delete;
  ToolProcess& operator=(const ToolProcess&) = delete;

  // The exit code if the child has ended, else nothing. Never waits.
  std::optional<std::int64_t> poll();
  // The exit code once poll() has reported the end, else nothing.
  std::optional<std::int64_t> returncode() const { return returncode_; }
  // Runs the clean-up now, so that its own failure (a PlatformError) can be reported; the
  // destructor runs it otherwise and swallows that failure, because another one is on its way.
  void end();

  const std::vector<std::string>& command() const { return command_; }
  const fs::path& cwd() const { return cwd_; }
  const Environment& env() const { return env_; }

 private:
  std::vector<std::string> command_;
  fs::path cwd_;
  Environment env_;
  std::unique_ptr<platform::ChildProcess> process_;
  std::optional<std::int64_t> returncode_;
};

// Runs `command` (argument list, no shell) in `cwd` with exactly `env`; standard output and
// standard error go to `log` (created or emptied). Returns when the tool exits with code 0.
// Throws Cancelled, CommandFailed, RuntimeFailure "Could not start the conversion tool" or
// PlatformError.
void run_command(const std::vector<std::string>& command, const fs::path& cwd,
                 const Environment& env, const fs::path& log, const CancelFlag& cancel);

}  // namespace gr
