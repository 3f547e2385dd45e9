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

}  // namespace gr::platform
