// The Steam library file scan: libraryfolders.vdf holds the fuzzer's bytes. The scan never
// fails; it yields the Steam folder first and the Program Files library last.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/launch/steam.h"
#include "fuzz_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const gr::fs::path steam = [] {
    const gr::fs::path folder = gr::fuzz::scratch() / "Steam";
    gr::fuzz::reset(folder / "steamapps");
    return folder;
  }();
  gr::fuzz::write_file(steam / "steamapps" / "libraryfolders.vdf", data, size);
  const gr::fs::path program_files = gr::fuzz::scratch() / "Program Files (x86)";
  const auto libraries = gr::steam_libraries(steam, program_files);
  if (libraries.size() < 2 || libraries.front() != steam ||
      libraries.back() != program_files / "Steam")
    std::abort();
  (void)gr::find_dsr(libraries);
  return 0;
}
