/*
 * Supplies the Windows file names and relative interpreter paths of the external tools, with
 * forward slashes, which Windows accepts too; the two environment lists are empty here.
 */
#include "platform/tool_files.h"

namespace gr::platform {

std::string environment_interpreter() {
  return "Scripts/python.exe";
}

std::string blender_interpreter() {
  return "5.2/python/bin/python.exe";
}

std::string ffmpeg_file_name() {
  return "ffmpeg.exe";
}

std::string browser_file_name() {
  return "chrome-headless-shell.exe";
}

std::vector<std::string> environment_options() {
  return {};
}

std::vector<std::string> environment_real_folders() {
  return {};
}

}  // namespace gr::platform
