/*
 * Runs one command and polls it against a deadline while its output goes into a temporary file.
 * With a file instead of a pipe, the loop has nothing to drain and can just sleep between polls.
 * The file outlives the child's scope, is read after the child has been ended, and its removal is
 * tried on every way out.
 */
#include "core/probe.h"

#include <system_error>
#include <thread>

#include "core/failures.h"
#include "core/process.h"
#include "core/random_name.h"
#include "platform/child_process.h"
#include "platform/files.h"

namespace gr {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::milliseconds kPollInterval{20};

// A file of the temporary folder that holds the program's answer; removed with the scope.
class AnswerFile {
 public:
  AnswerFile() {
    std::error_code ec;
    const fs::path folder = fs::temp_directory_path(ec);
    if (ec) throw_platform("Cannot find the temporary folder", {}, ec);
    // Exclusive creation: a name taken meanwhile is simply drawn again.
    for (int attempt = 0;; ++attempt) {
      path_ = folder / ("gloamreach-probe-" + random_text(12, NAME_CHARACTERS) + ".txt");
      try {
        file_ = platform::File::create_exclusive(path_);
        return;
      } catch (const PlatformError&) {
        // Gives up at the ninth failure. A PlatformError with another cause, such as a folder
        // without write access, is retried as well and then reported.
        if (attempt >= 8) throw;
      }
    }
  }
  ~AnswerFile() {
    // Closed first, since Windows can refuse to remove a file that is still open.
    file_.close();
    std::error_code ignored;
    fs::remove(path_, ignored);
  }
  AnswerFile(const AnswerFile&) = delete;
  AnswerFile& operator=(const AnswerFile&) = delete;

  const platform::File& file() const { return file_; }

  std::string read() const {
    // A second handle, so reading starts at the beginning wherever the writing handle stands.
    platform::File reader = platform::File::open_read(path_);
    std::string text;
    char buffer[4096];
    while (std::size_t n = reader.read(buffer, sizeof buffer)) text.append(buffer, n);
    return text;
  }

 private:
  fs::path path_;
  platform::File file_;
};

// 30000 ms gives "30 seconds", 1500 ms gives "1500 milliseconds".
std::string duration_text(std::chrono::milliseconds span) {
  if (span.count() % 1000 == 0) return std::to_string(span.count() / 1000) + " seconds";
  return std::to_string(span.count()) + " milliseconds";
}

}  // namespace

std::string probe(const std::vector<std::string>& command, std::chrono::milliseconds limit) {
  AnswerFile answer;
  std::int64_t code = 0;
  {
    platform::ChildProcess child(command, {}, platform::environment(), answer.file(),
                                 platform::ChildProcess::Errors::discarded);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // Polled before the deadline is tested, so a program found to have ended at the last wake-up
      // counts as finished even if the limit has just passed.
      if (auto ended = child.poll()) {
        code = *ended;
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        child.end();
        throw RuntimeFailure("A program did not answer within " + duration_text(limit) +
                             " and was ended: " + windows_command_line(command) +
                             "\nRepair or remove that program, then run setup again.");
      }
      std::this_thread::sleep_for(kPollInterval);
    }
    child.end();
  }
  if (code != 0)
    throw RuntimeFailure("A program failed with exit code " + std::to_string(code) +
                         " when asked for its version: " + windows_command_line(command) +
                         "\nRepair or remove that program, then run setup again.");
  return answer.read();
}

}  // namespace gr
