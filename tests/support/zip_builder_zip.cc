/*
 * Builds a ZIP file with libzip: each entry is added, then given its compression method and Unix
 * mode, and zip_close writes the file at the end.
 */
#include <zip.h>

#include <stdexcept>

#include "base/text.h"
#include "support/zip_builder.h"

namespace gr::test {

void write_zip(const std::filesystem::path& archive, const std::vector<ZipEntry>& entries) {
  int code = 0;
  zip_t* zip = zip_open(utf8_text(archive).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (zip == nullptr) throw std::runtime_error("cannot create " + archive.string());
  // Copies the message out before zip_discard frees the handle it belongs to. It always throws, so
  // the code after a call to it needs no failure path.
  const auto fail = [&](const std::string& what) {
    const std::string text = what + ": " + zip_strerror(zip);
    zip_discard(zip);
    throw std::runtime_error(text);
  };
  for (const ZipEntry& entry : entries) {
    const zip_flags_t encoding = entry.cp437 ? ZIP_FL_ENC_CP437 : ZIP_FL_ENC_UTF_8;
    zip_int64_t index;
    if (!entry.name.empty() && entry.name.back() == '/') {
      index = zip_dir_add(zip, entry.name.c_str(), encoding);
    } else {
      zip_source_t* source = zip_source_buffer(zip, entry.content.data(), entry.content.size(), 0);
      if (source == nullptr) fail("source");
      index = zip_file_add(zip, entry.name.c_str(), source, encoding);
      // libzip takes over the source only when the add succeeds; after a failure it must be freed
      // here.
      if (index < 0) zip_source_free(source);
    }
    if (index < 0) fail("add " + entry.name);
    const auto i = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(zip, i, entry.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0) != 0)
      fail("compression");
    // The mode belongs in the upper 16 bits: 0100644 becomes 0x81A40000.
    if (zip_file_set_external_attributes(zip, i, 0, ZIP_OPSYS_UNIX, entry.unix_mode << 16) != 0)
      fail("attributes");
  }
  // The buffers live in `entries` until zip_close has copied them into the archive.
  if (zip_close(zip) != 0) fail("close");
}

}  // namespace gr::test
