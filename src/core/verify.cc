#include "core/verify.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "base/failures.h"
#include "base/text.h"
#include "core/json_access.h"
#include "platform/files.h"
#include "platform/sha256.h"
#include "platform/system_error.h"

namespace gr {

namespace {

constexpr std::size_t kChunk = 1 << 20;

// Thrown inside a hash when its owner no longer wants the result.
struct Abandoned {};

std::string digest(platform::File& input, const std::atomic<bool>* abandon) {
  platform::Sha256 digest;
  std::unique_ptr<char[]> buffer(new char[kChunk]);
  for (;;) {
    if (abandon && abandon->load(std::memory_order_relaxed)) throw Abandoned{};
    std::size_t n = input.read(buffer.get(), kChunk);
    if (n == 0) break;
    digest.update(buffer.get(), n);
  }
  return digest.hex_digest();
}

std::string digest(const fs::path& file, const std::atomic<bool>* abandon) {
  platform::File input = platform::File::open_read(file);
  return digest(input, abandon);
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
      return digest(input_, nullptr);  // no thread to spare: read here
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
  return digest(file, nullptr);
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

// Checks one row against its file: everything but the duplicate test and cancellation, which
// depend on the rows before it. Rows are independent of each other, so they may be checked
// on any thread and in any order.
void check_row(const fs::path& absolute_root, const FileRecord& row,
               const std::atomic<bool>* abandon) {
  fs::path shown = absolute_root / utf8_path(row.path);
  shown.make_preferred();
  try {
    const fs::path file = safe(absolute_root, row.path);
    std::error_code ec;
    const fs::file_status status = fs::status(file, ec);
    if (ec) throw_platform("Cannot read file", file, ec);
    if (!fs::is_regular_file(status)) throw ValidationError("Expected a file: " + utf8_text(shown));
    const std::uintmax_t size = fs::file_size(file, ec);
    if (ec) throw_platform("Cannot read file", file, ec);
    if (size != row.bytes)
      throw ValidationError("File size mismatch: " + utf8_text(shown) + "\nExpected " +
                            std::to_string(row.bytes) + " bytes, found " + std::to_string(size) +
                            ". " + REPAIR_HINT);
    if (digest(file, abandon) != row.sha256)
      throw ValidationError("File checksum mismatch: " + utf8_text(shown) +
                            "\nThe file contents have changed. " + REPAIR_HINT);
  } catch (const PlatformError& e) {
    os_failure(shown, e.code());
  } catch (const fs::filesystem_error& e) {
    os_failure(shown, e.code());
  }
}

// How far the checking threads may run ahead of the row the caller waits for, in listed
// bytes. Far enough that large files further down the list are hashed side by side; the
// bound only limits how much is read for nothing when a cancellation ends the call.
constexpr std::uint64_t kReadAheadBytes = std::uint64_t{512} << 20;

// Checks rows ahead of the caller on a few threads, so that files are hashed on more than one
// core, while the caller still takes the results strictly in list order and so sees exactly
// what a check row by row would show. Each thread holds one read buffer, which bounds the
// memory. Once the caller stops (a failure, a cancellation, the end), hashes in progress are
// abandoned at their next chunk.
class RowChecker {
 public:
  RowChecker(const fs::path& absolute_root, const std::vector<FileRecord>& rows, unsigned threads,
             const CancelFlag* cancel)
      : root_(absolute_root), rows_(rows), cancel_(cancel), results_(rows.size()) {
    // Listed bytes before each row, saturating: the sizes come from a document.
    listed_before_.reserve(rows.size() + 1);
    std::uint64_t sum = 0;
    listed_before_.push_back(sum);
    for (const FileRecord& row : rows) {
      sum = row.bytes > UINT64_MAX - sum ? UINT64_MAX : sum + row.bytes;
      listed_before_.push_back(sum);
    }
    try {
      for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
    } catch (...) {
      stop();
      throw;
    }
  }

  ~RowChecker() { stop(); }

  RowChecker(const RowChecker&) = delete;
  RowChecker& operator=(const RowChecker&) = delete;

  // Waits for row `index` and returns its failure, or null when it verified. Rows must be
  // taken in order.
  std::exception_ptr take(std::size_t index) {
    std::unique_lock<std::mutex> lock(mutex_);
    taken_ = index;
    wake_workers_.notify_all();
    done_.wait(lock, [&] { return results_[index].done; });
    return std::move(results_[index].failure);
  }

 private:
  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    abandon_.store(true);
    wake_workers_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

  struct Result {
    bool done = false;
    std::exception_ptr failure;
  };

  // Whether the next row may be claimed now. The row the caller waits for always may be;
  // rows ahead of it only within the read-ahead and while no cancellation is pending.
  bool may_claim() const {
    if (next_ >= rows_.size()) return false;
    if (next_ <= taken_) return true;
    if (cancel_ && cancel_->is_set()) return false;
    return listed_before_[next_ + 1] - listed_before_[taken_] <= kReadAheadBytes;
  }

  void work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_workers_.wait(lock, [&] { return stopping_ || may_claim(); });
      if (stopping_) return;
      const std::size_t index = next_++;
      lock.unlock();
      std::exception_ptr failure;
      try {
        check_row(root_, rows_[index], &abandon_);
      } catch (const Abandoned&) {
        // Nobody waits for this row any more.
      } catch (...) {
        failure = std::current_exception();
      }
      lock.lock();
      results_[index] = Result{true, std::move(failure)};
      if (index == taken_) done_.notify_one();  // the caller waits for no other row
    }
  }

  const fs::path& root_;
  const std::vector<FileRecord>& rows_;
  const CancelFlag* cancel_;
  std::vector<std::uint64_t> listed_before_;
  std::mutex mutex_;
  std::condition_variable wake_workers_;
  std::condition_variable done_;
  std::vector<Result> results_;
  std::size_t next_ = 0;   // the next row a worker claims
  std::size_t taken_ = 0;  // the row the caller waits for or has taken last
  bool stopping_ = false;
  std::atomic<bool> abandon_{false};
  std::vector<std::thread> threads_;
};

unsigned hashing_threads(std::size_t rows) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::min<std::size_t>({cores, 8, rows}));
}

}  // namespace

void verify(const fs::path& root, const std::vector<FileRecord>& files, const CancelFlag* cancel) {
  if (files.empty()) throw ValidationError("Empty payload inventory");
  const fs::path absolute_root = fs::absolute(root);

  const unsigned threads = hashing_threads(files.size());
  std::unique_ptr<RowChecker> checker;
  if (threads > 1) checker = std::make_unique<RowChecker>(absolute_root, files, threads, cancel);

  std::unordered_set<std::string> seen;
  for (std::size_t i = 0; i < files.size(); ++i) {
    check_cancel(cancel);
    const FileRecord& row = files[i];
    if (!seen.insert(case_fold(row.path)).second)
      throw ValidationError("Duplicate payload path: " + row.path);
    if (checker) {
      if (std::exception_ptr failure = checker->take(i)) std::rethrow_exception(failure);
    } else {
      check_row(absolute_root, row, nullptr);
    }
  }
}

std::vector<FileRecord> verify_rows(const fs::path& root, const Json& rows,
                                    const std::string& owner, const CancelFlag* cancel) {
  // Rows are read only as far as the first malformed one, which fails after every row before
  // it has verified: the list is checked in its own order.
  std::vector<FileRecord> records;
  std::exception_ptr malformed;
  for (std::size_t i = 0; i < json_array(rows, "The file list", owner).size(); ++i) {
    try {
      records.push_back(file_record(rows[i], row_owner(i, owner)));
    } catch (const GenericFailure&) {
      malformed = std::current_exception();
      break;
    }
  }
  if (!records.empty() || !malformed) verify(root, records, cancel);
  if (malformed) std::rethrow_exception(malformed);
  return records;
}

}  // namespace gr
