// The record shipped beside the embedded kit's archive (bundled-kit.json): the digests that
// prove the archive and the kit sound, and the longest entry name, which decides whether a kit
// cache folder can hold it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace gr::bundled_kit {

namespace fs = std::filesystem;

struct EmbeddedKitRecord {
  std::string archive_sha256;
  std::string kit_sha256;
  std::uint64_t max_path = 0;
};

// A GenericFailure naming the file when it is not such a record.
EmbeddedKitRecord read_record(const fs::path& metadata);

}  // namespace gr::bundled_kit
