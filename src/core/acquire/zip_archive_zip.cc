#include <zip.h>

#include <list>
#include <system_error>

#include "base/failures.h"
#include "base/text.h"
#include "base/utf8.h"
#include "core/acquire/zip_archive.h"
#include "core/zip_errors.h"
#include "platform/files.h"

namespace gr {

namespace {

constexpr std::size_t CHUNK = 1 << 20;

[[noreturn]] void code_failure(const std::string& what, int code) {
  ZipError error(code);
  archive_failure(what, &error.error);
}

zip_t* open_path(const std::string& path, int flags, const std::string& failure) {
  int code = 0;
  zip_t* zip = zip_open(path.c_str(), flags, &code);
  if (zip == nullptr) code_failure(failure + path, code);
  return zip;
}

}  // namespace

std::string file_bytes(const fs::path& file) {
  platform::File in = platform::File::open_read(file);
  std::string bytes;
  std::string buffer(CHUNK, '\0');
  while (const std::size_t n = in.read(buffer.data(), buffer.size()))
    bytes.append(buffer.data(), n);
  return bytes;
}

ZipEntry new_entry(const std::string& name, std::time_t mtime) {
  ZipEntry entry;
  entry.name = name;
  entry.mtime = mtime;
  return entry;
}

// ---- reading -------------------------------------------------------------------------------

struct ZipReader::State {
  zip_t* zip = nullptr;
  std::string bytes;  // the archive itself, for one opened from memory
  std::string what;
  ~State() {
    if (zip != nullptr) zip_discard(zip);
  }
  [[noreturn]] void fail(const std::string& detail) const {
    archive_failure("The archive cannot be read: " + what + (detail.empty() ? "" : ": " + detail),
                    zip_get_error(zip));
  }
};

ZipReader::ZipReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipReader::ZipReader(ZipReader&&) noexcept = default;
ZipReader& ZipReader::operator=(ZipReader&&) noexcept = default;
ZipReader::~ZipReader() = default;

ZipReader ZipReader::open(const fs::path& path) {
  auto state = std::make_unique<State>();
  state->what = utf8_text(path);
  state->zip = open_path(state->what, ZIP_RDONLY, "The archive cannot be read: ");
  return ZipReader(std::move(state));
}

ZipReader ZipReader::open_memory(std::string bytes, const std::string& what) {
  auto state = std::make_unique<State>();
  state->bytes = std::move(bytes);
  state->what = what;
  ZipError holder;
  zip_error_t& error = holder.error;
  zip_source_t* source =
      zip_source_buffer_create(state->bytes.data(), state->bytes.size(), 0, &error);
  if (source == nullptr) archive_failure("The archive cannot be read: " + what, &error);
  state->zip = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (state->zip == nullptr) {
    zip_source_free(source);
    archive_failure("The archive cannot be read: " + what, &error);
  }
  return ZipReader(std::move(state));
}

std::uint64_t ZipReader::size() const {
  const zip_int64_t count = zip_get_num_entries(state_->zip, 0);
  return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

std::string ZipReader::name(std::uint64_t index) const {
  const char* raw = zip_get_name(state_->zip, index, ZIP_FL_ENC_STRICT);
  if (raw == nullptr) state_->fail("");
  std::string name = raw;
  if (!valid_utf8(name))
    throw GenericFailure("The archive has a member name that is not valid UTF-8: " + state_->what +
                         ": " + clean_utf8(name));
  return name;
}

bool ZipReader::is_folder(std::uint64_t index) const {
  const std::string member = name(index);
  return !member.empty() && member.back() == '/';
}

ZipEntry ZipReader::entry(std::uint64_t index) const {
  zip_t* zip = state_->zip;
  ZipEntry entry;
  entry.name = name(index);
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(zip, index, 0, &stat) != 0) state_->fail(entry.name);
  entry.method = static_cast<std::int32_t>(stat.comp_method);
  entry.mtime = stat.mtime;
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(zip, index, 0, &opsys, &attributes) != 0)
    state_->fail(entry.name);
  entry.opsys = opsys;
  entry.attributes = attributes;
  zip_uint32_t length = 0;
  if (const char* comment = zip_file_get_comment(zip, index, &length, ZIP_FL_ENC_RAW))
    entry.comment.assign(comment, length);
  for (const zip_flags_t where : {ZIP_FL_LOCAL, ZIP_FL_CENTRAL}) {
    const zip_int16_t count = zip_file_extra_fields_count(zip, index, where);
    for (zip_int16_t k = 0; k < count; ++k) {
      zip_uint16_t id = 0;
      zip_uint16_t size = 0;
      const zip_uint8_t* data =
          zip_file_extra_field_get(zip, index, static_cast<zip_uint16_t>(k), &id, &size, where);
      if (data == nullptr) state_->fail(entry.name);
      entry.extra.push_back(ZipExtraField{
          id, std::string(reinterpret_cast<const char*>(data), size), where == ZIP_FL_CENTRAL});
    }
  }
  return entry;
}

std::string ZipReader::read(std::uint64_t index) const {
  zip_file_t* file = zip_fopen_index(state_->zip, index, 0);
  if (file == nullptr) state_->fail(name(index));
  struct Closer {
    zip_file_t*& f;
    ~Closer() {
      if (f != nullptr) zip_fclose(f);
    }
  } closer{file};
  std::string bytes;
  std::string buffer(CHUNK, '\0');
  for (;;) {
    const zip_int64_t n = zip_fread(file, buffer.data(), buffer.size());
    if (n < 0)
      archive_failure("The archive cannot be read: " + state_->what + ": " + name(index),
                      zip_file_get_error(file));
    if (n == 0) break;
    bytes.append(buffer.data(), static_cast<std::size_t>(n));
  }
  const int code = zip_fclose(file);
  file = nullptr;
  if (code != 0)
    code_failure("The archive cannot be read: " + state_->what + ": " + name(index), code);
  return bytes;
}

std::optional<std::uint64_t> ZipReader::find(const std::string& member) const {
  for (std::uint64_t i = 0; i < size(); ++i)
    if (name(i) == member) return i;
  return std::nullopt;
}

// ---- writing -------------------------------------------------------------------------------

struct ZipWriter::State {
  zip_t* zip = nullptr;
  zip_source_t* memory = nullptr;  // the archive's own bytes, for one made in memory
  std::string what;
  bool closed = false;
  std::list<std::string> buffers;  // bytes of added members, until the archive is written
  ~State() {
    if (!closed && zip != nullptr) {
      // A file archive keeps what was added so far; one in memory has nobody to read it.
      if (memory != nullptr || zip_close(zip) != 0) zip_discard(zip);
    }
    if (memory != nullptr) zip_source_free(memory);
  }
  [[noreturn]] void fail(const std::string& detail) const {
    archive_failure("The archive cannot be written: " + what + ": " + detail, zip_get_error(zip));
  }
  void added(zip_int64_t index, zip_source_t* source, const ZipEntry& entry) {
    if (index < 0) {
      zip_source_free(source);
      fail(entry.name);
    }
    const auto i = static_cast<zip_uint64_t>(index);
    bool ok = zip_set_file_compression(zip, i, entry.method, 0) == 0;
    ok = ok && (entry.dos_time ? zip_file_set_dostime(zip, i, entry.dos_time->first,
                                                      entry.dos_time->second, 0) == 0
                               : zip_file_set_mtime(zip, i, entry.mtime, 0) == 0);
    ok = ok && zip_file_set_external_attributes(zip, i, 0, entry.opsys, entry.attributes) == 0;
    // A copied member would otherwise keep the comment and extra fields of its origin.
    ok = ok && zip_file_set_comment(zip, i, entry.comment.data(),
                                    static_cast<zip_uint16_t>(entry.comment.size()), 0) == 0;
    ok = ok && zip_file_extra_field_delete(zip, i, ZIP_EXTRA_FIELD_ALL,
                                           ZIP_FL_LOCAL | ZIP_FL_CENTRAL) == 0;
    for (const ZipExtraField& field : entry.extra)
      ok = ok && zip_file_extra_field_set(zip, i, field.id, ZIP_EXTRA_FIELD_NEW,
                                          reinterpret_cast<const zip_uint8_t*>(field.data.data()),
                                          static_cast<zip_uint16_t>(field.data.size()),
                                          field.central ? ZIP_FL_CENTRAL : ZIP_FL_LOCAL) == 0;
    if (!ok) fail(entry.name);
  }
};

ZipWriter::ZipWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipWriter::ZipWriter(ZipWriter&&) noexcept = default;
ZipWriter& ZipWriter::operator=(ZipWriter&&) noexcept = default;
ZipWriter::~ZipWriter() = default;

ZipWriter ZipWriter::create(const fs::path& path) {
  auto state = std::make_unique<State>();
  state->what = utf8_text(path);
  state->zip = open_path(state->what, ZIP_CREATE | ZIP_TRUNCATE, "The archive cannot be created: ");
  return ZipWriter(std::move(state));
}

ZipWriter ZipWriter::create_memory() {
  auto state = std::make_unique<State>();
  state->what = "(in memory)";
  ZipError holder;
  zip_error_t& error = holder.error;
  state->memory = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (state->memory == nullptr) archive_failure("The archive cannot be created in memory", &error);
  zip_source_keep(state->memory);
  state->zip = zip_open_from_source(state->memory, ZIP_TRUNCATE, &error);
  if (state->zip == nullptr) {
    zip_source_free(state->memory);  // the reference that the archive would have taken
    archive_failure("The archive cannot be created in memory", &error);
  }
  return ZipWriter(std::move(state));
}

void ZipWriter::add(const ZipEntry& entry, std::string bytes) {
  const std::string& kept = state_->buffers.emplace_back(std::move(bytes));
  zip_source_t* source = zip_source_buffer(state_->zip, kept.data(), kept.size(), 0);
  if (source == nullptr) state_->fail(entry.name);
  state_->added(zip_file_add(state_->zip, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8), source,
                entry);
}

void ZipWriter::add_file(const ZipEntry& entry, const fs::path& file) {
  zip_source_t* source = zip_source_file(state_->zip, utf8_text(file).c_str(), 0, 0);
  if (source == nullptr) state_->fail(entry.name);
  state_->added(zip_file_add(state_->zip, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8), source,
                entry);
}

void ZipWriter::add_member(const ZipEntry& entry, const ZipReader& from, std::uint64_t index) {
  zip_source_t* source = zip_source_zip(state_->zip, from.state_->zip, index, 0, 0, -1);
  if (source == nullptr) state_->fail(entry.name);
  state_->added(zip_file_add(state_->zip, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8), source,
                entry);
}

void ZipWriter::close() {
  if (zip_close(state_->zip) != 0) {
    const std::string text = clean_utf8(zip_strerror(state_->zip));
    zip_discard(state_->zip);
    state_->closed = true;
    state_->buffers.clear();
    throw GenericFailure("The archive cannot be written: " + state_->what + "\n" + text);
  }
  state_->closed = true;
  state_->buffers.clear();
}

std::string ZipWriter::take_bytes() {
  zip_source_t* source = state_->memory;
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_source_stat(source, &stat) != 0 || zip_source_open(source) != 0)
    archive_failure("The archive made in memory cannot be read", zip_source_error(source));
  std::string bytes(static_cast<std::size_t>(stat.size), '\0');
  const zip_int64_t n = zip_source_read(source, bytes.data(), bytes.size());
  zip_source_close(source);
  if (n < 0 || static_cast<std::uint64_t>(n) != stat.size)
    archive_failure("The archive made in memory cannot be read", zip_source_error(source));
  return bytes;
}

}  // namespace gr
