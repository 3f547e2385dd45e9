#include "core/install/conversion.h"

#include <algorithm>
#include <iostream>
#include <limits>
#include <set>

#include "base/failures.h"
#include "base/text.h"
#include "core/acquire/acquisition.h"
#include "core/child_environment.h"
#include "core/documents.h"
#include "core/install/armour_repair.h"
#include "core/install/failure_diagnostics.h"
#include "core/install/release.h"
#include "core/install/sources.h"
#include "core/inventory.h"
#include "core/json_access.h"
#include "core/kit/kit.h"
#include "core/package_paths.h"
#include "core/tree.h"
#include "core/verify.h"
#include "platform/program.h"
#include "platform/sha256.h"
#include "platform/system.h"
#include "platform/volume.h"

namespace gr {

namespace {

constexpr std::uint64_t GB = 1073741824;
constexpr std::size_t BUILD_PATH_LIMIT = 62;
constexpr const char* STATE_NAME = "setup-state.json";
constexpr const char* LOGS_NAME = "setup-logs";

// --- reading documents -------------------------------------------------------------------

constexpr const char* MANIFEST = "kit.json";

// An optional whole number of the manifest, 0 when missing.
std::uint64_t byte_count(const Json& manifest, const char* name) {
  const Json* value = optional_member(manifest, name);
  if (!value) return 0;
  return json_whole_number(*value, std::string("Member \"") + name + "\"", MANIFEST);
}

// How messages name step `index` of the manifest.
std::string step_owner(std::size_t index) {
  return "step " + std::to_string(index + 1) + " in " + MANIFEST;
}

// --- files ---------------------------------------------------------------------------------

// --- canonical text ------------------------------------------------------------------------

void append_canonical(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      // std::string compares bytes as unsigned, which for UTF-8 is code point order.
      std::vector<const std::string*> names;
      for (const auto& item : value.items()) names.push_back(&item.key());
      std::sort(names.begin(), names.end(),
                [](const std::string* a, const std::string* b) { return *a < *b; });
      out += '{';
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        append_json_string(out, *names[i]);
        out += ": ";
        append_canonical(out, value.at(*names[i]));
      }
      out += '}';
      break;
    }
    case Json::value_t::array:
      out += '[';
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (i) out += ", ";
        append_canonical(out, value[i]);
      }
      out += ']';
      break;
    case Json::value_t::string:
      append_json_string(out, value.get_ref<const std::string&>());
      break;
    default:
      out += value.dump();
  }
}

// --- the run -------------------------------------------------------------------------------

void print_line(const std::string& text) {
  std::cout << text << std::endl;
}

// The digests of the game inputs: the disc image whole (not interruptible), then each listed
// game file with a cancel test before it.
Json game_sources(const KitManifest& manifest, const fs::path& disc, const fs::path& dsr,
                  const CancelFlag& cancel) {
  Json disc_record = Json::object();
  disc_record["path"] = utf8_text(disc);
  disc_record["sha256"] = sha(disc);
  Json files = Json::array();
  for (const std::string& path : text_list_member(manifest, "source_files", MANIFEST)) {
    cancel.check();
    Json row = Json::object();
    row["path"] = path;
    row["sha256"] = sha(safe(dsr, path));
    files.push_back(std::move(row));
  }
  Json sources = Json::object();
  sources["disc"] = std::move(disc_record);
  sources["dsr"] = utf8_text(dsr);
  sources["files"] = std::move(files);
  return sources;
}

// The size of the regular files in the work folder; every entry must pass `safe`.
std::uint64_t measure(const fs::path& work) {
  std::uint64_t total = 0;
  walk(work, [&](const std::string& package_path, const fs::directory_entry& entry) {
    safe(work, package_path);
    if (!is_plain_file(entry)) return;
    std::error_code ec;
    const std::uintmax_t size = entry.file_size(ec);
    if (ec) throw_platform("Cannot read file", entry.path(), ec);
    total += size;
  });
  return total;
}

}  // namespace

Json load_state(const fs::path& work, const Json& identity) {
  const fs::path file = work / STATE_NAME;
  Json state;
  if (present(file)) {
    state = read_object(file);
  } else {
    state = Json::object();
    state["identity"] = identity;
    state["steps"] = Json::object();
  }
  const std::string owner = utf8_text(file);
  if (!same_json(member(state, "identity", owner), identity))
    throw ValidationError("Conversion cache identity mismatch");
  if (!member(state, "steps", owner).is_object())
    throw GenericFailure("Member \"steps\" must be a JSON object: " + owner);
  return state;
}

// Whether a step may be skipped because its recorded outputs still verify.
bool still_valid(const Json& state, const std::string& id, const fs::path& work,
                 const CancelFlag& cancel) {
  const Json& steps = state.at("steps");
  const auto it = steps.find(id);
  if (it == steps.end()) return false;
  const std::string owner = "the record of step \"" + id + "\" in " + utf8_text(work / STATE_NAME);
  if (!it->is_object()) throw GenericFailure("Expected a JSON object: " + owner);
  if (it->empty()) return false;
  const Json& rows = list_member(*it, "outputs", owner);
  if (rows.empty()) return true;
  try {
    verify_rows(work, rows, "\"outputs\" of " + owner, &cancel);
    return true;
  } catch (const ValidationError&) {
    return false;
  } catch (const PlatformError&) {
    return false;
  }
}

namespace {

std::vector<FileRecord> record_outputs(const std::vector<std::string>& outputs,
                                       const fs::path& work, HashCache& cache) {
  std::vector<FileRecord> rows;
  for (const std::string& entry : outputs) {
    const fs::path path = safe(work, entry);
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec && status.type() != fs::file_type::not_found) throw_platform("Cannot read", path, ec);
    if (fs::is_directory(status)) {
      for (FileRecord row : inventory(path, &cache)) {
        row.path = entry + "/" + row.path;
        rows.push_back(std::move(row));
      }
    } else if (fs::is_regular_file(status)) {
      const std::uintmax_t size = fs::file_size(path, ec);
      if (ec) throw_platform("Cannot read file", path, ec);
      rows.push_back(FileRecord{entry, size, sha(path)});
    } else {
      throw ValidationError("Conversion output missing: " + entry);
    }
  }
  return rows;
}

// Gives the rows to step `id`: no other record keeps a row of the same path.
void take_ownership(Json& state, const std::string& id, const std::vector<FileRecord>& rows) {
  std::set<std::string> taken;
  for (const FileRecord& row : rows) taken.insert(row.path);
  Json& steps = state["steps"];
  for (auto& [other, record] : steps.items()) {
    const std::string owner = "the record of step \"" + other + "\" in " + STATE_NAME;
    if (!record.is_object()) throw GenericFailure("Expected a JSON object: " + owner);
    const auto outputs = record.find("outputs");
    if (outputs == record.end()) continue;
    Json kept = Json::array();
    const Json& listed = json_array(*outputs, "Member \"outputs\"", owner);
    for (std::size_t i = 0; i < listed.size(); ++i)
      if (!taken.count(text_member(listed[i], "path", row_owner(i, "\"outputs\" of " + owner))))
        kept.push_back(listed[i]);
    *outputs = std::move(kept);
  }
  Json record = Json::object();
  record["outputs"] = to_json(rows);
  steps[id] = std::move(record);
}

struct Run {
  const KitManifest& manifest;
  fs::path tools;  // the kit folder, or the tool overlay of an online kit
  fs::path work;
  Roots roots;
  Environment env;
  std::set<std::string> allowed;
  std::string kit_identity;
  const CancelFlag& cancel;
  const StatusSink& status;
  const std::function<void()>& step_skipped;
};

void run_steps(const Run& run, Json& state) {
  const fs::path logs = run.work / LOGS_NAME;
  const fs::path state_file = run.work / STATE_NAME;
  const Json& steps = list_member(run.manifest, "steps", MANIFEST);
  const std::size_t n = steps.size();
  HashCache cache;
  bool ran = false;
  for (std::size_t i = 0; i < n; ++i) {
    const Json& step = steps[i];
    run.cancel.check();
    const std::string owner = step_owner(i);
    const std::string id = text_member(step, "id", owner);
    if (id == ARMOUR_STEP) armour_repair::apply(run.work, state, run.kit_identity, run.status);
    const fs::path log = safe(logs, id + ".log");

    const std::string label = text_member(step, "label", owner);
    const Json* phase = optional_member(step, "phase");
    const std::string phase_text = phase ? json_text(*phase, "Member \"phase\"", owner) : "";
    const std::string position = " (" + std::to_string(i + 1) + "/" + std::to_string(n) + ")";
    run.status(phase_text.empty() ? label + position : phase_text + ": " + label + position);

    // Only the leading steps are trusted: once one has run, later records may be stale.
    if (!ran && still_valid(state, id, run.work, run.cancel)) {
      if (run.step_skipped) run.step_skipped();
      continue;
    }
    ran = true;

    const std::string executable = text_member(step, "executable", owner);
    const fs::path program = safe(run.tools, executable);
    if (!run.allowed.count(executable)) throw ValidationError("Unverified conversion executable");
    std::vector<std::string> command{utf8_text(program)};
    for (const std::string& arg : text_list_member(step, "args", owner))
      command.push_back(expand(arg, run.roots));

    try {
      run_command(command, run.work, run.env, log, run.cancel);
    } catch (const CommandFailed& failure) {
      collect_armour_failure(id, run.work, run.env, run.cancel, run.status, failure, run_command);
      throw;
    }

    const std::vector<FileRecord> rows =
        record_outputs(text_list_member(step, "outputs", owner), run.work, cache);
    run.cancel.check();
    take_ownership(state, id, rows);
    atomic(state_file, state);
  }
}

}  // namespace

// --- public helpers ------------------------------------------------------------------------

std::string expand(const std::string& value, const Roots& roots) {
  // One pass over the kit's own text: a path put in is data, so braces in a folder name (a
  // disc named "TP {USA}.iso") are neither expanded again nor taken for a placeholder.
  std::string result;
  bool unknown = false;
  for (std::size_t at = 0; at < value.size();) {
    bool replaced = false;
    if (value[at] == '{') {
      for (const auto& [name, root] : roots) {
        if (value.compare(at + 1, name.size(), name) != 0 ||
            value.compare(at + 1 + name.size(), 1, "}") != 0)
          continue;
        result += utf8_text(root);
        at += name.size() + 2;
        replaced = true;
        break;
      }
    }
    if (replaced) continue;
    if (value[at] == '{' || value[at] == '}') unknown = true;
    result += value[at++];
  }
  if (unknown) throw ValidationError("Unknown build-kit variable: " + result);
  return result;
}

std::string canonical_text(const Json& value) {
  std::string out;
  append_canonical(out, value);
  return out;
}

bool same_json(const Json& a, const Json& b) {
  if (a.is_object() && b.is_object()) {
    if (a.size() != b.size()) return false;
    for (const auto& item : a.items()) {
      const auto other = b.find(item.key());
      if (other == b.end() || !same_json(item.value(), *other)) return false;
    }
    return true;
  }
  if (a.is_array() && b.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!same_json(a[i], b[i])) return false;
    return true;
  }
  return a == b;
}

std::string work_key(const Json& identity) {
  const std::string canonical = canonical_text(identity);
  platform::Sha256 digest;
  digest.update(canonical.data(), canonical.size());
  return digest.hex_digest().substr(0, 12);
}

Environment step_environment(const Environment& base, const Json& kit_environment,
                             const Roots& roots, bool ignore_case) {
  Environment env = base;
  remove_variables(env, OWN_VARIABLE_PREFIXES, {}, ignore_case);
  remove_variables(env, {"BLENDER_USER_"}, {}, ignore_case);
  set_python_variables(env, ignore_case);
  if (kit_environment.is_null()) return env;
  if (!kit_environment.is_object())
    throw GenericFailure(std::string("Member \"environment\" must be a JSON object: ") + MANIFEST);
  for (const auto& item : kit_environment.items())
    set_variable(env, item.key(),
                 expand(json_text(item.value(), "Every value of \"environment\"", MANIFEST), roots),
                 ignore_case);
  return env;
}

void check_build_path_length(const fs::path& build) {
  // The longest fixed path inside the build folder that the tools are given; its length in
  // the system's own units (UTF-16 on Windows).
  if ((build / "work" / "000000000000" / "blender-user").native().size() > BUILD_PATH_LIMIT)
    throw ValidationError("Choose a shorter conversion cache folder, such as C:\\GRBuild");
}

VolumeQuery system_volumes() {
  return VolumeQuery{platform::free_bytes, platform::volume_id, platform::volume_root};
}

void check_free_space(const fs::path& build, std::uint64_t working_bytes, const fs::path& target,
                      std::uint64_t install_bytes, const VolumeQuery& volumes) {
  std::vector<std::pair<fs::path, std::uint64_t>> requirements;
  if (volumes.volume_id(build) == volumes.volume_id(target)) {
    const std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
    requirements.emplace_back(
        build, working_bytes > limit - install_bytes ? limit : working_bytes + install_bytes);
  } else {
    requirements.emplace_back(build, working_bytes);
    requirements.emplace_back(target, install_bytes);
  }
  for (const auto& [folder, required] : requirements) {
    // Nothing required cannot fail the rule, so the volume is not even asked.
    if (required == 0 || volumes.free_bytes(folder) >= required) continue;
    const std::uint64_t gb = required / GB + (required % GB ? 1 : 0);
    throw ValidationError("Not enough free space on " + shown_path(volumes.volume_root(folder)) +
                          ". At least " + std::to_string(gb) + " GB more free space is required.");
  }
}

// --- install -------------------------------------------------------------------------------

fs::path install(const fs::path& kit_path, const fs::path& disc, const fs::path& dsr,
                 const fs::path& target, const fs::path& cache, const InstallOptions& options) {
  CancelFlag own_flag;
  const CancelFlag& cancel = options.cancel ? *options.cancel : own_flag;
  const StatusSink status = options.status ? options.status : StatusSink(print_line);
  const auto launcher_source = [&options] {
    return options.launcher_source.empty() ? platform::executable_path() : options.launcher_source;
  };

  // Checks before any lock.
  status("Checking Build Kit");
  auto [kit_folder, manifest] = kit(kit_path, &cancel);
  const Json* mode_member = optional_member(manifest, "dependency_mode");
  const std::string mode =
      mode_member ? json_text(*mode_member, "Member \"dependency_mode\"", MANIFEST) : "";
  if (mode == "winget-pip") winget_path();
  const auto [disc_path, dsr_path] = validate_sources(disc, dsr);
  // An empty path stands for the current folder, as on the command line.
  const fs::path build = absolute_path(cache);
  const fs::path installation = destination(target, {kit_folder, disc_path, dsr_path, build});
  if (platform::legacy_path_limit()) check_build_path_length(build);
  // The command-line modes' status logs default to the build folder and exist before this
  // check, and the prepare-dependencies mode fills "dependencies" before any installation;
  // none of them makes a new build folder "non-empty".
  destination(build, {kit_folder, disc_path, dsr_path, installation},
              {"setup-status.log", "dependency-status.log", "dependencies"});
  create_folders(installation);
  create_folders(build);

  // Build folder first, then installation: every holder of both takes them in this order.
  Lock build_lock(build / "setup.lock");
  Lock installation_lock(installation / "session.lock");
  for (const fs::path& folder : {build, installation})
    if (!present(folder / MARKER_NAME)) write_marker(folder, "preparing");

  status("Checking Game Files");
  Json sources = game_sources(manifest, disc_path, dsr_path, cancel);
  Json identity = Json::object();
  identity["kit_sha256"] = sha(kit_folder / "kit.json");
  identity["sources"] = sources;

  // Fast path: the current release already holds this conversion.
  const fs::path current_file = installation / "current.json";
  if (present(current_file)) {
    const Json current = read_object(current_file);
    if (same_json(member(current, "identity", utf8_text(current_file)), identity)) {
      try {
        verify_release(installation, current, sources, cancel, launcher_source());
        status("Installation Verified");
        return installation;
      } catch (const ValidationError&) {
      } catch (const PlatformError&) {
      }
    }
  }

  const std::string key = work_key(identity);
  const fs::path work = build / "work" / key;
  create_folders(work);
  Roots roots{{"kit", kit_folder}, {"workspace", work}, {"disc", disc_path}, {"dsr", dsr_path}};
  Json state = load_state(work, identity);

  const std::uint64_t minimum_working = byte_count(manifest, "minimum_working_bytes");
  const std::uint64_t measured = measure(work);
  check_free_space(build, minimum_working > measured ? minimum_working - measured : 0, installation,
                   byte_count(manifest, "minimum_install_bytes"), system_volumes());
  atomic(work / STATE_NAME, state);
  create_folders(work / LOGS_NAME);

  fs::path tools = kit_folder;
  std::set<std::string> allowed;
  if (mode == "winget-pip" || mode == "linux-proton") {
    auto [overlay, acquired] = acquire(kit_folder, build, cancel, status, options.request_manual);
    tools = overlay;
    roots[0].second = overlay;
    allowed = std::move(acquired);
  }
  const Json* kit_environment = optional_member(manifest, "environment");
  Environment env =
      step_environment(current_environment(), kit_environment ? *kit_environment : Json(), roots,
                       environment_names_ignore_case());
  for (const FileRecord& row :
       file_records(member(manifest, "files", MANIFEST), std::string("\"files\" in ") + MANIFEST))
    allowed.insert(row.path);

  const std::string kit_identity = identity["kit_sha256"].get<std::string>();
  armour_repair::apply(work, state, kit_identity, status);
  run_steps(Run{manifest, tools, work, roots, std::move(env), std::move(allowed), kit_identity,
                cancel, status, options.step_skipped},
            state);

  return publish(Publication{installation, work, key, identity, manifest, disc_path, dsr_path,
                             launcher_source()},
                 cancel, status);
}

}  // namespace gr
