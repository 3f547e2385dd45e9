// TEMPORARY: stand-ins for resolve and kit until their real implementations are merged.
// This file is deleted before the branch is finished.
#include <fstream>
#include <set>

#include "core/bundled_kit.h"
#include "core/failures.h"
#include "core/files.h"
#include "core/kit.h"

namespace gr {

fs::path resolve(const std::optional<fs::path>& explicit_kit, const fs::path& application_folder,
                 const std::optional<fs::path>&, const CancelFlag&, const StatusSink&) {
  if (explicit_kit) return *explicit_kit;
  return application_folder / "kit";
}

std::pair<fs::path, KitManifest> kit(const fs::path& folder, const CancelFlag*) {
  const fs::path root = fs::canonical(folder);
  std::ifstream in(root / "kit.json");
  if (!in) throw PlatformError("Cannot read file: " + (root / "kit.json").string(), {});
  KitManifest manifest = Json::parse(in);
  std::set<std::string> listed{"kit.json"};
  for (const auto& row : manifest.at("files")) {
    const std::string path = row.at("path");
    if (sha(root / path) != row.at("sha256").get<std::string>())
      throw ValidationError("File checksum mismatch: " + path);
    listed.insert(path);
  }
  std::set<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file()) found.insert(entry.path().lexically_relative(root).string());
  if (found != listed) throw ValidationError("Unlisted files in build kit");
  return {root, manifest};
}

}  // namespace gr
