// The build kit: its manifest and its validation.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/cancel.h"
#include "core/json.h"
#include "core/package_paths.h"

namespace gr {

namespace fs = std::filesystem;

inline constexpr int SCHEMA = 1;
inline constexpr const char* PLATFORM = "windows-x64";

// The manifest as read from kit.json.
using KitManifest = Json;

// Where the conversion's tools come from: the kit alone, or the kit plus the applications and
// packages that an online kit's acquisition installs.
enum class DependencyMode { bundled, winget_pip, linux_proton };

// The manifest's "dependency_mode"; any value but the two online modes' names is a
// ValidationError ("Unsupported dependency installation mode"), a missing member `bundled`.
DependencyMode dependency_mode(const KitManifest& manifest);

inline bool is_online(DependencyMode mode) {
  return mode != DependencyMode::bundled;
}

// The folders of version-control tools (.git, .hg, .svn), which a kit maker may keep in the
// kit folder: they are neither kit files nor strays.
bool is_version_control_folder(const std::string& name);

// The package paths of every regular file below `folder`, at any depth, hidden ones included,
// leaving out version-control folders. A link or a special file fails.
std::set<std::string> kit_files(const fs::path& folder);

// A validated kit.
struct CheckedKit {
  fs::path folder;  // resolved: absolute, links followed
  // The manifest as read, but for its file list, which is read row by row into `files` and
  // comes back empty: a kit of many files never stands whole as a tree of values.
  KitManifest manifest;
  std::vector<FileRecord> files;  // the manifest's file list, in its order
};

// Validates a kit folder completely. `cancel` is tested only while the listed files are
// verified.
CheckedKit kit(const fs::path& folder, const CancelFlag* cancel = nullptr);

}  // namespace gr
