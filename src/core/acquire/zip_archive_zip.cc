#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <list>
#include <system_error>

#include "base/failures.h"
#include "base/text.h"
#include "base/utf8.h"
#include "core/acquire/zip_archive.h"
#include "core/documents.h"
#include "core/zip_directory.h"
#include "core/zip_errors.h"
#include "platform/disk.h"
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

// The bytes of one member, handed to libzip in chunks while an archive is written. libzip
// gives a member whose source reports file attributes those attributes whenever the member's
// own equal the writer's default, so a stream reports none: the member gets exactly what its
// header says.
class Stream {
 public:
  virtual ~Stream() = default;
  virtual std::optional<std::uint64_t> size() = 0;
  virtual void open() = 0;
  virtual std::size_t read(char* buffer, std::size_t length) = 0;
  virtual void close() = 0;
};

class FileStream : public Stream {
 public:
  explicit FileStream(fs::path path) : path_(std::move(path)) {}
  std::optional<std::uint64_t> size() override {
    std::error_code ec;
    const std::uintmax_t bytes = fs::file_size(path_, ec);
    if (ec) return std::nullopt;
    return bytes;
  }
  void open() override { file_ = platform::File::open_read(path_); }
  std::size_t read(char* buffer, std::size_t length) override { return file_.read(buffer, length); }
  void close() override { file_.close(); }

 private:
  fs::path path_;
  platform::File file_;
};

class MemberStream : public Stream {
 public:
  MemberStream(zip_t* zip, std::uint64_t index, std::uint64_t declared, std::string what)
      : zip_(zip), index_(index), left_(declared), declared_(declared), what_(std::move(what)) {}
  ~MemberStream() override {
    if (file_ != nullptr) zip_fclose(file_);
  }
  std::optional<std::uint64_t> size() override { return declared_; }
  void open() override {
    if (file_ != nullptr) zip_fclose(file_);
    file_ = zip_fopen_index(zip_, index_, 0);
    if (file_ == nullptr)
      archive_failure("The archive cannot be read: " + what_, zip_get_error(zip_));
    left_ = declared_;
  }
  std::size_t read(char* buffer, std::size_t length) override {
    // One byte more than is left shows data beyond the declared size.
    const zip_uint64_t want = left_ < length ? left_ + 1 : length;
    const zip_int64_t n = zip_fread(file_, buffer, want);
    if (n < 0) archive_failure("The archive cannot be read: " + what_, zip_file_get_error(file_));
    if (static_cast<std::uint64_t>(n) > left_)
      throw GenericFailure("The archive member holds more data than its declared size: " + what_);
    if (n == 0 && left_ != 0)
      throw GenericFailure("The archive member holds less data than its declared size: " + what_);
    left_ -= static_cast<std::uint64_t>(n);
    return static_cast<std::size_t>(n);
  }
  void close() override {
    const int code = zip_fclose(file_);
    file_ = nullptr;
    if (code != 0) code_failure("The archive cannot be read: " + what_, code);
  }

 private:
  zip_t* zip_;
  std::uint64_t index_;
  std::uint64_t left_;
  std::uint64_t declared_;
  std::string what_;
  zip_file_t* file_ = nullptr;
};

// A stream as a libzip source. Failures never pass through libzip: the first one is kept in
// `failure` for the writer to throw, and libzip is told only that reading failed.
struct StreamSource {
  std::unique_ptr<Stream> stream;
  std::exception_ptr* failure;
  zip_error_t error;
};

zip_int64_t stream_callback(void* user, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto* source = static_cast<StreamSource*>(user);
  try {
    switch (command) {
      case ZIP_SOURCE_OPEN:
        source->stream->open();
        return 0;
      case ZIP_SOURCE_READ:
        return static_cast<zip_int64_t>(
            source->stream->read(static_cast<char*>(data),
                                 static_cast<std::size_t>(std::min<zip_uint64_t>(length, CHUNK))));
      case ZIP_SOURCE_CLOSE:
        source->stream->close();
        return 0;
      case ZIP_SOURCE_STAT: {
        auto* stat = static_cast<zip_stat_t*>(data);
        zip_stat_init(stat);
        if (const std::optional<std::uint64_t> size = source->stream->size()) {
          stat->size = *size;
          stat->valid |= ZIP_STAT_SIZE;
        }
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&source->error, data, length);
      case ZIP_SOURCE_FREE:
        zip_error_fini(&source->error);
        delete source;
        return 0;
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                              -1);
      default:
        zip_error_set(&source->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  } catch (...) {
    if (!*source->failure) *source->failure = std::current_exception();
    zip_error_set(&source->error, ZIP_ER_READ, EIO);
    return -1;
  }
}

// Where libzip writes an archive made for a file: the temporary file that write_whole gives,
// through the disk, in chunks. The archive is new every time, so there is nothing to read.
// Failures never pass through libzip: the first one is kept in `failure` for the writer to
// throw, and libzip is told only that writing failed.
struct ArchiveSink {
  fs::path path;  // the archive's name, which a failure to write names
  platform::File* file = nullptr;
  std::string buffer;         // written bytes not yet handed to the disk
  std::uint64_t offset = 0;   // where the next byte goes
  std::uint64_t end = 0;      // the archive's size so far
  std::uint64_t flushed = 0;  // where the buffer begins
  std::exception_ptr* failure = nullptr;
  ZipError error;

  void flush() {
    if (buffer.empty()) return;
    platform::disk().write(*file, buffer.data(), buffer.size());
    buffer.clear();
  }
  void write(const char* data, std::size_t size) {
    if (buffer.size() + size > CHUNK) flush();
    if (size >= CHUNK) {
      platform::disk().write(*file, data, size);
    } else {
      buffer.append(data, size);
    }
    offset += size;
    end = std::max(end, offset);
  }
  void seek(std::uint64_t to) {
    flush();
    file->seek(to);
    offset = to;
  }
};

zip_int64_t sink_callback(void* user, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto* sink = static_cast<ArchiveSink*>(user);
  try {
    switch (command) {
      case ZIP_SOURCE_STAT:
        // No archive there yet: libzip makes a new one.
        zip_error_set(&sink->error.error, ZIP_ER_READ, ENOENT);
        return -1;
      case ZIP_SOURCE_BEGIN_WRITE:
        if (sink->file == nullptr) {
          zip_error_set(&sink->error.error, ZIP_ER_WRITE, EBADF);
          return -1;
        }
        sink->buffer.clear();
        sink->offset = sink->end = 0;
        return 0;
      case ZIP_SOURCE_WRITE:
        sink->write(static_cast<const char*>(data), static_cast<std::size_t>(length));
        return static_cast<zip_int64_t>(length);
      case ZIP_SOURCE_SEEK_WRITE: {
        const zip_int64_t to = zip_source_seek_compute_offset(sink->offset, sink->end, data, length,
                                                              &sink->error.error);
        if (to < 0) return -1;
        sink->seek(static_cast<std::uint64_t>(to));
        return 0;
      }
      case ZIP_SOURCE_TELL_WRITE:
        return static_cast<zip_int64_t>(sink->offset);
      case ZIP_SOURCE_COMMIT_WRITE:
        // Synced and named by write_whole, after the stored times are in.
        sink->flush();
        return 0;
      case ZIP_SOURCE_ROLLBACK_WRITE:
        // write_whole removes the temporary file.
        sink->buffer.clear();
        return 0;
      case ZIP_SOURCE_REMOVE:
      case ZIP_SOURCE_FREE:
        return 0;
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&sink->error.error, data, length);
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(
            ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR,
            ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS,
            ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_COMMIT_WRITE, ZIP_SOURCE_REMOVE,
            ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_SEEK_WRITE, ZIP_SOURCE_TELL_WRITE,
            ZIP_SOURCE_WRITE, -1);
      default:
        zip_error_set(&sink->error.error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  } catch (const PlatformError& e) {
    // Named by the archive, not its temporary file; the system's reason (a full disk) stays.
    if (!*sink->failure) {
      try {
        throw_platform("Cannot write file", sink->path, e.code());
      } catch (const PlatformError&) {
        *sink->failure = std::current_exception();
      }
    }
    zip_error_set(&sink->error.error, ZIP_ER_WRITE, EIO);
    return -1;
  } catch (...) {
    if (!*sink->failure) *sink->failure = std::current_exception();
    zip_error_set(&sink->error.error, ZIP_ER_WRITE, EIO);
    return -1;
  }
}

// libzip keeps a member's time as a time_t and writes it through the local time zone, which
// cannot express every DOS time: a zero date, or an hour that the change to summer time skips,
// comes out changed. Members that keep their stored fields get them written in place once the
// archive exists: the places of both headers' fields, with the fields.
std::vector<std::pair<std::uint64_t, std::string>> time_fields(
    ArchiveBytes& bytes,
    const std::vector<std::pair<std::uint64_t, std::pair<std::uint16_t, std::uint16_t>>>& wanted,
    const std::string& what) {
  std::vector<std::pair<std::uint64_t, std::string>> fields;
  if (wanted.empty()) return fields;
  const std::string failure = "The archive cannot be written: " + what;
  const std::vector<DirectoryEntry> entries = read_directory(bytes, nullptr, failure);
  for (const auto& [index, dos] : wanted) {
    if (index >= entries.size()) throw GenericFailure(failure);
    const std::optional<std::string> local = bytes.read(entries[index].header_offset, 4);
    if (!local || little_endian(*local, 0, 4) != 0x04034b50) throw GenericFailure(failure);
    const std::string field{static_cast<char>(dos.first & 0xFF), static_cast<char>(dos.first >> 8),
                            static_cast<char>(dos.second & 0xFF),
                            static_cast<char>(dos.second >> 8)};
    fields.emplace_back(entries[index].record_offset + 12, field);
    fields.emplace_back(entries[index].header_offset + 10, field);
  }
  return fields;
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
  std::optional<fs::path> path;  // for one opened from a file
  std::optional<std::vector<DirectoryEntry>> directory;
  // Our reading of the directory, for what libzip does not tell.
  const std::vector<DirectoryEntry>& entries() {
    if (!directory) {
      const std::string failure = "The archive cannot be read: " + what;
      ArchiveBytes source =
          path ? ArchiveBytes(*path, failure) : ArchiveBytes(std::string_view(bytes), failure);
      directory = read_directory(source, zip, "The archive's directory cannot be read: " + what);
    }
    return *directory;
  }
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
  state->path = path;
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
  const DirectoryEntry& stored = state_->entries().at(index);
  entry.dos_time = {stored.dos_time, stored.dos_date};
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

std::uint64_t ZipReader::declared_size(std::uint64_t index) const {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(state_->zip, index, 0, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0)
    state_->fail(name(index));
  return stat.size;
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
  const std::uint64_t declared = declared_size(index);
  std::string bytes;
  std::string buffer(CHUNK, '\0');
  for (;;) {
    const zip_int64_t n = zip_fread(file, buffer.data(), buffer.size());
    if (n < 0)
      archive_failure("The archive cannot be read: " + state_->what + ": " + name(index),
                      zip_file_get_error(file));
    if (n == 0) break;
    if (static_cast<std::uint64_t>(n) > declared - bytes.size())
      throw GenericFailure("The archive member holds more data than its declared size: " +
                           state_->what + ": " + name(index));
    bytes.append(buffer.data(), static_cast<std::size_t>(n));
  }
  if (bytes.size() != declared)
    throw GenericFailure("The archive member holds less data than its declared size: " +
                         state_->what + ": " + name(index));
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
  zip_source_t* memory = nullptr;     // the archive's own bytes, for one made in memory
  std::optional<fs::path> path;       // for one written to a file
  std::unique_ptr<ArchiveSink> sink;  // for one written to a file
  std::string what;
  bool closed = false;
  std::list<std::string> buffers;  // bytes of added members, until the archive is written
  // Stored DOS time and date fields by member index, written once the archive exists.
  std::vector<std::pair<std::uint64_t, std::pair<std::uint16_t, std::uint16_t>>> dos_times;
  std::exception_ptr stream_failure;  // the first failure of a member read while writing
  ~State() {
    if (!closed && zip != nullptr) {
      // A file archive keeps what was added so far; one in memory has nobody to read it.
      if (path) {
        try {
          write_file();
        } catch (...) {
          // Nothing of it under its name; the failure was someone else's to report.
        }
      }
      if (!closed) zip_discard(zip);
    }
    if (memory != nullptr) zip_source_free(memory);
  }
  // Writes the archive: libzip's close, and a failure in its own words or the member's.
  void commit() {
    if (zip_close(zip) != 0) {
      const std::string text = clean_utf8(zip_strerror(zip));
      zip_discard(zip);
      closed = true;
      buffers.clear();
      // A member that could not be read, or the file that could not be written, says so in
      // its own words.
      if (stream_failure) std::rethrow_exception(stream_failure);
      try {
        throw GenericFailure(text);
      } catch (const GenericFailure&) {
        std::throw_with_nested(GenericFailure("The archive cannot be written: " + what));
      }
    }
    closed = true;
    buffers.clear();
  }
  // A file archive appears whole under its name or not at all: written to a temporary file
  // through the disk, with its stored times, synced, then renamed.
  void write_file() {
    write_whole(
        *path,
        [&](platform::File& file) {
          sink->file = &file;
          try {
            commit();
            write_times(file);
          } catch (...) {
            sink->file = nullptr;
            throw;
          }
          sink->file = nullptr;
        },
        Placement::replace);
  }
  void write_times(platform::File& file) {
    if (dos_times.empty()) return;
    const std::string failure = "The archive cannot be written: " + what;
    std::vector<std::pair<std::uint64_t, std::string>> fields;
    {
      ArchiveBytes bytes(file.path(), failure);
      fields = time_fields(bytes, dos_times, what);
    }
    for (const auto& [offset, field] : fields) {
      file.seek(offset);
      platform::disk().write(file, field.data(), field.size());
    }
  }
  void add_stream(const ZipEntry& entry, std::unique_ptr<Stream> stream) {
    auto* user = new StreamSource{std::move(stream), &stream_failure, {}};
    zip_error_init(&user->error);
    zip_source_t* source = zip_source_function(zip, stream_callback, user);
    if (source == nullptr) {
      zip_error_fini(&user->error);
      delete user;
      fail(entry.name);
    }
    added(zip_file_add(zip, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8), source, entry);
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
    if (entry.dos_time) dos_times.emplace_back(i, *entry.dos_time);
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
  state->path = path;
  state->sink = std::make_unique<ArchiveSink>();
  state->sink->path = path;
  state->sink->failure = &state->stream_failure;
  const std::string failure = "The archive cannot be created: " + state->what;
  ZipError error;
  zip_source_t* source = zip_source_function_create(sink_callback, state->sink.get(), &error.error);
  if (source == nullptr) archive_failure(failure, &error.error);
  state->zip = zip_open_from_source(source, ZIP_CREATE | ZIP_TRUNCATE, &error.error);
  if (state->zip == nullptr) {
    zip_source_free(source);
    archive_failure(failure, &error.error);
  }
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
  state_->add_stream(entry, std::make_unique<FileStream>(file));
}

void ZipWriter::add_read(const ZipEntry& entry, const ZipReader& from, std::uint64_t index) {
  state_->add_stream(
      entry, std::make_unique<MemberStream>(from.state_->zip, index, from.declared_size(index),
                                            from.state_->what + ": " + from.name(index)));
}

void ZipWriter::add_member(const ZipEntry& entry, const ZipReader& from, std::uint64_t index) {
  zip_source_t* source = zip_source_zip(state_->zip, from.state_->zip, index, 0, 0, -1);
  if (source == nullptr) state_->fail(entry.name);
  state_->added(zip_file_add(state_->zip, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8), source,
                entry);
}

void ZipWriter::close() {
  if (!state_->path) {
    state_->commit();
    return;
  }
  try {
    state_->write_file();
  } catch (...) {
    // Not tried again when the writer is dropped.
    if (!state_->closed) {
      zip_discard(state_->zip);
      state_->closed = true;
    }
    throw;
  }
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
  std::vector<std::pair<std::uint64_t, std::string>> fields;
  {
    ArchiveBytes view(std::string_view(bytes), "The archive made in memory cannot be read");
    fields = time_fields(view, state_->dos_times, state_->what);
  }
  for (const auto& [offset, field] : fields) bytes.replace(offset, field.size(), field);
  return bytes;
}

}  // namespace gr
