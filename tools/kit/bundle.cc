#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <memory>

#include "base/failures.h"
#include "base/text.h"
#include "base/utf8.h"
#include "commands.h"
#include "core/documents.h"
#include "core/kit/kit.h"
#include "core/package_paths.h"
#include "core/verify.h"

namespace gr::kit_tool {

namespace {

struct ArchiveDiscarder {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};

[[noreturn]] void archive_failure(const fs::path& archive, const std::string& detail) {
  throw RuntimeFailure("Cannot write the kit archive: " + utf8_text(archive) + "\n" +
                       clean_utf8(detail));
}

// The file's permission bits as a Unix mode of a regular file, for the entry's external
// attributes; executables stay executable where the extraction keeps that bit.
std::uint32_t unix_mode(const fs::path& file) {
  const auto bits = static_cast<std::uint32_t>(fs::status(file).permissions() & fs::perms::mask);
  return 0100000u | (bits & 0777u);
}

// Writes `names` (package paths under `root`) as deflated file entries in this order.
void write_archive(const fs::path& archive, const fs::path& root,
                   const std::vector<std::string>& names) {
  int code = 0;
  std::unique_ptr<zip_t, ArchiveDiscarder> zip(
      zip_open(utf8_text(archive).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code));
  if (!zip) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    archive_failure(archive, text);
  }
  for (const std::string& name : names) {
    const fs::path file = safe(root, name);
    // The library streams each file when the archive is written; none is held in memory.
    zip_source_t* source = zip_source_file(zip.get(), utf8_text(file).c_str(), 0, 0);
    if (source == nullptr) archive_failure(archive, name + ": " + zip_strerror(zip.get()));
    const zip_int64_t index = zip_file_add(zip.get(), name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(source);
      archive_failure(archive, name + ": " + zip_strerror(zip.get()));
    }
    const auto i = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(zip.get(), i, ZIP_CM_DEFLATE, 0) != 0 ||
        zip_file_set_external_attributes(zip.get(), i, 0, ZIP_OPSYS_UNIX, unix_mode(file) << 16) !=
            0)
      archive_failure(archive, name + ": " + zip_strerror(zip.get()));
  }
  // The library writes a temporary file beside the archive and renames it into place.
  if (zip_close(zip.get()) != 0) archive_failure(archive, zip_strerror(zip.get()));
  zip.release();
}

}  // namespace

int bundle(const std::vector<std::string>& operands) {
  const auto [root, manifest] = kit(utf8_path(operands[0]));
  const fs::path out = utf8_path(operands[1]);

  std::vector<std::string> names{"kit.json"};
  for (const FileRecord& row : file_records(manifest.at("files"), "\"files\" in kit.json"))
    names.push_back(row.path);
  std::uint64_t max_path = 0;
  for (const std::string& name : names)
    max_path = std::max<std::uint64_t>(max_path, utf16_length(name));

  std::error_code ec;
  fs::create_directories(out, ec);
  if (ec) throw_platform("Cannot create folder", out, ec);
  const fs::path archive = out / "bundled-kit.zip";
  write_archive(archive, root, names);

  Json record = Json::object();
  record["archive_sha256"] = sha(archive);
  record["kit_sha256"] = sha(root / "kit.json");
  record["max_path"] = max_path;
  atomic(out / "bundled-kit.json", record);

  std::cout << "Wrote " << utf8_text(archive) << " (" << names.size() << " entries) and "
            << utf8_text(out / "bundled-kit.json") << ".\n";
  return DONE;
}

}  // namespace gr::kit_tool
