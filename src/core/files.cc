#include "core/files.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_set>

#include "core/failures.h"
#include "core/json_access.h"
#include "core/text.h"
#include "core/tree.h"
#include "platform/file_times.h"
#include "platform/sha256.h"
#include "platform/system_error.h"

namespace gr {

namespace {

constexpr std::size_t kChunk = 1 << 20;

bool is_device_name(const std::string& component) {
  static const std::array<const char*, 22> kDevices = {
      "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
      "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};
  const std::string stem = ascii_upper(component.substr(0, component.find('.')));
  for (const char* device : kDevices)
    if (stem == device) return true;
  return false;
}

std::vector<std::string> split_package_path(const std::string& relative) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = relative.find('/', start);
    parts.push_back(relative.substr(start, slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return parts;
}

bool breaks_rules(const std::string& relative, const std::vector<std::string>& parts) {
  if (relative.empty()) return true;
  if (relative.find('\\') != std::string::npos) return true;
  if (relative.find(':') != std::string::npos) return true;
  if (relative.front() == '/') return true;
  for (const std::string& part : parts) {
    if (part.empty() || part == "." || part == "..") return true;
    if (part.back() == ' ' || part.back() == '.') return true;
    if (is_device_name(part)) return true;
  }
  return false;
}

}  // namespace

std::string row_owner(std::size_t index, const std::string& list_owner) {
  return "row " + std::to_string(index + 1) + " of " + list_owner;
}

Json to_json(const FileRecord& record) {
  Json row = Json::object();
  row["path"] = record.path;
  row["bytes"] = record.bytes;
  row["sha256"] = record.sha256;
  return row;
}

FileRecord file_record(const Json& row, const std::string& owner) {
  const auto what = [](const char* name) { return std::string("Member \"") + name + "\""; };
  FileRecord record;
  record.path = text_member(row, "path", owner);
  record.bytes = json_whole_number(member(row, "bytes", owner), what("bytes"), owner);
  record.sha256 = text_member(row, "sha256", owner);
  return record;
}

std::vector<FileRecord> file_records(const Json& rows, const std::string& owner) {
  std::vector<FileRecord> records;
  for (std::size_t i = 0; i < json_array(rows, "The file list", owner).size(); ++i)
    records.push_back(file_record(rows[i], row_owner(i, owner)));
  return records;
}

Json to_json(const std::vector<FileRecord>& records) {
  Json rows = Json::array();
  for (const FileRecord& record : records) rows.push_back(to_json(record));
  return rows;
}

namespace {

// Thrown inside a hash when its owner no longer wants the result.
struct Abandoned {};

std::string digest(const fs::path& file, const std::atomic<bool>* abandon) {
  platform::File input = platform::File::open_read(file);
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

}  // namespace

std::string sha(const fs::path& file) {
  return digest(file, nullptr);
}

fs::path absolute_path(const fs::path& path) {
  std::error_code ec;
  fs::path result = path.empty() ? fs::current_path(ec) : fs::absolute(path, ec);
  if (ec) throw_platform("Cannot use folder", path.empty() ? fs::path(".") : path, ec);
  result = result.lexically_normal();
  if (!result.has_filename() && result.has_relative_path()) result = result.parent_path();
  return result;
}

fs::path safe(const fs::path& root, const std::string& relative) {
  const fs::path absolute_root = fs::absolute(root);
  const std::vector<std::string> parts = split_package_path(relative);
  if (breaks_rules(relative, parts)) throw ValidationError("Unsafe package path: " + relative);

  fs::path result = absolute_root;
  for (const std::string& part : parts) result /= utf8_path(part);

  // Every level from the result up to the filesystem root, the root folder's ancestors
  // included: a link anywhere above would let the real location move.
  for (fs::path level = result;; level = level.parent_path()) {
    if (platform::is_link(level))
      throw ValidationError("Linked folders are not supported: " + utf8_text(level));
    if (level == level.parent_path() || !level.has_relative_path()) break;
  }

  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(result, ec);
  if (ec) throw_platform("Cannot resolve path", result, ec);
  fs::path resolved_root = fs::weakly_canonical(absolute_root, ec);
  if (ec) throw_platform("Cannot resolve path", absolute_root, ec);
  if (!lies_within_exact_case(resolved, resolved_root))
    throw ValidationError("Package path escapes its folder");
  return result;
}

// ---- inventory ---------------------------------------------------------------------------

namespace {

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = path.find('/', start);
    parts.push_back(path.substr(start, slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

template <typename T>
bool components_less(const std::vector<T>& a, const std::vector<T>& b) {
  // std::string comparison is by unsigned bytes, which for UTF-8 is code-point order.
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

std::vector<std::string> lowered(const std::vector<std::string_view>& parts) {
  std::vector<std::string> out;
  out.reserve(parts.size());
  for (std::string_view part : parts) out.push_back(lower_case(std::string(part)));
  return out;
}

struct Entry {
  std::string path;
  bool regular = false;
};

// Every entry below `root`, folders included, without descending into linked folders.
std::vector<Entry> list_tree(const fs::path& root) {
  std::vector<Entry> entries;
  std::vector<std::string> stack;  // the package path components of the current entry
  try {
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
      stack.resize(static_cast<std::size_t>(it.depth()));
      stack.push_back(utf8_text(it->path().filename()));
      Entry entry;
      for (const std::string& part : stack) {
        if (!entry.path.empty()) entry.path += '/';
        entry.path += part;
      }
      entry.regular = it->symlink_status().type() == fs::file_type::regular;
      entries.push_back(std::move(entry));
      // Some C++ libraries cannot tell a junction or a link from a folder and would walk into
      // it, around in circles for a junction to a folder above; `safe` refuses it anyway.
      if (it->is_directory() && platform::is_link(it->path())) it.disable_recursion_pending();
    }
  } catch (const fs::filesystem_error& e) {
    throw_platform("Cannot list folder", e.path1(), e.code());
  }
  return entries;
}

}  // namespace

bool inventory_less(const std::string& a, const std::string& b) {
  const std::vector<std::string_view> pa = components(a);
  const std::vector<std::string_view> pb = components(b);
  if (platform::case_insensitive_paths()) {
    const std::vector<std::string> la = lowered(pa);
    const std::vector<std::string> lb = lowered(pb);
    if (la != lb) return components_less(la, lb);
  }
  return components_less(pa, pb);
}

std::vector<FileRecord> inventory(const fs::path& root, HashCache* hash_cache) {
  std::vector<Entry> entries = list_tree(root);
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return inventory_less(a.path, b.path); });

  std::vector<FileRecord> records;
  for (const Entry& entry : entries) {
    // Folders go through `safe` too, so a link or a device name anywhere fails the whole tree.
    const fs::path file = safe(root, entry.path);
    if (!entry.regular) continue;

    const platform::FileStamp before = platform::stamp(file);
    const std::string key = utf8_text(file);
    std::string sha256;
    if (hash_cache) {
      auto cached = hash_cache->find(key);
      if (cached != hash_cache->end() && cached->second.stamp == before)
        sha256 = cached->second.sha256;
    }
    if (sha256.empty()) sha256 = sha(file);
    if (platform::stamp(file) != before)
      throw ValidationError("Conversion output changed while being recorded: " + entry.path);
    if (hash_cache) (*hash_cache)[key] = CachedDigest{before, sha256};
    records.push_back(FileRecord{entry.path, before.size, sha256});
  }
  return records;
}

// ---- verify ------------------------------------------------------------------------------

namespace {

// Paths this long need the long-path setting on Windows, so a missing file there is most
// likely an extraction that the legacy limit cut short.
constexpr std::size_t kLegacyPathLimit = 260;

// Turns an operating-system failure while checking `shown` into the user's message, with the
// failure nested as its cause. Must be called inside the handler of that failure.
[[noreturn]] void os_failure(const fs::path& shown, std::error_code code) {
  const std::string text = utf8_text(shown);
  if (platform::is_missing_error(code)) {
    const char* hint =
        utf16_length(text) >= kLegacyPathLimit
            ? "\nThis path exceeds the legacy Windows limit. Extract the original ZIP again into "
              "C:\\GRSetup, or use the self-extracting installer."
            : "\nDownload setup again or repair the affected installation.";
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
                            ". Download setup again or repair the affected installation.");
    if (digest(file, abandon) != row.sha256)
      throw ValidationError("File checksum mismatch: " + utf8_text(shown) +
                            "\nThe file contents have changed. Download setup again or repair "
                            "the affected installation.");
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

// ---- copy_payload ------------------------------------------------------------------------

namespace {

void copy_permissions(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  const fs::file_status status = fs::status(from, ec);
  if (ec) throw_platform("Cannot read file", from, ec);
  fs::permissions(to, status.permissions(), fs::perm_options::replace, ec);
  if (ec) throw_platform("Cannot set permissions", to, ec);
}

}  // namespace

void copy_content(platform::File& input, platform::File& output, const CancelFlag* cancel,
                  char* buffer) {
  std::unique_ptr<char[]> own;
  if (!buffer) {
    own.reset(new char[kChunk]);
    buffer = own.get();
  }
  for (;;) {
    const std::size_t n = input.read(buffer, kChunk);
    if (n == 0) break;
    check_cancel(cancel);
    output.write(buffer, n);
  }
}

void copy_file_over(const fs::path& from, const fs::path& to, const CancelFlag* cancel) {
  platform::File input = platform::File::open_read(from);
  // Removed first: an earlier copy may be read-only, and mingw-w64's C++ library refuses to
  // copy over an existing file on Windows.
  std::error_code ec;
  fs::remove(to, ec);
  if (ec) throw_platform("Cannot copy file", to, ec);
  platform::File output = platform::File::create_exclusive(to);
  copy_content(input, output, cancel);
  output.close();
  copy_permissions(from, to);
}

void copy_payload(const fs::path& source, const fs::path& destination,
                  const std::vector<FileRecord>& files, const CancelFlag& cancel) {
  if (destination.has_parent_path()) create_folders(destination.parent_path());
  std::error_code ec;
  if (!fs::create_directory(destination, ec)) {
    if (!ec) ec = std::make_error_code(std::errc::file_exists);
    throw_platform("Cannot create folder", destination, ec);
  }

  std::unique_ptr<char[]> buffer(new char[kChunk]);
  for (const FileRecord& row : files) {
    const fs::path from = safe(source, row.path);
    const fs::path to = safe(destination, row.path);
    create_folders(to.parent_path());
    platform::File input = platform::File::open_read(from);
    platform::File output = platform::File::create_exclusive(to);
    copy_content(input, output, &cancel, buffer.get());
    output.close();
    // Kit tools and the engine must stay executable where permission bits decide that.
    copy_permissions(from, to);
  }

  const fs::path receipt_from = safe(source, "payload.json");
  const fs::path receipt_to = safe(destination, "payload.json");
  // Taken before the copy, which may itself update the source's access time.
  const platform::FileTimes times = platform::file_times(receipt_from);
  // Overwriting a listed payload.json: removed first, because mingw-w64's C++ library refuses
  // to copy over an existing file on Windows.
  fs::remove(receipt_to, ec);
  if (ec) throw_platform("Cannot copy file", receipt_to, ec);
  fs::copy_file(receipt_from, receipt_to, ec);
  if (ec) throw_platform("Cannot copy file", receipt_from, ec);
  copy_permissions(receipt_from, receipt_to);
  platform::set_file_times(receipt_to, times);
}

}  // namespace gr
