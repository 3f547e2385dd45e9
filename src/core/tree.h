// Walking a folder tree, making paths absolute, asking what a name is, and small file helpers,
// with every failure reported as a PlatformError.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

#include "core/cancel.h"
#include "platform/files.h"

namespace gr {

namespace fs = std::filesystem;

// Calls `visit` for every entry below `root` (linked folders are not entered) with the entry's
// package path ("/" separators) and the entry itself. The order is the listing's order.
void walk(const fs::path& root, const std::function<void(const std::string& package_path,
                                                         const fs::directory_entry& entry)>& visit);

// A listing of `root` names every entry as `root`, a separator and the entry's path below it:
// the length of that beginning in the path's native form.
std::size_t listing_prefix(const fs::path& root);
// The package path of an entry of such a listing. Where the native form is UTF-8 with "/"
// separators it is that text itself, so nothing is built per entry but the string.
std::string package_path_below(const fs::path& entry, std::size_t prefix);

// ---- Making paths absolute ---------------------------------------------------------------
// Three forms, from the plainest. None needs the path to exist.

// A path the user chose, made absolute against the current folder and lexically normal: no
// "." or ".." components and no trailing separator, links not resolved. The empty path is the
// current folder.
fs::path absolute_path(const fs::path& path);

// A folder the player named, or one derived from the player's environment (home, XDG folders):
// absolute_path, then with every link above it resolved once, so that a linked home folder or
// "/home" works. The folder's own last component stays as given: a folder that is itself a link
// is still refused by `safe`, and so is any link below it (in a kit, a cache entry, a release or
// a work folder). Links that appear above it later are refused as well.
fs::path resolve_above(const fs::path& path);

// absolute_path with every link resolved, the last component's included, for comparing two
// places or naming where a path really leads. A missing tail, a dangling link included, stays
// as written. Throws PlatformError, led by `failure`, when a level cannot be resolved (a loop,
// no permission).
fs::path resolved_path(const fs::path& path, const char* failure = "Cannot resolve path");

// The path without a trailing separator ("a/b/" is "a/b"); a root keeps its own.
fs::path without_trailing_separator(fs::path path);

// ---- Is something there? -----------------------------------------------------------------
// Two rules for links, said by the name's ending:
//   "_itself"   asks about the name itself. A link is an entry of its own, dangling or not, and
//               is never followed. For names the program takes, keeps or refuses: an existing
//               name is never replaced, and a link is never one of the program's own files.
//   "_followed" follows links to what they name; a dangling link is absent. For places the
//               player chose or the system set up: a library on a linked drive, a disc image
//               behind a link.
// Two rules for failures: where the system cannot tell (no permission, a loop of links), the
// functions without a further ending throw PlatformError led by `failure`; those ending in
// "_or_false" answer false, for probes that pass over whatever they cannot read. A name that
// is missing, or whose parent is missing or no folder, is simply absent.

bool exists_itself(const fs::path& path, const char* failure = "Cannot read");
bool exists_followed(const fs::path& path, const char* failure = "Cannot read");
bool exists_followed_or_false(const fs::path& path) noexcept;

// A regular file; anything else, a folder or a link to a file included (for "_itself"), is not.
bool is_file_itself_or_false(const fs::path& path) noexcept;
bool is_file_followed_or_false(const fs::path& path) noexcept;

// Creates the folder and any missing parents; an existing folder is fine.
void create_folders(const fs::path& folder);

// True when `inner` equals `outer` or lies below it, compared component by component: byte
// for byte, or as the system compares names (case-folded where names ignore letter case).
bool lies_within_exact_case(const fs::path& inner, const fs::path& outer);
bool lies_within_system_case(const fs::path& inner, const fs::path& outer);

// True when a listed entry is a regular file itself (a link to a file is not): the rule of
// is_file_itself_or_false, from what the listing already knows. Throws PlatformError where the
// system cannot tell.
bool is_file_itself(const fs::directory_entry& entry);

// The chunk in which copy_content copies.
inline constexpr std::size_t kCopyChunk = 1 << 20;

// Copies the rest of `input` into `output` in chunks of 1 MiB, testing `cancel` (when given)
// before each chunk is written. `buffer`, when given, holds at least one chunk.
void copy_content(platform::File& input, platform::File& output, const CancelFlag* cancel,
                  char* buffer = nullptr);

// Gives `to` the permission bits of `from`.
void copy_permissions(const fs::path& from, const fs::path& to);

// Copies the bytes and permission bits of `from` to `to`, replacing a file of that name;
// the containing folder must exist. No time stamps or other attributes.
void copy_file_over(const fs::path& from, const fs::path& to, const CancelFlag* cancel = nullptr);

}  // namespace gr
