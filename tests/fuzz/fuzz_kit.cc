// Kit validation over a kit folder whose kit.json is the fuzzer's bytes, with one small data
// file that a manifest may list. Validation must end in a result or one of our failures.
#include <cstddef>
#include <cstdint>

#include "base/failures.h"
#include "core/kit/kit.h"
#include "fuzz_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const gr::fs::path folder = gr::fuzz::scratch() / "kit";
  gr::fuzz::reset(folder / "data");
  gr::fuzz::write_file(folder / "data" / "file.txt", "data\n", 5);
  gr::fuzz::write_file(folder / "kit.json", data, size);
  try {
    (void)gr::kit(folder);
  } catch (const gr::Failure&) {
  }
  return 0;
}
