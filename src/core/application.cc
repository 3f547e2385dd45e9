#include "core/application.h"

#include "platform/program.h"

namespace gr {

std::filesystem::path app_root() {
  return platform::executable_path().parent_path();
}

}  // namespace gr
