#include "core/tree.h"

#include "core/failures.h"

namespace gr {

void walk(const fs::path& root,
          const std::function<void(const std::string& package_path,
                                   const fs::directory_entry& entry)>& visit) {
  std::error_code ec;
  fs::recursive_directory_iterator it(root, ec), end;
  if (ec) throw_platform("Cannot list folder", root, ec);
  for (; it != end; it.increment(ec)) {
    if (ec) throw_platform("Cannot list folder", root, ec);
    const fs::path relative = it->path().lexically_relative(root);
    const std::u8string package_path = relative.generic_u8string();
    visit(std::string(package_path.begin(), package_path.end()), *it);
  }
  if (ec) throw_platform("Cannot list folder", root, ec);
}

bool present(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  if (ec && status.type() != fs::file_type::not_found) throw_platform("Cannot read", path, ec);
  return fs::exists(status);
}

bool is_plain_file(const fs::directory_entry& entry) {
  std::error_code ec;
  const fs::file_status status = entry.symlink_status(ec);
  if (ec) throw_platform("Cannot read file", entry.path(), ec);
  return fs::is_regular_file(status);
}

}  // namespace gr
