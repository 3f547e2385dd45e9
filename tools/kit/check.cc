#include <algorithm>
#include <functional>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "base/failures.h"
#include "base/text.h"
#include "commands.h"
#include "core/acquire/overlay.h"
#include "core/documents.h"
#include "core/install/conversion.h"
#include "core/json_access.h"
#include "core/kit/kit.h"
#include "core/package_paths.h"

namespace gr::kit_tool {

namespace {

constexpr const char* MANIFEST = "kit.json";
constexpr const char* DEPENDENCIES = "dependencies.json";

// Collects every problem instead of stopping at the first, so one run shows the kit maker
// all that would stop an installation.
class Problems {
 public:
  // Runs `test`; a failure it raises becomes one problem.
  void expect(const std::function<void()>& test) {
    try {
      test();
    } catch (const std::exception& e) {
      list_.emplace_back(e.what());
    }
  }
  void add(std::string text) { list_.push_back(std::move(text)); }
  const std::vector<std::string>& list() const { return list_; }

 private:
  std::vector<std::string> list_;
};

std::string in_quotes(const std::string& text) {
  return "\"" + text + "\"";
}

// The paths on disk that the manifest does not list, for the kit maker to find them.
std::vector<std::string> strays(const fs::path& folder) {
  std::set<std::string> listed{MANIFEST};
  const Json manifest = read(folder / MANIFEST);
  for (const FileRecord& row : file_records(manifest.at("files"), "\"files\" in kit.json"))
    listed.insert(row.path);
  std::vector<std::string> found;
  for (const std::string& path : kit_files(folder))
    if (!listed.contains(path)) found.push_back(path);
  return found;
}

// The setup's own validation, with the stray files named after its message.
std::pair<fs::path, KitManifest> validated(const fs::path& folder) {
  try {
    return kit(folder);
  } catch (const ValidationError& e) {
    const std::string message = e.what();
    if (message != "Unlisted files in build kit") throw;
    std::string text = message;
    try {
      for (const std::string& path : strays(folder)) text += "\n  not listed: " + path;
    } catch (const std::exception&) {
      // The names are a help; the setup's message stands without them.
    }
    throw ValidationError(text);
  }
}

// Placeholders are checked by expanding with stand-in roots: only the names matter.
const Roots STAND_IN_ROOTS{
    {"kit", "kit"}, {"workspace", "workspace"}, {"disc", "disc"}, {"dsr", "dsr"}};

std::string known_tools() {
  std::string text;
  for (const OverlayTool& tool : OVERLAY_TOOLS)
    text += (text.empty() ? "" : ", ") + std::string(tool.path);
  return text;
}

void check_steps(const fs::path& root, const KitManifest& manifest, bool online,
                 Problems& problems) {
  const Json* steps = nullptr;
  problems.expect([&] { steps = &list_member(manifest, "steps", MANIFEST); });
  if (!steps) return;
  std::set<std::string> listed;
  for (const FileRecord& row : file_records(manifest.at("files"), "\"files\" in kit.json"))
    listed.insert(row.path);
  // Stand-ins for the folders the run uses: nothing is created, only the names are checked.
  const fs::path logs = root / ".check" / "setup-logs";
  const fs::path work = root / ".check" / "work";

  for (std::size_t i = 0; i < steps->size(); ++i) {
    const Json& step = (*steps)[i];
    std::string owner = "step " + std::to_string(i + 1) + " in " + MANIFEST;
    if (!step.is_object()) {
      problems.add("Expected a JSON object: " + owner);
      continue;
    }
    std::string id;
    problems.expect([&] { id = text_member(step, "id", owner); });
    if (!id.empty())
      owner = "step " + std::to_string(i + 1) + " (" + in_quotes(id) + ") in " + MANIFEST;
    if (step.contains("id") && step["id"].is_string())
      problems.expect([&] {
        try {
          safe(logs, id + ".log");
        } catch (const ValidationError& e) {
          throw ValidationError("The step id cannot name its log file " + in_quotes(id + ".log") +
                                " (" + e.what() + "): " + owner);
        }
      });
    problems.expect([&] { text_member(step, "label", owner); });
    problems.expect([&] {
      if (const Json* phase = optional_member(step, "phase"))
        json_text(*phase, "Member \"phase\"", owner);
    });

    problems.expect([&] {
      const std::string executable = text_member(step, "executable", owner);
      safe(root, executable);
      if (listed.contains(executable)) return;
      if (!online)
        throw ValidationError("The executable " + in_quotes(executable) +
                              " is not listed in \"files\": " + owner);
      if (!overlay_provides(executable))
        throw ValidationError("The executable " + in_quotes(executable) +
                              " is neither listed in \"files\" nor among the paths that the "
                              "tool acquisition provides (" +
                              known_tools() + "): " + owner);
    });

    problems.expect([&] {
      for (const std::string& arg : text_list_member(step, "args", owner)) {
        try {
          expand(arg, STAND_IN_ROOTS);
        } catch (const ValidationError&) {
          throw ValidationError("Unknown build-kit variable in \"args\": " + arg + ": " + owner);
        }
      }
    });
    problems.expect([&] {
      for (const std::string& output : text_list_member(step, "outputs", owner)) {
        // Outputs are package paths in the work folder, never expanded: a placeholder there
        // names a file that no tool writes.
        if (output.find_first_of("{}") != std::string::npos)
          throw ValidationError("An entry of \"outputs\" holds a placeholder, but outputs are " +
                                std::string("paths relative to the work folder: ") + output + ": " +
                                owner);
        safe(work, output);
      }
    });
  }
}

void check_members(const fs::path& root, const KitManifest& manifest, Problems& problems) {
  problems.expect([&] {
    const Json& entries = list_member(manifest, "source_files", MANIFEST);
    const fs::path game = root / ".check" / "dsr";
    for (const Json& entry : entries)
      safe(game, json_text(entry, "Every entry of \"source_files\"", MANIFEST));
  });
  for (const char* name : {"minimum_working_bytes", "minimum_install_bytes"})
    problems.expect([&] {
      if (const Json* value = optional_member(manifest, name))
        json_whole_number(*value, std::string("Member \"") + name + "\"", MANIFEST);
    });
  problems.expect([&] {
    const Json* environment = optional_member(manifest, "environment");
    if (!environment) return;
    if (!environment->is_object())
      throw GenericFailure("Member \"environment\" must be a JSON object: kit.json");
    for (const auto& item : environment->items()) {
      const std::string owner =
          "variable " + in_quotes(item.key()) + " of \"environment\" in kit.json";
      const std::string value = json_text(item.value(), "The value", owner);
      try {
        expand(value, STAND_IN_ROOTS);
      } catch (const ValidationError&) {
        throw ValidationError("Unknown build-kit variable: " + value + ": " + owner);
      }
    }
  });
  problems.expect(
      [&] { safe(root / ".check" / "work", text_member(manifest, "payload", MANIFEST)); });
  problems.expect([&] { member(manifest, "version", MANIFEST); });
}

// What the acquisition reads from an online kit before it starts any tool.
void check_online(const fs::path& root, Problems& problems) {
  for (const char* name :
       {"requirements-blender.txt", "requirements-conversion.txt", "requirements-soulstruct.txt"})
    problems.expect([&] { read_bytes(root / name); });

  Json spec;
  problems.expect([&] { spec = read_object(root / DEPENDENCIES); });
  if (!spec.is_object()) return;
  problems.expect([&] {
    if (member(spec, "schema", DEPENDENCIES) != SCHEMA)
      throw ValidationError("Member \"schema\" must be 1: dependencies.json");
  });
  problems.expect([&] {
    const Json& winget = member(spec, "winget", DEPENDENCIES);
    for (const char* name : {"python", "blender", "ffmpeg", "cpp"}) {
      const std::string owner =
          std::string("package \"") + name + "\" of \"winget\" in " + DEPENDENCIES;
      const Json& package = member(winget, name, "\"winget\" in dependencies.json");
      text_member(package, "id", owner);
      text_member(package, "version", owner);
      for (const char* optional : {"scope", "override"})
        if (const Json* value = optional_member(package, optional))
          json_text(*value, std::string("Member \"") + optional + "\"", owner);
    }
  });
  const auto digest = [](const Json& object, const char* name, const std::string& owner) {
    const std::string text = text_member(object, name, owner);
    if (text.size() != 64 || !std::all_of(text.begin(), text.end(), [](char c) {
          return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        }))
      throw ValidationError(std::string("Member \"") + name +
                            "\" must be 64 lowercase hexadecimal digits: " + owner);
  };
  problems.expect([&] { digest(spec, "browser_exe_sha256", DEPENDENCIES); });
  problems.expect([&] {
    const std::string owner = std::string("\"soulstruct\" in ") + DEPENDENCIES;
    const Json& soulstruct = member(spec, "soulstruct", DEPENDENCIES);
    text_member(soulstruct, "url", owner);
    digest(soulstruct, "sha256", owner);
    text_member(soulstruct, "prefix", owner);
    const Json& wheels = list_member(soulstruct, "wheels", owner);
    for (std::size_t i = 0; i < wheels.size(); ++i) {
      const std::string wheel_owner = row_owner(i, "\"wheels\" of " + owner);
      text_member(wheels[i], "wheel", wheel_owner);
      digest(wheels[i], "sha256", wheel_owner);
    }
    const std::string donor_owner = "\"native_donor\" of " + owner;
    const Json& donor = member(soulstruct, "native_donor", owner);
    for (const char* name : {"url", "wheel", "member"}) text_member(donor, name, donor_owner);
    for (const char* name : {"sha256", "member_sha256"}) digest(donor, name, donor_owner);
  });
}

}  // namespace

fs::path check_installable(const fs::path& folder) {
  const auto [root, manifest] = validated(folder);
  const bool online = is_online(dependency_mode(manifest));

  Problems problems;
  check_members(root, manifest, problems);
  check_steps(root, manifest, online, problems);
  if (online) check_online(root, problems);
  if (problems.list().empty()) return root;

  std::string text = "The kit cannot be installed:";
  for (const std::string& problem : problems.list()) text += "\n  " + problem;
  throw ValidationError(text);
}

int check(const std::vector<std::string>& operands) {
  const fs::path root = check_installable(utf8_path(operands[0]));
  std::cout << "The kit is valid and its steps can start: " << utf8_text(root) << "\n";
  return DONE;
}

}  // namespace gr::kit_tool
