// A PC of our own making for the tool acquisition (POSIX): the folders that LOCALAPPDATA,
// PROGRAMFILES and PROGRAMFILES(X86) name, and a fake `winget` on the search path (the script
// fake_winget.sh) that records its calls and "installs" stand-ins of the applications where
// the discovery looks for them:
//   python   PROGRAMFILES/Python<minor>/python, running the system's python3
//   blender  PROGRAMFILES/Blender Foundation/Blender <minor>/blender, printing
//            "Blender <version>", with its interpreter 5.2/python/bin/python (python3)
//   ffmpeg   LOCALAPPDATA/Microsoft/WinGet/Packages/Gyan.FFmpeg_.../ffmpeg-<version>-
//            full_build/bin/ffmpeg, printing "ffmpeg version <version>-full_build-..."
//   cpp      PROGRAMFILES(X86)/Microsoft Visual Studio/Installer/vswhere, printing a folder
// The application is chosen by the package id (it contains Python, Blender, FFmpeg, or
// BuildTools/VisualStudio), the stand-in's version by the --version argument.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/scoped_env.h"

namespace gr::test {

class ToolRig {
 public:
  // Lays the rig out below `root` (which must exist).
  explicit ToolRig(const std::filesystem::path& root);

  // The variables that point the discovery at the rig: PATH (the fake winget's folder first,
  // then the current PATH), LOCALAPPDATA, PROGRAMFILES and PROGRAMFILES(X86). For a child
  // program's environment; apply_environment() sets them in this process.
  std::map<std::string, std::string> variables() const;
  // Sets variables() in this process until the rig is destroyed.
  void apply_environment();

  const std::filesystem::path& local_app_data() const { return local_; }
  const std::filesystem::path& program_files() const { return programs_; }
  const std::filesystem::path& program_files_x86() const { return programs_x86_; }
  // The fake winget itself.
  std::filesystem::path winget() const { return bin_ / "winget"; }

  // Installs `app` ("python", "blender", "ffmpeg", "cpp") at `version` exactly as the fake
  // winget would, without recording a call.
  void install(const std::string& app, const std::string& version) const;
  // From now on the fake winget's calls for `app` exit with `code` and install nothing (0:
  // "succeeds" without installing); nothing: they install again. A POSIX exit code is taken
  // modulo 256.
  void set_winget_exit(const std::string& app, std::optional<int> code) const;
  // The argument lists (after the program) of every winget call so far, in order.
  std::vector<std::vector<std::string>> winget_calls() const;

  // The system python3's version ("3.11.2"): what a kit for this rig pins for Python.
  static std::string python_version();

 private:
  std::filesystem::path bin_, local_, programs_, programs_x86_;
  std::vector<std::unique_ptr<ScopedEnv>> applied_;
};

// Writes an executable shell script at `path` (parents created) whose body is `body`.
void write_program(const std::filesystem::path& path, const std::string& body);

}  // namespace gr::test
