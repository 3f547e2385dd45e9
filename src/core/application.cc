#include "core/application.h"

#include "platform/program.h"

namespace gr {

std::filesystem::path app_root() {
  return platform::executable_path().parent_path();
}

// The folder form of the distribution ships its data beside the program; so does a Linux
// install, which keeps the program and its data in one folder.
std::filesystem::path data_folder() {
  return app_root();
}

}  // namespace gr
