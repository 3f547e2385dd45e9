/*
 * Runs a tool under supervision: run_command polls a ToolProcess in a loop and turns its exit code
 * or a cancellation into a return or an exception.
 */
#include "core/process.h"

#include <chrono>

#include "base/failures.h"
#include "platform/child_process.h"

namespace gr {

namespace {

constexpr std::chrono::milliseconds kPollInterval{100};

}  // namespace

ToolProcess::ToolProcess(std::vector<std::string> command, fs::path cwd, Environment env,
                         const platform::File& stream)
    : command_(std::move(command)), cwd_(std::move(cwd)), env_(std::move(env)) {
  try {
    process_ = std::make_unique<platform::ChildProcess>(command_, cwd_, env_, stream);
  } catch (const platform::CannotSupervise&) {
    throw RuntimeFailure("Could not start the conversion tool");
  }
}

ToolProcess::~ToolProcess() = default;  // the child's own destructor runs the clean-up

std::optional<std::int64_t> ToolProcess::poll() {
  // Once a code is known the child is not asked again, and returncode() keeps giving that code.
  if (!returncode_) returncode_ = process_->poll();
  return returncode_;
}

void ToolProcess::end() {
  process_->end();
}

void run_command(const std::vector<std::string>& command, const fs::path& cwd,
                 const Environment& env, const fs::path& log, const CancelFlag& cancel) {
  // Declared before the tool, so the log is closed only after the clean-up.
  platform::File stream = platform::File::create_truncate(log);
  std::int64_t code;
  {
    ToolProcess tool(command, cwd, env, stream);
    for (;;) {
      if (auto ended = tool.poll()) {
        code = *ended;
        break;
      }
      // Serves both as the pause between polls and as the cancel test; throwing here leaves the
      // scope, so the destructor of tool ends the process tree.
      if (cancel.wait_for(kPollInterval)) throw Cancelled();
    }
    tool.end();
  }
  if (code != 0) throw CommandFailed(code, log);
  stream.close();
}

}  // namespace gr
