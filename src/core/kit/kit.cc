#include "core/kit/kit.h"

#include <array>
#include <atomic>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "base/failures.h"
#include "base/text.h"
#include "core/documents.h"
#include "core/file_names.h"
#include "core/json_access.h"
#include "core/package_paths.h"
#include "core/tree.h"
#include "core/verify.h"
#include "platform/files.h"

namespace gr {

namespace {

// The dependency files that an online Windows kit must carry at its root.
constexpr std::array<const char*, 4> kOnlineSpecifications = {
    "dependencies.json", "requirements-blender.txt", "requirements-conversion.txt",
    "requirements-soulstruct.txt"};

// The part of the last component from its last dot, lower-cased; empty when that dot is the
// component's first or last character, or there is none.
std::string suffix(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return "";
  return lower_case(name.substr(dot));
}

bool is_excluded(const std::string& path, const std::string& role) {
  const std::string ext = suffix(path);
  if (ext == ".iso" || ext == ".gcm" || ext == ".rvz" || ext == ".dusk" || ext == ".xcf")
    return true;
  if (ext == ".blend") return !(role == "licensed-tool-data" && path.starts_with("tools/blender/"));
  if (ext == ".ttf" || ext == ".otf" || ext == ".woff" || ext == ".woff2")
    return role != "licensed-runtime-font";
  return false;
}

// The entry's own type (a link is not followed), taken from the listing where the file system
// reports it there, so that most entries cost no further call.
fs::file_type own_type(const fs::directory_entry& entry) {
  if (entry.is_symlink()) return fs::file_type::symlink;
  if (entry.is_directory()) return fs::file_type::directory;
  if (entry.is_regular_file()) return fs::file_type::regular;
  return entry.symlink_status().type();
}

}  // namespace

bool is_version_control_folder(const std::string& name) {
  return name == ".git" || name == ".hg" || name == ".svn";
}

namespace {

// Thrown by a listing that its caller no longer waits for.
struct ListingStopped {};

// kit_files, ended between entries once `stop` is set.
std::set<std::string> list_kit_files(const fs::path& folder, const std::atomic<bool>* stop) {
  std::set<std::string> found;
  const std::size_t prefix = listing_prefix(folder);
  try {
    for (auto it = fs::recursive_directory_iterator(folder);
         it != fs::recursive_directory_iterator(); ++it) {
      if (stop && stop->load(std::memory_order_relaxed)) throw ListingStopped{};
      const std::string relative = package_path_below(it->path(), prefix);
      const fs::file_type type = own_type(*it);
      // A kit kept under version control: the tool's own records are not part of the kit.
      if (type == fs::file_type::directory &&
          is_version_control_folder(utf8_text(it->path().filename()))) {
        it.disable_recursion_pending();
        continue;
      }
      // `safe` refuses a link, or a junction, with its own message. A regular file is neither.
      if (type == fs::file_type::symlink ||
          (type != fs::file_type::regular && platform::is_link(it->path())))
        safe(folder, relative);
      if (type == fs::file_type::regular)
        found.insert(relative);
      else if (type != fs::file_type::directory)
        throw ValidationError("Special files are not supported in a build kit: " +
                              utf8_text(it->path()));
    }
  } catch (const fs::filesystem_error& e) {
    throw PlatformError(e);
  }
  return found;
}

// Sets a flag when it goes out of scope.
class SetOnExit {
 public:
  explicit SetOnExit(std::atomic<bool>& flag) : flag_(flag) {}
  ~SetOnExit() { flag_ = true; }
  SetOnExit(const SetOnExit&) = delete;
  SetOnExit& operator=(const SetOnExit&) = delete;

 private:
  std::atomic<bool>& flag_;
};

}  // namespace

std::set<std::string> kit_files(const fs::path& folder) {
  return list_kit_files(folder, nullptr);
}

DependencyMode dependency_mode(const KitManifest& manifest) {
  const Json mode = manifest.value("dependency_mode", Json());
  if (mode.is_null()) return DependencyMode::bundled;
  if (mode == "winget-pip") return DependencyMode::winget_pip;
  if (mode == "linux-proton") return DependencyMode::linux_proton;
  throw ValidationError("Unsupported dependency installation mode");
}

CheckedKit kit(const fs::path& folder, const CancelFlag* cancel) {
  // A missing folder resolves as written; the read of its manifest reports it.
  const fs::path resolved = resolved_path(folder, "Cannot resolve folder");
  // The folder is listed on a second thread while the manifest is read and the listed files
  // are verified. Its result, or its failure, counts only where the listing stands among the
  // checks below; when an earlier check fails, the listing is stopped (a folder that is no kit
  // may hold a great many files) and dropped.
  std::atomic<bool> listing_unwanted = false;
  const auto list = [&resolved, &listing_unwanted] {
    return list_kit_files(resolved, &listing_unwanted);
  };
  std::future<std::set<std::string>> listing;
  try {
    listing = std::async(std::launch::async, list);
  } catch (const std::system_error&) {
    listing = std::async(std::launch::deferred, list);  // no thread to spare: listed in its turn
  }
  const SetOnExit stop_listing(listing_unwanted);  // before the listing is waited for
  const fs::path manifest_file = resolved / KIT_MANIFEST;
  const std::string owner = utf8_text(manifest_file);
  const std::string list_owner = "\"files\" in " + owner;
  // The rows are read as the manifest is parsed. Material that a kit must not carry is noted
  // at its first row and refused once every other check has passed.
  ListedRows rows;
  std::optional<std::string> refused_material;
  KitManifest manifest =
      read_listing(manifest_file, "files",
                   ListReader{[&](std::uint64_t bytes) {
                                rows.start(bytes);
                                refused_material.reset();
                              },
                              [&](Json&& row) {
                                rows.add(row, list_owner);
                                if (refused_material || rows.malformed) return;
                                const std::string& path = rows.rows.back().path;
                                const auto role = row.find("role");
                                if (is_excluded(path, role != row.end() && role->is_string()
                                                          ? role->get_ref<const std::string&>()
                                                          : std::string()))
                                  refused_material = "Excluded material in build kit: " + path;
                                else if (case_fold(path).find("ravenna") != std::string::npos)
                                  refused_material = "Ravenna font data must not be packaged";
                              }});
  if (!manifest.is_object()) throw GenericFailure("Expected a JSON object: " + owner);

  if (manifest.value("schema", Json()) != SCHEMA || manifest.value("platform", Json()) != PLATFORM)
    throw ValidationError("Unsupported build kit for this platform");
  if (manifest.value("mode", Json()) != "source-reconstruction" ||
      manifest.value("complete_pipeline", Json()) != true)
    throw ValidationError("This build kit does not contain a complete game conversion pipeline");
  const DependencyMode mode = dependency_mode(manifest);

  json_array(member(manifest, "files", owner), "The file list", list_owner);
  std::vector<FileRecord> files = verify_rows(resolved, std::move(rows), cancel);

  // Exact texts: an unlisted file, or a listed name whose letter case differs from the name on
  // disk, fails here even where the file system ignores case.
  const std::set<std::string> found = listing.get();
  ListedPaths listed(files, KIT_MANIFEST);
  bool only_listed = true;
  for (const std::string& path : found) only_listed = listed.mark(path) && only_listed;
  if (!only_listed || !listed.all_marked()) throw ValidationError("Unlisted files in build kit");

  if (mode == DependencyMode::winget_pip) {
    for (const char* name : kOnlineSpecifications)
      if (!found.contains(name))
        throw ValidationError("Online dependency specifications are missing");
  }

  if (refused_material) throw ValidationError(*refused_material);
  return {resolved, std::move(manifest), std::move(files)};
}

}  // namespace gr
