// The embedded kit's unpacker on an archive made of the fuzzer's bytes, through the same code
// as a real extraction into a kit cache folder. The record beside it is made to match: the
// archive's own digest, the digest of its kit.json member when it has one, and a path limit
// that fits the cache folder. The extraction ends in a kit folder or one of our failures, and
// the cache never keeps a staging folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "base/failures.h"
#include "core/acquire/zip_archive.h"
#include "core/documents.h"
#include "core/kit/bundled_kit.h"
#include "core/verify.h"
#include "fuzz_folder.h"

namespace {

// The digest of the archive's kit.json, or one that no kit matches.
std::string kit_digest(const std::uint8_t* data, std::size_t size) {
  try {
    const gr::ZipReader reader = gr::ZipReader::open_memory(
        std::string(reinterpret_cast<const char*>(data), size), "fuzzed.zip");
    if (const std::optional<std::uint64_t> index = reader.find("kit.json")) {
      const gr::fs::path copy = gr::fuzz::scratch() / "kit.json";
      const std::string bytes = reader.read(*index);
      gr::fuzz::write_file(copy, bytes.data(), bytes.size());
      return gr::sha(copy);
    }
  } catch (const gr::Failure&) {
  }
  return std::string(64, '0');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const gr::fs::path archive = gr::fuzz::scratch() / "bundled-kit.zip";
  const gr::fs::path metadata = gr::fuzz::scratch() / "bundled-kit.json";
  const gr::fs::path cache = gr::fuzz::scratch() / "kit cache";
  gr::fuzz::write_file(archive, data, size);
  gr::Json record = gr::Json::object();
  record["archive_sha256"] = gr::sha(archive);
  record["kit_sha256"] = kit_digest(data, size);
  record["max_path"] = 160;
  const std::string text = gr::document_text(record);
  gr::fuzz::write_file(metadata, text.data(), text.size());

  gr::fuzz::reset(cache);
  const gr::CancelFlag cancel;
  try {
    (void)gr::bundled_kit::extract(archive, metadata, cache, cancel, gr::ignore_status());
  } catch (const gr::Failure&) {
  }
  // Every way out removes the staging folder.
  for (const auto& entry : gr::fs::directory_iterator(cache))
    if (entry.path().filename().string().rfind("extract-", 0) == 0) std::abort();
  return 0;
}
