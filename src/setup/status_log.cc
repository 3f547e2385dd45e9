#include "setup/status_log.h"

#include <iostream>

#include "core/failures.h"
#include "core/text.h"
#include "platform/program.h"

namespace gr::setup {

namespace {

// Every line break inside a text, LF or CR LF, becomes the platform's line end.
std::string with_line_ends(const std::string& text) {
  const std::string end = platform::line_end();
  std::string result;
  result.reserve(text.size() + 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (text[i] == '\n')
      result += end;
    else
      result += text[i];
  }
  return result;
}

}  // namespace

StatusLog::StatusLog(const fs::path& path) {
  const fs::path folder = path.parent_path();
  if (!folder.empty()) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) throw_platform("Cannot create the status log folder", folder, error);
  }
  // Another run that writes this log (two runs sharing a build folder) keeps it: emptying it
  // under that run would leave its log with holes and another run's lines in it.
  file_ = platform::File::open_sole_writer(path);
  if (!file_.is_open())
    throw ValidationError("Another setup is writing this status log: " + utf8_text(path) +
                          "\nWait for it to finish, or choose another log with --status-log.");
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
