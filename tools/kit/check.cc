#include <algorithm>
#include <cstdint>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "base/failures.h"
#include "base/text.h"
#include "commands.h"
#include "core/acquire/assemble.h"
#include "core/acquire/download.h"
#include "core/acquire/overlay.h"
#include "core/acquire/sanitize.h"
#include "core/documents.h"
#include "core/file_names.h"
#include "core/install/armour_repair.h"
#include "core/install/conversion.h"
#include "core/inventory.h"
#include "core/json_access.h"
#include "core/kit/bundled_kit.h"
#include "core/kit/kit.h"
#include "core/kit/steps.h"
#include "core/package_paths.h"
#include "core/verify.h"

namespace gr::kit_tool {

namespace {

constexpr const char* DEPENDENCIES = "dependencies.json";

std::string in_quotes(const std::string& text) {
  return "\"" + text + "\"";
}

// The paths on disk that the manifest does not list, for the kit maker to find them.
std::vector<std::string> strays(const fs::path& folder) {
  std::set<std::string> listed{KIT_MANIFEST};
  const Json manifest = read(folder / KIT_MANIFEST);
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
    const fs::path root = kit(folder).folder;
    // The checks below read the whole manifest, its file list with each row's members included.
    return {root, read(root / KIT_MANIFEST)};
  } catch (const ValidationError& e) {
    const std::string message = e.what();
    // The setup's words for any empty file list; here the list is the kit's, and it is
    // empty because nobody has listed the files yet.
    if (message == "Empty payload inventory")
      throw ValidationError("kit.json lists no files: " + utf8_text(folder / KIT_MANIFEST) +
                            "\nRun \"gloamreach-kit manifest\" on the kit to list them.");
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

// The package paths that "files" lists.
std::set<std::string> listed_files(const KitManifest& manifest) {
  std::set<std::string> listed;
  for (const FileRecord& row : file_records(manifest.at("files"), "\"files\" in kit.json"))
    listed.insert(row.path);
  return listed;
}

// Runs `test` on a package path; a refusal of `safe` becomes a problem that says what the path
// is and where it sits.
void expect_package_path(Problems& problems, const std::string& what, const std::string& path,
                         const std::string& owner, const std::function<void()>& test) {
  problems.expect([&] {
    try {
      test();
    } catch (const ValidationError& e) {
      throw ValidationError(what + " " + in_quotes(path) + " is not a safe package path (" +
                            e.what() + "): " + owner);
    }
  });
}

// Whether the setup, running as this user, could start `file`. Windows has no run bit.
bool can_start(const fs::path& file) {
#ifdef _WIN32
  (void)file;
  return true;
#else
  return ::access(file.c_str(), X_OK) == 0;
#endif
}

// Whether the work-folder path `output` is, holds or lies in the folder `payload`.
bool produces(const std::string& output, const std::string& payload) {
  const auto below = [](const std::string& path, const std::string& folder) {
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
  };
  return output == payload || below(output, payload) || below(payload, output);
}

void check_steps(const fs::path& root, const KitManifest& manifest, bool online,
                 Problems& problems) {
  const std::vector<Step> steps = read_steps(manifest, &problems);
  const std::set<std::string> listed = listed_files(manifest);
  // Stand-ins for the folders the run uses: nothing is created, only the names are checked.
  const fs::path logs = root / ".check" / SETUP_LOGS;
  const fs::path work = root / ".check" / "work";
  // Each id names a log file and a record of outputs; on Windows file names ignore case.
  std::map<std::string, std::pair<std::size_t, std::string>> ids;  // folded id -> step, id
  std::vector<std::string> outputs_seen;

  for (const Step& step : steps) {
    const std::string& owner = step.owner;
    const std::string& id = step.id;
    if (step.has("id")) {
      problems.expect([&] {
        try {
          safe(logs, id + ".log");
        } catch (const ValidationError& e) {
          throw ValidationError("The step id cannot name its log file " + in_quotes(id + ".log") +
                                " (" + e.what() + "): " + owner);
        }
      });
      const auto [first, added] = ids.emplace(case_fold(id), std::make_pair(step.number, id));
      if (!added)
        problems.add("Step " + std::to_string(first->second.first) + " has the same id" +
                     (first->second.second == id ? "" : " (letter case aside)") + ": " + owner +
                     "\nEvery step needs an id of its own: the id names the step's log file and "
                     "its record of outputs, which a second step would overwrite.");
    }

    const std::string& executable = step.executable;
    if (step.has("executable")) {
      bool is_safe = false;
      expect_package_path(problems, "The executable", executable, owner, [&] {
        safe(root, executable);
        is_safe = true;
      });
      if (is_safe)
        problems.expect([&] {
          if (listed.contains(executable)) {
            if (!can_start(safe(root, executable)))
              throw ValidationError("The executable " + in_quotes(executable) +
                                    " has no execute permission, so the setup cannot start it: " +
                                    owner + "\nMake it executable (chmod +x), then bundle again.");
            return;
          }
          if (!online)
            throw ValidationError("The executable " + in_quotes(executable) +
                                  " is not listed in \"files\": " + owner);
          if (!overlay_provides(executable))
            throw ValidationError("The executable " + in_quotes(executable) +
                                  " is neither listed in \"files\" nor among the paths that the "
                                  "tool acquisition provides (" +
                                  known_tools() + "): " + owner);
        });
    }

    // Each argument on its own, so that one run names every unknown placeholder.
    for (const std::string& arg : step.args)
      problems.expect([&] {
        try {
          expand(arg, STAND_IN_ROOTS);
        } catch (const ValidationError&) {
          throw ValidationError("Unknown build-kit variable in \"args\": " + arg + ": " + owner);
        }
      });

    for (const std::string& output : step.outputs) {
      // Outputs are package paths in the work folder, never expanded: a placeholder there
      // names a file that no tool writes.
      if (output.find_first_of("{}") != std::string::npos) {
        problems.add(
            "An entry of \"outputs\" holds a placeholder, but outputs are paths "
            "relative to the work folder: " +
            output + ": " + owner);
        continue;
      }
      expect_package_path(problems, "The output", output, owner, [&] { safe(work, output); });
      outputs_seen.push_back(output);
    }
  }

  if (const Json* payload = optional_member(manifest, "payload"); payload && payload->is_string()) {
    const std::string folder = payload->get<std::string>();
    if (std::none_of(outputs_seen.begin(), outputs_seen.end(),
                     [&](const std::string& output) { return produces(output, folder); }))
      problems.add("No step lists the payload folder " + in_quotes(folder) +
                   " in its \"outputs\": kit.json\nThe setup publishes that folder after the last "
                   "step; list it in the \"outputs\" of the step that writes it.");
  }
}

void check_members(const fs::path& root, const KitManifest& manifest, Problems& problems) {
  problems.expect([&] {
    const fs::path game = root / ".check" / "dsr";
    for (const std::string& path : source_files(manifest)) safe(game, path);
  });
  for (const char* name : {"minimum_working_bytes", "minimum_install_bytes"})
    problems.expect([&] { minimum_bytes(manifest, name); });
  std::vector<std::pair<std::string, std::string>> variables;
  const Json* environment = optional_member(manifest, "environment");
  problems.expect(
      [&] { variables = kit_variables(environment ? *environment : Json(), &problems); });
  // Each variable on its own, so that one run names every unknown placeholder.
  for (const auto& [name, value] : variables)
    problems.expect([&] {
      try {
        expand(value, STAND_IN_ROOTS);
      } catch (const ValidationError&) {
        throw ValidationError("Unknown build-kit variable: " + value + ": " + variable_owner(name));
      }
    });
  problems.expect([&] {
    const std::string payload = payload_folder(manifest);
    try {
      safe(root / ".check" / "work", payload);
    } catch (const ValidationError& e) {
      throw ValidationError("The payload folder " + in_quotes(payload) +
                            " is not a safe package path (" + e.what() + "): kit.json");
    }
  });
  problems.expect([&] { member(manifest, "version", KIT_MANIFEST); });
}

// The armour recipe repair serves only the kits it knows by their kit.json digest; any other
// kit that carries the uncorrected recipes fails at its armour export.
void check_armour_recipes(const fs::path& root, const KitManifest& manifest, Problems& problems) {
  const std::string identity = sha(root / KIT_MANIFEST);
  if (std::find(SUPPORTED_KITS.begin(), SUPPORTED_KITS.end(), identity) != SUPPORTED_KITS.end())
    return;
  std::string found;
  std::string names;
  for (const FileRecord& row : file_records(manifest.at("files"), "\"files\" in kit.json"))
    for (const ArmourRecipe& recipe : RECIPES) {
      if (row.sha256 != recipe.original) continue;
      const std::string path = recipe.path;
      found += (found.empty() ? "" : ", ") + in_quotes(row.path);
      names += (names.empty() ? "" : " and ") + path.substr(path.rfind('/') + 1);
    }
  if (found.empty()) return;
  problems.add("The kit carries the uncorrected armour recipe files " + found +
               ": kit.json\nThe setup corrects them only in the kits it knows by the digest of "
               "their kit.json, and this kit.json is not one of them (any change to it gives a "
               "new digest), so the armour export would stop the installation. Put the corrected "
               "files in their place (" +
               names +
               " in support/armour-repair of the setup), then run "
               "\"gloamreach-kit manifest\".");
}

// The room a player's default kit cache folder may take: the Windows one for a user name of 20
// characters, C:\Users\<name>\AppData\Local\GR\kit, which also covers ~/.cache/Gloamreach/kit
// under /home for names of up to 20 characters.
constexpr std::uint64_t PLAYER_CACHE_FOLDER = 50;

// An embedded kit is unpacked below the player's kit cache folder, which limits its paths.
void check_path_length(const KitManifest& manifest, Problems& problems) {
  std::string longest;
  for (const std::string& name : archive_names(manifest))
    if (utf16_length(name) > utf16_length(longest)) longest = name;
  const std::uint64_t length = utf16_length(longest);
  if (bundled_kit::fits_cache(PLAYER_CACHE_FOLDER, length)) return;
  std::uint64_t limit = length;
  while (limit > 0 && !bundled_kit::fits_cache(PLAYER_CACHE_FOLDER, limit)) --limit;
  problems.add(
      "A kit path is too long for the kit cache on a player's PC (" + std::to_string(length) +
      " characters): " + longest +
      "\nThe setup unpacks the kit below the player's kit cache folder, and with a default "
      "folder such as C:\\Users\\<name>\\AppData\\Local\\GR\\kit it would stop with "
      "\"Setup cache path is too long\". Keep every path in the kit to " +
      std::to_string(limit) + " characters (UTF-16 code units) or fewer.");
}

// What the acquisition reads from an online kit before it starts any tool.
void check_online(const fs::path& root, const KitManifest& manifest, Problems& problems) {
  for (const char* name :
       {"requirements-blender.txt", "requirements-conversion.txt", "requirements-soulstruct.txt"})
    problems.expect([&] { read_bytes(root / name); });

  // The kit files that the add-on's assembly and sanitisation take in.
  const std::set<std::string> listed = listed_files(manifest);
  std::vector<std::string> needed{std::string(SUPPORT_FOLDER) + "/" + REPLACEMENT_SOURCE_FILE,
                                  std::string(SUPPORT_FOLDER) + "/" + ADDED_WHEEL};
  for (const auto& [file, wheel_member] : PORTABLE_TOOLS)
    needed.push_back(std::string(NATIVE_TOOLS_FOLDER) + "/" + file);
  for (const std::string& path : needed)
    if (!listed.contains(path))
      problems.add("The kit has no " + in_quotes(path) +
                   ", which the tool acquisition builds into the soulstruct add-on: kit.json");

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
  const auto address = [](const Json& object, const std::string& owner) {
    const std::string url = text_member(object, "url", owner);
    if (!is_https(url))
      throw ValidationError(
          "Member \"url\" must be an https:// address, as the setup downloads "
          "over HTTPS only: " +
          url + ": " + owner);
  };
  problems.expect([&] { digest(spec, "browser_exe_sha256", DEPENDENCIES); });

  // Every member on its own, so that one run names every problem of the record.
  const std::string owner = std::string("\"soulstruct\" in ") + DEPENDENCIES;
  const Json* soulstruct = nullptr;
  problems.expect([&] { soulstruct = &member(spec, "soulstruct", DEPENDENCIES); });
  if (!soulstruct) return;
  problems.expect([&] { address(*soulstruct, owner); });
  problems.expect([&] { digest(*soulstruct, "sha256", owner); });
  problems.expect([&] { text_member(*soulstruct, "prefix", owner); });
  problems.expect([&] {
    const Json& wheels = list_member(*soulstruct, "wheels", owner);
    for (std::size_t i = 0; i < wheels.size(); ++i) {
      const std::string wheel_owner = row_owner(i, "\"wheels\" of " + owner);
      problems.expect([&] { text_member(wheels[i], "wheel", wheel_owner); });
      problems.expect([&] { digest(wheels[i], "sha256", wheel_owner); });
    }
  });
  const std::string donor_owner = "\"native_donor\" of " + owner;
  const Json* donor = nullptr;
  problems.expect([&] { donor = &member(*soulstruct, "native_donor", owner); });
  if (!donor) return;
  problems.expect([&] { address(*donor, donor_owner); });
  for (const char* name : {"wheel", "member"})
    problems.expect([&] { text_member(*donor, name, donor_owner); });
  for (const char* name : {"sha256", "member_sha256"})
    problems.expect([&] { digest(*donor, name, donor_owner); });
}

}  // namespace

std::vector<std::string> archive_names(const KitManifest& manifest) {
  std::vector<std::string> names{KIT_MANIFEST};
  for (const FileRecord& row : file_records(manifest.at("files"), "\"files\" in kit.json"))
    names.push_back(row.path);
  std::sort(names.begin(), names.end(), inventory_less);
  return names;
}

fs::path check_installable(const fs::path& folder) {
  const auto [root, manifest] = validated(folder);
  const bool online = is_online(dependency_mode(manifest));

  Problems problems;
  check_members(root, manifest, problems);
  check_steps(root, manifest, online, problems);
  check_armour_recipes(root, manifest, problems);
  check_path_length(manifest, problems);
  if (online) check_online(root, manifest, problems);
  if (problems.list().empty()) return root;

  std::string text = "The kit cannot be installed:";
  // A problem's own further lines (its hint) stay under it.
  for (const std::string& problem : problems.list()) {
    text += "\n  ";
    for (const char c : problem) text += c == '\n' ? std::string("\n    ") : std::string(1, c);
  }
  throw ValidationError(text);
}

int check(const std::vector<std::string>& operands) {
  const fs::path root = check_installable(utf8_path(operands[0]));
  std::cout << "The kit is valid and its steps can start: " << utf8_text(root) << "\n";
  return DONE;
}

}  // namespace gr::kit_tool
