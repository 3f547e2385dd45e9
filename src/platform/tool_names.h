// The file names of the outside programs that an online kit's tools need. Windows names them
// with ".exe" and keeps a Python environment's interpreter in "Scripts"; POSIX systems, where
// the same logic runs against stand-ins, use the bare names and "bin". Every such name is
// chosen here and nowhere else.
#pragma once

#include <string>
#include <vector>

namespace gr::platform {

// The Windows package manager, as looked up on the executable search path (which adds the
// extensions of PATHEXT on Windows).
inline constexpr const char* WINGET_PROGRAM = "winget";

// The executables that the discovery looks for in the applications' folders.
const char* python_program();   // "python.exe"
const char* blender_program();  // "blender.exe"
const char* ffmpeg_program();   // "ffmpeg.exe"
const char* vswhere_program();  // "vswhere.exe"

// The interpreter of a Python environment, as a package path below the environment's folder:
// "Scripts/python.exe" on Windows, "bin/python" elsewhere.
const char* environment_interpreter();

// Blender's own interpreter, as a package path below Blender's installation folder:
// "5.2/python/bin/python.exe" on Windows, "5.2/python/bin/python" elsewhere.
const char* blender_interpreter();

// The headless browser's executable ("chrome-headless-shell.exe" on Windows).
const char* browser_program();

// Options that `python -m venv` needs here so that the environment consists of real files:
// the tool overlay is verified file by file and may hold no links. None on Windows, where venv
// copies; "--copies" on POSIX.
std::vector<std::string> environment_options();

// Folders that venv would otherwise make as links inside a new environment ("lib64" on 64-bit
// POSIX); creating them first as real, empty folders keeps venv from linking them.
std::vector<std::string> environment_real_folders();

}  // namespace gr::platform
