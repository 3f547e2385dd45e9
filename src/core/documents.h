// JSON documents and folder locks: how the setup keeps its state safe from crashes and from
// other setup or game processes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/json.h"
#include "platform/files.h"

namespace gr {

namespace fs = std::filesystem;

// The deepest nesting of objects and arrays that a document may have; `read` refuses deeper
// text and `atomic` deeper values. A value that is no container has depth 0.
constexpr std::size_t MAX_DEPTH = 512;

// The nesting depth of `value`, measured without recursion.
std::size_t nesting_depth(const Json& value);

// Reads a whole document as UTF-8 (a leading byte-order mark is skipped) and parses it.
// A missing or unreadable file is a PlatformError; text that is not UTF-8 or not JSON a
// ValidationError whose message is valid UTF-8.
Json read(const fs::path& file);

// Reads a document written as plain UTF-8: like `read`, but a byte-order mark makes the text
// unreadable (a ValidationError). For the few documents that other programs write this way.
Json read_plain(const fs::path& file);

// Reads a document that must be a JSON object; any other value is a GenericFailure.
Json read_object(const fs::path& file);

// Where `read_listing` hands a document's list.
struct ListReader {
  // A member of the list's name begins; a later member of that name replaces an earlier one,
  // as in the document `read` gives. `document_bytes` is the document's size, from which a
  // reader can tell how much room its rows will need.
  std::function<void(std::uint64_t document_bytes)> start;
  // One element of the list, in list order.
  std::function<void(Json&& element)> element;
};

// Reads a document as `read` does, except that the elements of the array that is the member
// `list` of the top-level object go to `reader` as they are parsed and are not kept: that
// array comes back empty. A file list of many rows never stands whole as a tree of values.
Json read_listing(const fs::path& file, std::string_view list, const ListReader& reader);

// The whole content of a file as bytes. A missing or unreadable file is a PlatformError.
std::string read_bytes(const fs::path& file);

// The document text form: two-space indentation, insertion order, ASCII only, one final
// line end; every line end is the platform's.
std::string document_text(const Json& value);

// The canonical JSON text of a value: members sorted by name, ", " and ": " as separators,
// everything outside printable ASCII escaped.
std::string canonical_text(const Json& value);

// JSON values compared as values: object members regardless of order.
bool same_json(const Json& a, const Json& b);

// Appends `text` as a quoted JSON string that is pure ASCII: quotation mark and backslash
// escaped, \b \t \n \f \r short, every other character outside space..tilde as lowercase
// \u escapes (surrogate pairs beyond U+FFFF), "/" unescaped. Text that is not valid UTF-8 is a
// ValidationError.
void append_json_string(std::string& out, const std::string& text);

// Replaces `file` with `value` in the document text form: written to a temporary file in the
// same folder, synced, and renamed over. Readers see the old or the new document, never a mix.
// A value nested deeper than MAX_DEPTH is a GenericFailure and writes nothing.
void atomic(const fs::path& file, const Json& value);

// How a file written through a temporary file takes its name.
enum class Placement {
  replace,    // over an existing file of that name
  create_new  // only where no entry of that name exists; a PlatformError otherwise
};

// Writes `file` so that it appears whole or not at all, the way `atomic` writes a document:
// `fill` writes the content into a new temporary file "<name>.<random>.tmp" in the same folder
// (created with its parents), which is synced and closed; `check`, when given, may then look
// at it, set its permissions or refuse it by throwing; then it takes the file's name. On any
// failure the temporary file is removed and `file` is untouched. After a success, temporary
// files of `file` that an interrupted earlier write left behind are removed too; every caller
// holds the lock of the folder, so no other writer of `file` can be under way.
void write_whole(const fs::path& file, const std::function<void(platform::File&)>& fill,
                 Placement placement,
                 const std::function<void(const fs::path& temporary)>& check = {});
// The same for a text or byte content.
void write_whole(const fs::path& file, std::string_view content, Placement placement);

// Whether `candidate` is a name that write_whole gives its temporary files of `name`: what a
// write killed before its rename leaves beside the file.
bool is_temporary_of(const std::string& candidate, const std::string& name);

// An exclusive, non-blocking lock on a lock file, held for the object's lifetime. A second
// holder, in this process or another, fails at once with
// "Another setup or game session is using this folder".
class Lock {
 public:
  explicit Lock(const fs::path& lock_file);
  ~Lock();
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

  // The lock file's open descriptor or handle, for a child that should keep the lock
  // (platform::GameStart::held_lock).
  std::intptr_t handle() const;

 private:
  struct Held;
  std::unique_ptr<Held> held_;
};

}  // namespace gr
