// Runs a built program as a user would: its own process, arguments, standard output and
// error in files, extra environment variables. The destructor kills and reaps a program that
// is still running, so no test leaves one behind.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace gr::test {

// The programs under test, as the build lays them out.
inline const std::filesystem::path PROGRAM =
    std::filesystem::path(GR_BINARY_DIR) / "gloamreach-setup";
inline const std::filesystem::path KIT_TOOL =
    std::filesystem::path(GR_BINARY_DIR) / "gloamreach-kit";

// The lines of a program's output, the last one also when it has no line end.
std::vector<std::string> output_lines(const std::string& text);

class ProgramRun {
 public:
  // Variables added to (and overriding) the test's own environment; one without a value is
  // removed.
  using Environment = std::map<std::string, std::optional<std::string>>;

  // Starts `program` in `folder` (when given, else in the test's own working folder).
  // Standard output goes to `out`, or is closed when `out` is empty, as for a program started
  // without one; standard error goes to `err` (when given; the same path as `out` shares its
  // descriptor, as "2>&1" does).
  ProgramRun(const std::filesystem::path& program, const std::vector<std::string>& args,
             const std::filesystem::path& out, const std::filesystem::path& err = {},
             const Environment& environment = {}, const std::filesystem::path& folder = {});
  ~ProgramRun();
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  // The exit code, or minus the signal that ended the program.
  int wait();
  // The exit code (as wait gives it) once the program has ended, or nothing while it runs.
  std::optional<int> poll();
  // Whether the program still runs; never waits.
  bool running();
  void kill();
  // Sends `signal_number` to the program while it runs.
  void signal(int signal_number);

 private:
  pid_t pid_ = -1;
  // The status of a program that running() found ended (and reaped).
  std::optional<int> ended_;
};

// Polls until `condition` holds or 60 s have passed; returns whether it holds.
template <typename Condition>
bool eventually(Condition condition);

}  // namespace gr::test

#include <chrono>
#include <thread>

namespace gr::test {
template <typename Condition>
bool eventually(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}
}  // namespace gr::test
