// Where the outside programs of an online kit keep their files. Windows names are the ones the
// kits are written for; POSIX builds use the same layout under the names that Python, Blender,
// ffmpeg and the browser installer give their files there.
#pragma once

#include <string>
#include <vector>

namespace gr::platform {

// The interpreter of a Python environment, relative to the environment's folder
// ("Scripts/python.exe" on Windows).
std::string environment_interpreter();

// Blender's own interpreter, relative to Blender's installation folder
// ("5.2/python/bin/python.exe" on Windows; the folder "5.2" is fixed).
std::string blender_interpreter();

// The file name of the ffmpeg program ("ffmpeg.exe" on Windows).
std::string ffmpeg_file_name();

// The file name of the headless browser's executable ("chrome-headless-shell.exe" on Windows).
std::string browser_file_name();

// Options that `python -m venv` needs here so that the environment consists of real files:
// the tool overlay is verified file by file and may hold no links. None on Windows, where venv
// copies; "--copies" on POSIX.
std::vector<std::string> environment_options();

// Folders that venv would otherwise make as links inside a new environment ("lib64" on 64-bit
// POSIX); creating them first as real, empty folders keeps venv from linking them.
std::vector<std::string> environment_real_folders();

}  // namespace gr::platform
