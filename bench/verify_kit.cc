// Validates one kit folder with `kit`, as the setup does before any use, and reports the
// outcome. Used by bench/verify to time validation alone.
#include <iostream>

#include "base/failures.h"
#include "core/kit/kit.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: verify_kit_bench KIT_FOLDER\n";
    return 2;
  }
  try {
    const auto [folder, manifest] = gr::kit(argv[1]);
    std::cout << "Verified " << manifest["files"].size() << " files in " << folder.string() << "\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << gr::diagnostic_text(e) << "\n";
    return 1;
  }
}
