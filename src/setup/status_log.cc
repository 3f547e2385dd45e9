#include "setup/status_log.h"

#include <iostream>

#include "core/failures.h"
#include "core/line_ends.h"
#include "platform/program.h"

namespace gr::setup {

namespace {}  // namespace

StatusLog::StatusLog(const fs::path& path) {
  const fs::path folder = path.parent_path();
  if (!folder.empty()) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) throw_platform("Cannot create the status log folder", folder, error);
  }
  file_ = platform::File::create_truncate(path);
}

void StatusLog::write(const std::string& text) {
  file_.write(with_line_ends(text) + platform::line_end());
}

void StatusLog::close() {
  file_.close();
}

StatusSink file_sink(StatusLog& log) {
  return [&log](const std::string& text) { log.write(text); };
}

StatusSink echoing_sink(StatusLog& log) {
  return [&log](const std::string& text) {
    log.write(text);
    if (platform::has_standard_output()) std::cout << text << '\n' << std::flush;
  };
}

int run_logged(const fs::path& log_path, bool echo,
               const std::function<int(const StatusSink&)>& work) {
  StatusLog log(log_path);
  const StatusSink sink = echo ? echoing_sink(log) : file_sink(log);
  int code = 1;
  try {
    code = work(sink);
  } catch (...) {
    sink(diagnostic_text(std::current_exception()));
    code = 1;
  }
  log.close();
  return code;
}

}  // namespace gr::setup
