/*
 * Supplies the Windows program names and relative interpreter paths of the external tools as
 * string literals, so the returned pointers stay valid for the whole run; the environment lists
 * are empty here.
 */
#include "platform/tool_names.h"

namespace gr::platform {

const char* python_program() {
  return "python.exe";
}

const char* blender_program() {
  return "blender.exe";
}

const char* ffmpeg_program() {
  return "ffmpeg.exe";
}

const char* vswhere_program() {
  return "vswhere.exe";
}

const char* environment_interpreter() {
  return "Scripts/python.exe";
}

const char* blender_interpreter() {
  return "5.2/python/bin/python.exe";
}

const char* browser_program() {
  return "chrome-headless-shell.exe";
}

std::vector<std::string> environment_options() {
  return {};
}

std::vector<std::string> environment_real_folders() {
  return {};
}

}  // namespace gr::platform
