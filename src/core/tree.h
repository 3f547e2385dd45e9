// Walking a folder tree, and small file helpers, with every failure reported as a PlatformError.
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

// True when something (a link included) has this name; a link is not followed. Throws
// PlatformError, led by `failure`, when the system cannot tell.
bool present(const fs::path& path, const char* failure = "Cannot read");

// Creates the folder and any missing parents; an existing folder is fine.
void create_folders(const fs::path& folder);

// True when `inner` equals `outer` or lies below it, compared component by component: byte
// for byte, or as the system compares names (case-folded where names ignore letter case).
bool lies_within_exact_case(const fs::path& inner, const fs::path& outer);
bool lies_within_system_case(const fs::path& inner, const fs::path& outer);

// True when the entry is a regular file itself (a link to a file is not).
bool is_plain_file(const fs::directory_entry& entry);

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
