/*
 * Imitates a Windows PC's application folders and winget on a POSIX system. The constructor
 * creates the folders, copies in a shell script as winget and writes its configuration beside it.
 * Tests then install applications through that script, choose its exit codes with marker files and
 * read its calls back from a text file. All of this state lives in files in the winget folder, so
 * it is shared with every process that runs the script.
 */
#ifndef _WIN32

#include "support/tool_rig.h"

#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "core/cancel.h"
#include "core/child_environment.h"
#include "core/process.h"
#include "core/text.h"
#include "support/python.h"
#include "support/temp_dir.h"

namespace gr::test {

namespace fs = std::filesystem;

ToolRig::ToolRig(const fs::path& root)
    : bin_(root / "winget bin"),
      local_(root / "Local App Data"),
      programs_(root / "Program Files"),
      programs_x86_(root / "Program Files (x86)") {
  for (const fs::path& folder : {bin_, local_, programs_, programs_x86_})
    fs::create_directories(folder);
  fs::copy_file(support_script("fake_winget.sh"), winget());
  fs::permissions(winget(), fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  // The quotes keep folder names with spaces and parentheses in one piece as shell values.
  const auto quoted = [](const fs::path& path) { return "'" + utf8_text(path) + "'"; };
  write_file(bin_ / "rig.conf", "LOCAL=" + quoted(local_) + "\nPROGRAMS=" + quoted(programs_) +
                                    "\nPROGRAMS_X86=" + quoted(programs_x86_) +
                                    "\nPYTHON3=" + quoted(fs::absolute(python3())) + "\n");
}

std::map<std::string, std::string> ToolRig::variables() const {
  const char* path = std::getenv("PATH");
  // The rig's folder comes first, so its winget is found before any other; the rest of PATH stays
  // usable. Without a PATH, no trailing colon is added.
  return {{"PATH", utf8_text(bin_) + (path ? ":" + std::string(path) : std::string())},
          {"LOCALAPPDATA", utf8_text(local_)},
          {"PROGRAMFILES", utf8_text(programs_)},
          {"PROGRAMFILES(X86)", utf8_text(programs_x86_)}};
}

void ToolRig::apply_environment() {
  // variables() is computed in full before the first change, so PATH is extended from its old
  // value. The kept ScopedEnv objects hold the changes.
  for (const auto& [name, value] : variables())
    applied_.push_back(std::make_unique<ScopedEnv>(name, value));
}

void ToolRig::install(const std::string& app, const std::string& version) const {
  CancelFlag never;
  // Calls the script by its full path, so apply_environment() need not have run.
  run_command({utf8_text(winget()), "rig-install", app, version}, bin_, current_environment(),
              bin_ / "rig-install.log", never);
}

void ToolRig::set_winget_exit(const std::string& app, std::optional<int> code) const {
  // One file per application holds the code; without a code the file is removed, and its absence
  // is no error.
  const fs::path file = bin_ / ("winget-exit-" + app);
  if (code)
    write_file(file, std::to_string(*code) + "\n");
  else
    fs::remove(file);
}

std::vector<std::vector<std::string>> ToolRig::winget_calls() const {
  std::vector<std::vector<std::string>> calls;
  if (!fs::exists(bin_ / "winget-calls.txt")) return calls;
  std::istringstream text(read_file(bin_ / "winget-calls.txt"));
  std::vector<std::string> call;
  for (std::string line; std::getline(text, line);) {
    if (!line.empty()) {
      call.push_back(line);
      continue;
    }
    // A blank line ends a call: the lines "install", "x" and a blank give one call with two
    // arguments. Lines after the last blank are not returned.
    calls.push_back(call);
    call.clear();
  }
  return calls;
}

std::string ToolRig::python_version() {
  TempDir dir;
  CancelFlag never;
  // -I isolates the interpreter from PYTHON variables and user packages, which could change what
  // it prints.
  run_command(
      {utf8_text(python3()), "-I", "-c", "import platform; print(platform.python_version())"},
      dir.path(), current_environment(), dir / "version.txt", never);
  std::string version = read_file(dir / "version.txt");
  while (!version.empty() && (version.back() == '\n' || version.back() == '\r')) version.pop_back();
  return version;
}

void write_program(const fs::path& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body + "\n");
  // Makes the script executable for its owner only; group and others may just read it.
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

}  // namespace gr::test

#endif
