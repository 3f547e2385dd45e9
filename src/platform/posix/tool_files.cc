#include "platform/tool_files.h"

namespace gr::platform {

std::string environment_interpreter() {
  return "bin/python";
}

std::string blender_interpreter() {
  return "5.2/python/bin/python";
}

std::string ffmpeg_file_name() {
  return "ffmpeg";
}

std::string browser_file_name() {
  return "chrome-headless-shell";
}

std::vector<std::string> environment_options() {
  // Without it bin/python is a link to the interpreter that made the environment.
  return {"--copies"};
}

std::vector<std::string> environment_real_folders() {
  // venv links lib64 to lib on 64-bit systems other than macOS, whatever --copies says, and
  // only when nothing of that name exists. Python reads both lib and its platform library
  // folder, so an empty real lib64 serves as well as the link (and as a separate platlib folder
  // where the platform library folder is lib64).
  return {"lib64"};
}

}  // namespace gr::platform
