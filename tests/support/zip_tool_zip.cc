/*
 * Builds and inspects archives by running a Python script, each call in a temporary folder of its
 * own that holds the script's log and, for a build, its specification.
 */
#include "support/zip_tool.h"

#include <stdexcept>

#include "core/process.h"
#include "support/python.h"
#include "support/temp_dir.h"

namespace gr::test {

namespace fs = std::filesystem;

namespace {

// Runs zip_tool.py with `arguments`; returns what it printed.
std::string zip_tool(const std::vector<std::string>& arguments, const fs::path& scratch) {
  std::vector<std::string> command{python3().string(), support_script("zip_tool.py").string()};
  command.insert(command.end(), arguments.begin(), arguments.end());
  const fs::path log = scratch / "zip_tool.log";
  const CancelFlag cancel;
  try {
    run_command(command, scratch, current_environment(), log, cancel);
  } catch (const std::exception& e) {
    // The log is read here, while the caller's scratch folder still exists, because the message
    // must outlive that folder.
    throw std::runtime_error(std::string("zip_tool.py failed: ") + e.what() + "\n" +
                             read_file(log));
  }
  return read_file(log);
}

}  // namespace

void build_zip(const Json& spec, const fs::path& archive) {
  const TempDir scratch;
  write_file(scratch / "spec.json", spec.dump());
  fs::create_directories(archive.parent_path());
  zip_tool({"build", (scratch / "spec.json").string(), archive.string()}, scratch.path());
}

Json inspect_zip(const fs::path& archive) {
  const TempDir scratch;
  // The whole log is parsed, so the script must print a single JSON document and nothing else when
  // it inspects.
  return Json::parse(zip_tool({"inspect", archive.string()}, scratch.path()));
}

}  // namespace gr::test
