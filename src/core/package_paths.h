// Package paths: the rows of a recorded file list, and the rule that turns a row's path into a
// path below its folder.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json.h"

namespace gr {

namespace fs = std::filesystem;

// A row's SHA-256 digest text. The usual text, 64 lowercase hexadecimal digits, is kept as its
// 32 bytes (a list of many rows holds no text of them); any other text, which no file's digest
// equals, is kept as it stands, so every row reads back as it was written.
class DigestText {
 public:
  DigestText() = default;
  DigestText(std::string_view text);  // implicit: a row is written with its digest's text
  DigestText(const std::string& text) : DigestText(std::string_view(text)) {}
  DigestText(const char* text) : DigestText(std::string_view(text)) {}

  std::string text() const;
  bool operator==(const DigestText&) const = default;
  bool operator==(std::string_view text) const;
  bool operator==(const std::string& text) const { return *this == std::string_view(text); }
  bool operator==(const char* text) const { return *this == std::string_view(text); }

 private:
  using Bytes = std::array<std::uint8_t, 32>;
  std::variant<std::string, Bytes> value_;
};

// One row of a file inventory. `path` is a package path: relative, "/"-separated text.
struct FileRecord {
  std::string path;
  std::uint64_t bytes = 0;
  DigestText sha256;
  bool operator==(const FileRecord&) const = default;
};

// {"path", "bytes", "sha256"} in that order.
Json to_json(const FileRecord& record);
// Reads a row; a missing member or a wrong type (a `bytes` that is not a whole number from 0
// up included) is a GenericFailure naming the member and `owner`, where the row sits.
FileRecord file_record(const Json& row, const std::string& owner);
// The same for row `index` of the list `list_owner` (see row_owner); the row's name is made
// only for a failure's message.
FileRecord file_record(const Json& row, std::size_t index, const std::string& list_owner);
// Reads a list of rows; `owner` names the list ("\"files\" in kit.json").
std::vector<FileRecord> file_records(const Json& rows, const std::string& owner);
// How messages name row `index` of the list `list_owner`.
std::string row_owner(std::size_t index, const std::string& list_owner);
Json to_json(const std::vector<FileRecord>& records);

// A document's file list read row by row up to its first malformed row, whose failure waits
// in `malformed` until the rows before it have been checked.
struct ListedRows {
  std::vector<FileRecord> rows;
  std::exception_ptr malformed;
  // Starts the list again, with room for the rows that a document of `document_bytes` holds
  // in the form documents are written.
  void start(std::uint64_t document_bytes);
  // Reads the next row of the list `list_owner` (see row_owner); nothing once one failed.
  void add(const Json& row, const std::string& list_owner);
};

// A file list's paths sorted once, for the questions a folder listing asks of every file it
// finds: is it listed, and was every listed file found? A few bytes a row, no set of strings.
class ListedPaths {
 public:
  // The rows' paths and `extra` (the document that lists them); `rows` must outlive this.
  ListedPaths(const std::vector<FileRecord>& rows, std::string extra);
  // Marks `path` as found; false when it is not listed.
  bool mark(std::string_view path);
  // Whether every listed path has been marked.
  bool all_marked() const;

 private:
  std::string_view path(std::uint32_t index) const;

  const std::vector<FileRecord>& rows_;
  std::string extra_;
  std::vector<std::uint32_t> order_;  // row indices by path, each path once; rows_.size() is extra_
  std::vector<bool> marked_;          // by position in order_
  std::size_t unmarked_ = 0;
};

// The first row whose path, case-folded, equals that of a row before it: the rows that would
// name one file where names ignore letter case. files.size() when there is none.
std::size_t first_duplicate(const std::vector<FileRecord>& files);

// The absolute path of `relative` under `root` (made absolute, links not resolved), or a
// ValidationError when the text breaks a rule, a link or junction lies on the path up to the
// filesystem root, or the resolved path escapes the resolved root.
fs::path safe(const fs::path& root, const std::string& relative);

// `safe` for many paths below one folder: the folder and every level above it are asked about
// once, when the object is made, and only each path's own levels below the folder per call.
// Where that does not hold (a link or an unreadable level at or above the folder, a system on
// which more than links redirect names, a path whose own levels are not all plain or absent),
// the call is `safe` itself, with its results and messages. Calls may come from several threads.
class SafeBelow {
 public:
  explicit SafeBelow(const fs::path& root);
  fs::path operator()(const std::string& relative) const;

 private:
  fs::path root_;  // absolute
  bool levels_above_known_;
};

// The rules of `safe` for the text alone: a ValidationError ("Unsafe package path: ...") when
// `relative` breaks one. Looks at no file, for names that never become paths here.
void check_package_path(const std::string& relative);
// The same rules as a test, without building anything per call.
bool is_package_path(std::string_view relative);

// True when no level of `folder` (made absolute), from the folder itself up to the filesystem
// root, is a link or a level the system cannot read: what `safe` tests of those levels for
// every path below the folder, asked once.
bool no_link_above(const fs::path& folder);

}  // namespace gr
