#include "platform/tool_names.h"

namespace gr::platform {

const char* python_program() {
  return "python";
}

const char* blender_program() {
  return "blender";
}

const char* ffmpeg_program() {
  return "ffmpeg";
}

const char* vswhere_program() {
  return "vswhere";
}

const char* environment_interpreter() {
  return "bin/python";
}

const char* blender_interpreter() {
  return "5.2/python/bin/python";
}

const char* browser_program() {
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
