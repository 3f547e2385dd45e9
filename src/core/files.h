// Package paths and file verification: the primitives on which every comparison of files
// with a recorded list rests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/cancel.h"
#include "core/json.h"
#include "platform/files.h"

namespace gr {

namespace fs = std::filesystem;

// One row of a file inventory. `path` is a package path: relative, "/"-separated text.
struct FileRecord {
  std::string path;
  std::uint64_t bytes = 0;
  std::string sha256;
  bool operator==(const FileRecord&) const = default;
};

// {"path", "bytes", "sha256"} in that order.
Json to_json(const FileRecord& record);
// Reads a row; a missing member or a wrong type (a `bytes` that is not a whole number from 0
// up included) is a GenericFailure naming the member and `owner`, where the row sits.
FileRecord file_record(const Json& row, const std::string& owner);
// Reads a list of rows; `owner` names the list ("\"files\" in kit.json").
std::vector<FileRecord> file_records(const Json& rows, const std::string& owner);
// How messages name row `index` of the list `list_owner`.
std::string row_owner(std::size_t index, const std::string& list_owner);
Json to_json(const std::vector<FileRecord>& records);

// SHA-256 of a file's bytes as 64 lowercase hexadecimal digits, streamed in 1 MiB chunks.
std::string sha(const fs::path& file);

// A path the user chose, made absolute against the current folder and lexically normal: no
// "." or ".." components and no trailing separator, links not resolved. The empty path is the
// current folder.
fs::path absolute_path(const fs::path& path);

// The absolute path of `relative` under `root` (made absolute, links not resolved), or a
// ValidationError when the text breaks a rule, a link or junction lies on the path up to the
// filesystem root, or the resolved path escapes the resolved root.
fs::path safe(const fs::path& root, const std::string& relative);

// Digest cache of `inventory`, keyed by the file's full path text.
struct CachedDigest {
  platform::FileStamp stamp;
  std::string sha256;
};
using HashCache = std::unordered_map<std::string, CachedDigest>;

// Orders package paths component by component (lower-cased first where names ignore case).
bool inventory_less(const std::string& a, const std::string& b);

// Every regular file below `root`, in inventory order.
std::vector<FileRecord> inventory(const fs::path& root, HashCache* hash_cache = nullptr);

// Compares each row with the file under `root`; stops at the first failure.
void verify(const fs::path& root, const std::vector<FileRecord>& files,
            const CancelFlag* cancel = nullptr);

// Reads the rows of a document's file list and verifies them in list order; a malformed row
// fails (as file_record does) only after every row before it has verified. Returns the rows.
std::vector<FileRecord> verify_rows(const fs::path& root, const Json& rows,
                                    const std::string& owner, const CancelFlag* cancel = nullptr);

// Copies the rest of `input` into `output` in chunks of 1 MiB, testing `cancel` (when given)
// before each chunk is written. `buffer`, when given, holds at least one chunk.
void copy_content(platform::File& input, platform::File& output, const CancelFlag* cancel,
                  char* buffer = nullptr);

// Copies the bytes and permission bits of `from` to `to`, replacing a file of that name;
// the containing folder must exist. No time stamps or other attributes.
void copy_file_over(const fs::path& from, const fs::path& to, const CancelFlag* cancel = nullptr);

// Creates `destination` and copies the listed files of `source` into it, then payload.json.
void copy_payload(const fs::path& source, const fs::path& destination,
                  const std::vector<FileRecord>& files, const CancelFlag& cancel);

}  // namespace gr
