/*
 * Answers how programs are found on this system: the folders of PATH in order, the file names to
 * try and whether a file can be run.
 */
#include "platform/system.h"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace gr::platform {

bool legacy_path_limit() {
  return false;
}

std::vector<fs::path> search_path() {
  std::vector<fs::path> folders;
  const char* value = std::getenv("PATH");
  const std::string path = value ? value : "";
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = path.find(':', start);
    // At the last entry `colon` is npos, and the huge count makes substr take the rest. "a::b"
    // gives a, . and b.
    const std::string entry = path.substr(start, colon - start);
    // An empty entry means the current folder, as the shell treats it.
    folders.emplace_back(entry.empty() ? "." : entry);
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return folders;
}

std::vector<std::string> program_file_names(const std::string& name) {
  return {name};
}

bool is_program(const fs::path& file) {
  std::error_code ec;
  return fs::is_regular_file(file, ec) && ::access(file.c_str(), X_OK) == 0;
}

}  // namespace gr::platform
