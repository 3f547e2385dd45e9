#include "core/verify.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "base/failures.h"
#include "base/text.h"
#include "core/json_access.h"
#include "core/ordered_pool.h"
#include "platform/files.h"
#include "platform/sha256.h"
#include "platform/system_error.h"

namespace gr {

namespace {

constexpr std::size_t kChunk = 1 << 20;

// Hashes the rest of `input` through `buffer` (one chunk), testing `abandoned` before each
// chunk: the owner may no longer want the result.
template <typename IsAbandoned>
std::string digest(platform::File& input, char* buffer, IsAbandoned&& abandoned) {
  platform::Sha256 digest;
  for (;;) {
    if (abandoned()) throw Abandoned{};
    std::size_t n = input.read(buffer, kChunk);
    if (n == 0) break;
    digest.update(buffer, n);
  }
  return digest.hex_digest();
}

std::string digest(platform::File& input) {
  std::unique_ptr<char[]> buffer(new char[kChunk]);
  return digest(input, buffer.get(), [] { return false; });
}

std::string digest(const fs::path& file) {
  platform::File input = platform::File::open_read(file);
  return digest(input);
}

// Files from this size on are read on a second thread while this one hashes: copying the data
// out of the system's cache then costs the hash nothing, and the archive of a kit, hashed
// before anything else can start, is hashed at the speed of the hash alone.
constexpr std::uintmax_t kReadAheadFrom = std::uintmax_t{16} << 20;
constexpr std::size_t kReadAheadChunks = 4;

// The same digest as `digest`, with the reading done by a thread of its own a few chunks ahead.
class ReadAheadDigest {
 public:
  explicit ReadAheadDigest(const fs::path& file)
      : input_(platform::File::open_read(file)), buffers_(new char[kReadAheadChunks * kChunk]) {}

  std::string run() {
    try {
      reader_ = std::thread([this] { read(); });
    } catch (const std::system_error&) {
      return digest(input_);  // no thread to spare: read here
    }
    platform::Sha256 digest;
    for (;;) {
      std::size_t slot = 0;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return filled_ > hashed_ || at_end_; });
        if (filled_ == hashed_) break;
        slot = hashed_ % kReadAheadChunks;
      }
      digest.update(buffers_.get() + slot * kChunk, lengths_[slot]);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        ++hashed_;
      }
      changed_.notify_all();
    }
    if (failure_) std::rethrow_exception(failure_);
    return digest.hex_digest();
  }

  ~ReadAheadDigest() {
    if (!reader_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    reader_.join();
  }

  ReadAheadDigest(const ReadAheadDigest&) = delete;
  ReadAheadDigest& operator=(const ReadAheadDigest&) = delete;

 private:
  void read() {
    try {
      for (;;) {
        std::size_t slot = 0;
        {
          std::unique_lock<std::mutex> lock(mutex_);
          changed_.wait(lock, [&] { return stopping_ || filled_ - hashed_ < kReadAheadChunks; });
          if (stopping_) return;
          slot = filled_ % kReadAheadChunks;
        }
        const std::size_t n = input_.read(buffers_.get() + slot * kChunk, kChunk);
        {
          std::lock_guard<std::mutex> lock(mutex_);
          if (n == 0) {
            at_end_ = true;
          } else {
            lengths_[slot] = n;
            ++filled_;
          }
        }
        changed_.notify_all();
        if (n == 0) return;
      }
    } catch (...) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        failure_ = std::current_exception();
        at_end_ = true;
      }
      changed_.notify_all();
    }
  }

  platform::File input_;
  std::unique_ptr<char[]> buffers_;
  std::size_t lengths_[kReadAheadChunks] = {};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t filled_ = 0;  // chunks read so far
  std::size_t hashed_ = 0;  // chunks hashed so far
  bool at_end_ = false;     // the reader has ended, at the end of the file or by `failure_`
  bool stopping_ = false;
  std::exception_ptr failure_;
  std::thread reader_;
};

}  // namespace

std::string sha(const fs::path& file) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(file, ec);
  if (!ec && size >= kReadAheadFrom && std::thread::hardware_concurrency() > 1)
    return ReadAheadDigest(file).run();
  return digest(file);
}

namespace {

// Paths this long need the long-path setting on Windows, so a missing file there is most
// likely an extraction that the legacy limit cut short.
constexpr std::size_t kLegacyPathLimit = 260;

// Turns an operating-system failure while checking `shown` into the user's message, with the
// failure nested as its cause. Must be called inside the handler of that failure.
[[noreturn]] void os_failure(const fs::path& shown, std::error_code code) {
  const std::string text = utf8_text(shown);
  if (platform::is_missing_error(code)) {
    const std::string hint =
        utf16_length(text) >= kLegacyPathLimit
            ? "\nThis path exceeds the legacy Windows limit. Extract the original ZIP again into "
              "C:\\GRSetup, or use the self-extracting installer."
            : "\n" + std::string(REPAIR_HINT);
    std::throw_with_nested(ValidationError("Required file is missing: " + text + hint));
  }
  if (platform::is_name_too_long_error(code))
    std::throw_with_nested(ValidationError(
        "File path is too long: " + text +
        "\nUse the self-extracting installer or extract the original ZIP again into C:\\GRSetup."));
  std::throw_with_nested(
      ValidationError("Cannot read file: " + text + "\n" + platform::error_text(code)));
}

// The row's file as messages name it: the absolute root joined with the row's path.
std::string shown(const fs::path& absolute_root, const FileRecord& row) {
  fs::path path = absolute_root / utf8_path(row.path);
  path.make_preferred();
  return utf8_text(path);
}

// The checks of a row's file once it is open: type, size and digest.
template <typename IsAbandoned>
void check_open_file(platform::File& file, bool regular, std::uint64_t size,
                     const fs::path& absolute_root, const FileRecord& row, char* buffer,
                     IsAbandoned&& abandoned) {
  if (!regular) throw ValidationError("Expected a file: " + shown(absolute_root, row));
  if (size != row.bytes)
    throw ValidationError("File size mismatch: " + shown(absolute_root, row) + "\nExpected " +
                          std::to_string(row.bytes) + " bytes, found " + std::to_string(size) +
                          ". " + REPAIR_HINT);
  if (digest(file, buffer, abandoned) != row.sha256)
    throw ValidationError("File checksum mismatch: " + shown(absolute_root, row) +
                          "\nThe file contents have changed. " + REPAIR_HINT);
}

// Checks one row against its file by its path: everything but the duplicate test and
// cancellation, which depend on the rows before it. Rows are independent of each other, so
// they may be checked on any thread and in any order.
template <typename IsAbandoned>
void check_row_by_path(const fs::path& absolute_root, const FileRecord& row, char* buffer,
                       IsAbandoned&& abandoned) {
  try {
    const fs::path file = safe(absolute_root, row.path);
    std::error_code ec;
    const fs::file_status status = fs::status(file, ec);
    if (ec) throw_platform("Cannot read file", file, ec);
    if (!fs::is_regular_file(status))
      throw ValidationError("Expected a file: " + shown(absolute_root, row));
    const std::uintmax_t size = fs::file_size(file, ec);
    if (ec) throw_platform("Cannot read file", file, ec);
    platform::File input = platform::File::open_read(file);
    check_open_file(input, true, size, absolute_root, row, buffer, abandoned);
  } catch (const PlatformError& e) {
    os_failure(utf8_path(shown(absolute_root, row)), e.code());
  } catch (const fs::filesystem_error& e) {
    os_failure(utf8_path(shown(absolute_root, row)), e.code());
  }
}

// The fast way to the same outcome: the file opened relative to its folder, which a reader
// of the root holds open, with no link followed at any level, and its type and size taken
// from the open file. Whatever is unusual about the row (a path `safe` refuses, a missing
// level, a link, a read that fails) goes the way by path, whose messages name the fault.
template <typename IsAbandoned>
void check_row(platform::FolderReader* reader, const fs::path& absolute_root, const FileRecord& row,
               char* buffer, IsAbandoned&& abandoned) {
  if (reader && is_package_path(row.path)) {
    if (std::optional<platform::FolderReader::Opened> opened = reader->open_file(row.path)) {
      try {
        check_open_file(opened->file, opened->regular, opened->size, absolute_root, row, buffer,
                        abandoned);
        return;
      } catch (const PlatformError&) {
        // A read that failed: checked again by path, which reports it.
      }
    }
  }
  check_row_by_path(absolute_root, row, buffer, abandoned);
}

// How far the checking threads may run ahead of the row the caller waits for, in listed
// bytes. Far enough that large files further down the list are hashed side by side; the
// bound only limits how much is read for nothing when a cancellation ends the call.
constexpr std::uint64_t kReadAheadBytes = std::uint64_t{512} << 20;
// Rows are handed to a thread in batches of about this many listed bytes, each row counted
// with at least kRowCost: many small files cost one hand-over per batch, large files one each.
constexpr std::uint64_t kBatchBytes = std::uint64_t{4} << 20;
constexpr std::uint64_t kRowCost = std::uint64_t{64} << 10;

unsigned hashing_threads(std::size_t rows) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::min<std::size_t>({cores, 8, rows}));
}

// What one checking thread keeps to itself: its read buffer, which bounds the memory, and its
// reader of the root.
struct Checker {
  std::unique_ptr<char[]> buffer{new char[kChunk]};
  std::optional<platform::FolderReader> reader;
};

}  // namespace

void verify(const fs::path& root, const std::vector<FileRecord>& files, const CancelFlag* cancel) {
  if (files.empty()) throw ValidationError("Empty payload inventory");
  const fs::path absolute_root = fs::absolute(root);

  // Files are opened relative to the root only where no link lies above it; otherwise every
  // row goes by its path, and `safe` names the link.
  const bool relative_opens = platform::only_links_redirect() && no_link_above(absolute_root);
  const unsigned threads = hashing_threads(files.size());
  std::vector<Checker> checkers(threads);
  if (relative_opens)
    for (Checker& checker : checkers) checker.reader = platform::FolderReader::open(absolute_root);
  const auto reader = [&](unsigned worker) {
    std::optional<platform::FolderReader>& r = checkers[worker].reader;
    return r ? &*r : nullptr;
  };

  std::unique_ptr<OrderedPool> pool;
  if (threads > 1) {
    OrderedPool::Limits limits;
    limits.weight = [&](std::size_t i) { return std::max(files[i].bytes, kRowCost); };
    limits.batch_weight = kBatchBytes;
    limits.ahead_weight = kReadAheadBytes;
    if (cancel) limits.hold_back = [cancel] { return cancel->is_set(); };
    pool = std::make_unique<OrderedPool>(
        files.size(), threads,
        [&](std::size_t i, unsigned worker) {
          check_row(reader(worker), absolute_root, files[i], checkers[worker].buffer.get(),
                    [&pool, i] { return pool->abandoned(i); });
        },
        std::move(limits));
  }

  // Two rows naming one file where names ignore letter case fail at the later one. The rows
  // are ordered by folded path once the threads have started on the first rows (the first row
  // duplicates nothing), instead of keeping a set of the folded paths.
  std::size_t duplicate = files.size();
  for (std::size_t i = 0; i < files.size(); ++i) {
    check_cancel(cancel);
    const FileRecord& row = files[i];
    if (i == 1) duplicate = first_duplicate(files);
    if (i == duplicate) throw ValidationError("Duplicate payload path: " + row.path);
    if (pool)
      pool->take(i);
    else
      check_row(reader(0), absolute_root, row, checkers[0].buffer.get(), [] { return false; });
  }
}

std::vector<FileRecord> verify_rows(const fs::path& root, ListedRows listed,
                                    const CancelFlag* cancel) {
  // A malformed row fails after every row before it has verified: the list is checked in its
  // own order.
  if (!listed.rows.empty() || !listed.malformed) verify(root, listed.rows, cancel);
  if (listed.malformed) std::rethrow_exception(listed.malformed);
  return std::move(listed.rows);
}

std::vector<FileRecord> verify_rows(const fs::path& root, const Json& rows,
                                    const std::string& owner, const CancelFlag* cancel) {
  // Rows are read only as far as the first malformed one.
  ListedRows listed;
  for (std::size_t i = 0; i < json_array(rows, "The file list", owner).size() && !listed.malformed;
       ++i)
    listed.add(rows[i], owner);
  return verify_rows(root, std::move(listed), cancel);
}

}  // namespace gr
