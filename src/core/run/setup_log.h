// The setup log of one window run: plain UTF-8 text in the platform's line ends, one status
// text per entry and, after a failure, its diagnostic text.
#pragma once

#include <filesystem>
#include <string>

#include "platform/files.h"

namespace gr::run {

namespace fs = std::filesystem;

// A new setup log name in `folder`: setup-<nanoseconds since the epoch>.log.
fs::path new_setup_log_path(const fs::path& folder);

// The log, open for writing until it is destroyed.
class SetupLog {
 public:
  // Creates the folders and the file with its first line. Throws PlatformError.
  explicit SetupLog(const fs::path& path);
  // Appends one text (its line breaks made the platform's) and a line end. Throws
  // PlatformError.
  void append(const std::string& text);

 private:
  fs::path path_;
  platform::File file_;
};

}  // namespace gr::run
