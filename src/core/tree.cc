#include "core/tree.h"

#include <memory>
#include <type_traits>
#include <vector>

#include "base/failures.h"
#include "base/text.h"
#include "platform/disk.h"
#include "platform/files.h"
#include "platform/system_error.h"

namespace gr {

std::size_t listing_prefix(const fs::path& root) {
  return (root / "").native().size();
}

namespace {

// Where the system's own names are UTF-8 with '/' between levels, the name is the package path
// as it stands; elsewhere it is converted. A template, so that only one branch is compiled.
template <typename Native>
std::string package_path_of(const Native& below) {
  if constexpr (std::is_same_v<typename Native::value_type, char> &&
                fs::path::preferred_separator == '/') {
    return below;
  } else {
    const std::u8string path = fs::path(below).generic_u8string();
    return std::string(path.begin(), path.end());
  }
}

}  // namespace

std::string package_path_below(const fs::path& entry, std::size_t prefix) {
  return package_path_of(entry.native().substr(prefix));
}

void walk(const fs::path& root,
          const std::function<void(const std::string& package_path,
                                   const fs::directory_entry& entry)>& visit) {
  std::error_code ec;
  fs::recursive_directory_iterator it(root, ec), end;
  if (ec) throw_platform("Cannot list folder", root, ec);
  const std::size_t prefix = listing_prefix(root);
  for (; it != end; it.increment(ec)) {
    if (ec) throw_platform("Cannot list folder", root, ec);
    visit(package_path_below(it->path(), prefix), *it);
  }
  if (ec) throw_platform("Cannot list folder", root, ec);
}

fs::path absolute_path(const fs::path& path) {
  std::error_code ec;
  const fs::path result = path.empty() ? fs::current_path(ec) : fs::absolute(path, ec);
  if (ec) throw_platform("Cannot use folder", path.empty() ? fs::path(".") : path, ec);
  return without_trailing_separator(result.lexically_normal());
}

fs::path resolve_above(const fs::path& path) {
  const fs::path absolute = absolute_path(path);
  if (!absolute.has_relative_path()) return absolute;  // a root has nothing above it
  return resolved_path(absolute.parent_path()) / absolute.filename();
}

fs::path resolved_path(const fs::path& path, const char* failure) {
  const fs::path absolute = absolute_path(path);
  std::error_code ec;
  const fs::path result = fs::weakly_canonical(absolute, ec);
  if (ec) throw_platform(failure, absolute, ec);
  return without_trailing_separator(result);
}

fs::path without_trailing_separator(fs::path path) {
  if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
  return path;
}

namespace {

// What the system says of `path`: the standard library's status, made "not found" where the
// system's error means that nothing has the name. Any other failure is left in `ec`.
template <typename Query>
fs::file_status asked(const fs::path& path, std::error_code& ec, Query query) {
  fs::file_status status = query(path, ec);
  if (ec && (status.type() == fs::file_type::not_found || platform::is_missing_error(ec))) {
    status.type(fs::file_type::not_found);
    ec.clear();
  }
  return status;
}

fs::file_status own_status(const fs::path& path, std::error_code& ec) {
  return asked(path, ec,
               [](const fs::path& p, std::error_code& e) { return fs::symlink_status(p, e); });
}

fs::file_status followed_status(const fs::path& path, std::error_code& ec) {
  return asked(path, ec, [](const fs::path& p, std::error_code& e) { return fs::status(p, e); });
}

}  // namespace

bool exists_itself(const fs::path& path, const char* failure) {
  std::error_code ec;
  const fs::file_status status = own_status(path, ec);
  if (ec) throw_platform(failure, path, ec);
  return fs::exists(status);
}

bool exists_followed(const fs::path& path, const char* failure) {
  std::error_code ec;
  const fs::file_status status = followed_status(path, ec);
  if (ec) throw_platform(failure, path, ec);
  return fs::exists(status);
}

bool exists_followed_or_false(const fs::path& path) noexcept {
  std::error_code ec;
  const fs::file_status status = followed_status(path, ec);
  return !ec && fs::exists(status);
}

bool is_file_itself_or_false(const fs::path& path) noexcept {
  std::error_code ec;
  const fs::file_status status = own_status(path, ec);
  return !ec && fs::is_regular_file(status);
}

bool is_file_followed_or_false(const fs::path& path) noexcept {
  std::error_code ec;
  const fs::file_status status = followed_status(path, ec);
  return !ec && fs::is_regular_file(status);
}

void create_folders(const fs::path& folder) {
  // Each missing level is made through the disk, from the outermost one.
  std::vector<fs::path> missing;
  std::error_code ec;
  for (fs::path level = folder; !level.empty(); level = level.parent_path()) {
    if (fs::is_directory(fs::status(level, ec))) break;
    missing.push_back(level);
    if (level == level.parent_path()) break;
  }
  for (auto level = missing.rbegin(); level != missing.rend(); ++level) {
    platform::disk().make_folder(*level, ec);
    if (ec) throw_platform("Cannot create folder", folder, ec);
  }
}

namespace {

template <typename Same>
bool lies_within(const fs::path& inner, const fs::path& outer, Same same) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty() && std::next(o) == outer.end()) break;  // a trailing separator
    if (i == inner.end() || !same(*i, *o)) return false;
  }
  return true;
}

// A path component as the system compares it: its UTF-8 text, case-folded where names ignore
// case. No wide text and no locale: a POSIX name is bytes and stays as it is.
std::string fold(const fs::path& component) {
  return platform::case_insensitive_paths() ? case_fold(utf8_text(component))
                                            : utf8_text(component);
}

}  // namespace

bool lies_within_exact_case(const fs::path& inner, const fs::path& outer) {
  return lies_within(inner, outer, [](const fs::path& a, const fs::path& b) { return a == b; });
}

bool lies_within_system_case(const fs::path& inner, const fs::path& outer) {
  return lies_within(inner, outer,
                     [](const fs::path& a, const fs::path& b) { return fold(a) == fold(b); });
}

bool is_file_itself(const fs::directory_entry& entry) {
  // The type that the listing gave, where it gives one (a link is listed as a link), so that
  // most entries cost no call; otherwise the entry's own status.
  std::error_code ec;
  const bool plain = !entry.is_symlink(ec) && !ec && entry.is_regular_file(ec);
  if (ec) throw_platform("Cannot read file", entry.path(), ec);
  return plain;
}

void copy_content(platform::File& input, platform::File& output, const CancelFlag* cancel,
                  char* buffer) {
  std::unique_ptr<char[]> own;
  if (!buffer) {
    own.reset(new char[kCopyChunk]);
    buffer = own.get();
  }
  for (;;) {
    const std::size_t n = input.read(buffer, kCopyChunk);
    if (n == 0) break;
    check_cancel(cancel);
    platform::disk().write(output, buffer, n);
  }
}

void copy_permissions(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  const fs::file_status status = fs::status(from, ec);
  if (ec) throw_platform("Cannot read file", from, ec);
  fs::permissions(to, status.permissions(), fs::perm_options::replace, ec);
  if (ec) throw_platform("Cannot set permissions", to, ec);
}

void copy_file_over(const fs::path& from, const fs::path& to, const CancelFlag* cancel) {
  platform::File input = platform::File::open_read(from);
  // Removed first: an earlier copy may be read-only, and mingw-w64's C++ library refuses to
  // copy over an existing file on Windows.
  std::error_code ec;
  platform::disk().remove(to, ec);
  if (ec) throw_platform("Cannot copy file", to, ec);
  platform::File output = platform::disk().create(to, true);
  copy_content(input, output, cancel);
  output.close();
  copy_permissions(from, to);
}

}  // namespace gr
