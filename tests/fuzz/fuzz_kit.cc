// Kit validation over a kit folder whose kit.json is the fuzzer's bytes, with one small data
// file that a manifest may list. Validation must end in a result or one of our failures.
#include <cstddef>
#include <cstdint>

#include "fuzz_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  gr::fuzz::validate_kit(gr::fuzz::scratch() / "kit", data, size);
  return 0;
}
