// Validates one kit folder with `kit`, as the setup does before any use, and reports the
// outcome. Used by bench/verify to time validation alone. With --phases it instead times the
// parts of a validation one after the other (reading the manifest, the file rows, verifying
// them, listing the folder) and prints a clock for each.
#include <chrono>
#include <cstring>
#include <iostream>

#include "base/failures.h"
#include "core/documents.h"
#include "core/kit/kit.h"
#include "core/package_paths.h"
#include "core/verify.h"

namespace {

using Clock = std::chrono::steady_clock;

void print_phase(const char* name, Clock::time_point& since) {
  const Clock::time_point now = Clock::now();
  std::cout << name << ": " << std::chrono::duration<double>(now - since).count() << " s\n";
  since = now;
}

void phases(const gr::fs::path& folder) {
  Clock::time_point since = Clock::now();
  const gr::Json manifest = gr::read(folder / "kit.json");
  print_phase("read kit.json", since);
  const std::vector<gr::FileRecord> rows = gr::file_records(manifest["files"], "kit.json");
  print_phase("file rows", since);
  gr::verify(folder, rows);
  print_phase("verify", since);
  const auto found = gr::kit_files(folder);
  print_phase("folder listing", since);
}

}  // namespace

int main(int argc, char** argv) {
  const bool timed = argc == 3 && std::strcmp(argv[1], "--phases") == 0;
  if (argc != 2 && !timed) {
    std::cerr << "usage: verify_kit_bench [--phases] KIT_FOLDER\n";
    return 2;
  }
  try {
    if (timed) {
      phases(argv[2]);
      return 0;
    }
    const gr::CheckedKit checked = gr::kit(argv[1]);
    std::cout << "Verified " << checked.files.size() << " files in " << checked.folder.string()
              << "\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << gr::diagnostic_text(e) << "\n";
    return 1;
  }
}
