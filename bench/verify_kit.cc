// Validates one kit folder with `kit`, as the setup does before any use, and reports the
// outcome. Used by bench/verify to time validation alone. With --phases it instead times the
// parts of a validation one after the other (reading the manifest and its rows, verifying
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
  gr::ListedRows rows;
  const gr::Json manifest =
      gr::read_listing(folder / "kit.json", "files",
                       gr::ListReader{[&](std::uint64_t bytes) { rows.start(bytes); },
                                      [&](gr::Json&& row) { rows.add(row, "kit.json"); }});
  print_phase("read kit.json and its rows", since);
  gr::verify(folder, rows.rows);
  print_phase("verify", since);
  // `kit` lists the folder on a second thread while it reads the manifest.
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
