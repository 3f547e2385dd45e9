#include <algorithm>
#include <iostream>
#include <map>

#include "base/failures.h"
#include "base/text.h"
#include "commands.h"
#include "core/documents.h"
#include "core/file_names.h"
#include "core/inventory.h"
#include "core/kit/kit.h"
#include "core/package_paths.h"
#include "core/verify.h"

namespace gr::kit_tool {

int manifest(const std::vector<std::string>& operands) {
  const fs::path folder = utf8_path(operands[0]);
  const fs::path manifest_path = folder / KIT_MANIFEST;
  Json document = read_object(manifest_path);

  // Members a kit maker added to a row (a file's role) stay with the file while it exists.
  std::map<std::string, Json> previous;
  if (const auto files = document.find("files"); files != document.end() && files->is_array())
    for (const Json& row : *files)
      if (row.is_object() && row.contains("path") && row["path"].is_string())
        previous.emplace(row["path"].get<std::string>(), row);

  // The kit's files in inventory order, without the folders of version-control tools.
  std::vector<std::string> paths;
  for (const std::string& path : kit_files(folder))
    if (path != KIT_MANIFEST) paths.push_back(path);
  std::sort(paths.begin(), paths.end(), inventory_less);

  Json rows = Json::array();
  for (const std::string& path : paths) {
    const fs::path file = safe(folder, path);
    Json row = to_json(FileRecord{path, fs::file_size(file), sha(file)});
    if (const auto old = previous.find(path); old != previous.end())
      for (auto it = old->second.begin(); it != old->second.end(); ++it)
        if (!row.contains(it.key())) row[it.key()] = it.value();
    rows.push_back(std::move(row));
  }
  const std::size_t count = rows.size();
  // Assigning keeps the member's place; a manifest without one gets it last.
  document["files"] = std::move(rows);
  atomic(manifest_path, document);

  std::cout << "Listed " << count << (count == 1 ? " file" : " files") << " in "
            << utf8_text(manifest_path) << ".\n";
  check_installable(folder);
  std::cout << "The kit is valid and its steps can start.\n";
  return DONE;
}

}  // namespace gr::kit_tool
