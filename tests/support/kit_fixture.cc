/*
 * Writes a kit's files and derives its manifest from what then lies on disk. The order matters:
 * the rows come from an inventory of the folder, so files must be written before it, and kit.json
 * comes last.
 */
#include "support/kit_fixture.h"

#include "base/text.h"
#include "core/inventory.h"
#include "core/package_paths.h"
#include "support/temp_dir.h"

namespace gr::test {

Json base_manifest() {
  Json manifest = Json::object();
  manifest["schema"] = 1;
  manifest["platform"] = "windows-x64";
  manifest["mode"] = "source-reconstruction";
  manifest["complete_pipeline"] = true;
  manifest["source_files"] = Json::array();
  manifest["steps"] = Json::array();
  manifest["payload"] = "payload";
  manifest["version"] = "test";
  return manifest;
}

Json make_kit(const std::filesystem::path& folder, const KitFiles& files, const Json& overrides,
              const std::map<std::string, std::string>& roles) {
  std::filesystem::create_directories(folder);
  for (const auto& [path, content] : files) write_file(folder / utf8_path(path), content);
  Json rows = Json::array();
  for (const FileRecord& record : inventory(folder)) {
    // A kit.json from an earlier call may be here; it cannot list its own digest.
    if (record.path == "kit.json") continue;
    Json row = to_json(record);
    // A role for a path that is not in the folder has no effect.
    if (auto role = roles.find(record.path); role != roles.end()) row["role"] = role->second;
    rows.push_back(row);
  }
  Json manifest = base_manifest();
  manifest["files"] = rows;
  // Applied last, so an override can replace even the "files" rows, for instance to list a wrong
  // digest.
  for (const auto& [key, value] : overrides.items()) manifest[key] = value;
  return manifest;
}

void write_manifest(const std::filesystem::path& folder, const Json& manifest) {
  write_file(folder / "kit.json", manifest.dump(2) + "\n");
}

Json write_kit(const std::filesystem::path& folder, const KitFiles& files, const Json& overrides,
               const std::map<std::string, std::string>& roles) {
  Json manifest = make_kit(folder, files, overrides, roles);
  write_manifest(folder, manifest);
  return manifest;
}

}  // namespace gr::test
