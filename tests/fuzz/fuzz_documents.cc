// Document reading: a file of arbitrary bytes read the ways the program reads its JSON
// documents (kit.json, payload.json, receipts and the state it keeps). Anything but our own
// failures escaping, or a document that does not read back as written, is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/failures.h"
#include "core/documents.h"
#include "core/package_paths.h"
#include "fuzz_folder.h"

namespace {

void check_round_trip(const gr::Json& value) {
  const gr::fs::path copy = gr::fuzz::scratch() / "written.json";
  const std::string text = gr::document_text(value);
  gr::fuzz::write_file(copy, text.data(), text.size());
  if (gr::read_plain(copy) != value) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const gr::fs::path file = gr::fuzz::scratch() / "document.json";
  gr::fuzz::write_file(file, data, size);
  try {
    (void)gr::read_plain(file);
  } catch (const gr::Failure&) {
  }
  try {
    const gr::Json value = gr::read_object(file);
    check_round_trip(value);
    // The recorded file lists of payload.json, kit.json and the receipts.
    if (const auto files = value.find("files"); files != value.end())
      (void)gr::file_records(*files, "\"files\" in document.json");
  } catch (const gr::Failure&) {
  }
  return 0;
}
