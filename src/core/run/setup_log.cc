/*
 * Names, creates and extends the log file of a run. The constructor makes the folder, then the
 * file with its heading, and append adds to the file that stays open. Failed writes pass through
 * one wrapper.
 */
#include "core/run/setup_log.h"

#include <chrono>
#include <string>
#include <system_error>

#include "base/failures.h"
#include "core/line_ends.h"
#include "platform/program.h"

namespace gr::run {

fs::path new_setup_log_path(const fs::path& folder) {
  // A clock reading of 1.5 seconds after the epoch gives setup-1500000000.log.
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  return folder / ("setup-" + std::to_string(ns) + ".log");
}

namespace {

// Runs `work`, naming the setup log in its failure as the log of the run rather than as a file.
template <typename Work>
void writing(const fs::path& log, Work work) {
  try {
    work();
  } catch (const PlatformError& e) {
    // Keeps the system's error code and replaces only the wording; exceptions of other types pass
    // unchanged.
    throw_platform("Cannot write the setup log", log, e.code());
  }
}

}  // namespace

SetupLog::SetupLog(const fs::path& path) : path_(path) {
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  if (error) throw_platform("Cannot create the setup log folder", path.parent_path(), error);
  writing(path_, [&] {
    file_ = platform::File::create_truncate(path_);
    file_.write(std::string("Gloamreach Setup") + platform::line_end());
  });
}

void SetupLog::append(const std::string& text) {
  writing(path_, [&] { file_.write(with_line_ends(text) + platform::line_end()); });
}

}  // namespace gr::run
