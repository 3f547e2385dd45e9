// Opening an archive made of the fuzzer's bytes and reading every member, the way the kit
// unpacker and the wheel patcher walk an archive: a result or one of our failures.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/failures.h"
#include "core/acquire/zip_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const gr::ZipReader reader = gr::ZipReader::open_memory(
        std::string(reinterpret_cast<const char*>(data), size), "fuzzed.zip");
    for (std::uint64_t index = 0; index < reader.size() && index < 64; ++index) {
      try {
        const std::string name = reader.name(index);
        (void)reader.entry(index);
        if (!reader.is_folder(index)) (void)reader.read(index);
        (void)reader.find(name);
      } catch (const gr::Failure&) {
      }
    }
  } catch (const gr::Failure&) {
  }
  return 0;
}
