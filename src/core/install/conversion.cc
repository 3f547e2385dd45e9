#include "core/install/conversion.h"

#include <cstdint>
#include <iostream>
#include <limits>
#include <set>
#include <tuple>

#include "base/failures.h"
#include "base/text.h"
#include "core/acquire/acquisition.h"
#include "core/child_environment.h"
#include "core/documents.h"
#include "core/file_names.h"
#include "core/install/armour_repair.h"
#include "core/install/failure_diagnostics.h"
#include "core/install/release.h"
#include "core/install/sources.h"
#include "core/inventory.h"
#include "core/json_access.h"
#include "core/kit/kit.h"
#include "core/kit/steps.h"
#include "core/package_paths.h"
#include "core/tree.h"
#include "core/verify.h"
#include "platform/program.h"
#include "platform/sha256.h"
#include "platform/system.h"

namespace gr {

namespace {

// --- reading documents -------------------------------------------------------------------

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
  for (const std::string& path : source_files(manifest)) {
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
    if (!is_file_itself(entry)) return;
    std::error_code ec;
    const std::uintmax_t size = entry.file_size(ec);
    if (ec) throw_platform("Cannot read file", entry.path(), ec);
    total += size;
  });
  return total;
}

}  // namespace

Json load_state(const fs::path& work, const Json& identity) {
  const fs::path file = work / SETUP_STATE;
  Json state;
  if (exists_itself(file)) {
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
  const std::string owner = "the record of step \"" + id + "\" in " + utf8_text(work / SETUP_STATE);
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
    const std::string owner = "the record of step \"" + other + "\" in " + SETUP_STATE;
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
  const fs::path logs = run.work / SETUP_LOGS;
  const fs::path state_file = run.work / SETUP_STATE;
  const std::vector<Step> steps = read_steps(run.manifest);
  const std::string count = std::to_string(steps.size());
  HashCache cache;
  bool ran = false;
  for (const Step& step : steps) {
    run.cancel.check();
    if (step.id == ARMOUR_STEP) armour_repair::apply(run.work, state, run.kit_identity, run.status);
    const fs::path log = safe(logs, step.id + ".log");
    const std::string position = " (" + std::to_string(step.number) + "/" + count + ")";
    run.status(step.phase.empty() ? step.label + position
                                  : step.phase + ": " + step.label + position);

    // Only the leading steps are trusted: once one has run, later records may be stale.
    if (!ran && still_valid(state, step.id, run.work, run.cancel)) {
      if (run.step_skipped) run.step_skipped();
      continue;
    }
    ran = true;

    const fs::path program = safe(run.tools, step.executable);
    if (!run.allowed.count(step.executable))
      throw ValidationError("Unverified conversion executable");
    std::vector<std::string> command{utf8_text(program)};
    for (const std::string& arg : step.args) command.push_back(expand(arg, run.roots));

    try {
      run_command(command, run.work, run.env, log, run.cancel);
    } catch (const CommandFailed& failure) {
      collect_armour_failure(step.id, run.work, run.env, run.cancel, run.status, failure,
                             run_command);
      throw;
    }

    const std::vector<FileRecord> rows = record_outputs(step.outputs, run.work, cache);
    run.cancel.check();
    take_ownership(state, step.id, rows);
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
  for (const auto& [name, value] : kit_variables(kit_environment))
    set_variable(env, name, expand(value, roots), ignore_case);
  return env;
}

// --- install -------------------------------------------------------------------------------

namespace {

// What the checks before any lock establish.
struct CheckedInputs {
  fs::path kit;  // resolved, validated
  KitManifest manifest;
  std::vector<FileRecord> kit_files;  // the manifest's file list
  DependencyMode mode;
  fs::path disc;          // as validated: absolute, links resolved
  fs::path dsr;           // likewise
  fs::path build;         // absolute
  fs::path installation;  // absolute
};

CheckedInputs check_inputs(const InstallInputs& inputs, const CancelFlag& cancel,
                           const StatusSink& status) {
  status("Checking Build Kit");
  CheckedKit checked = kit(inputs.kit, &cancel);
  const fs::path& kit_folder = checked.folder;
  const DependencyMode mode = dependency_mode(checked.manifest);
  if (mode == DependencyMode::winget_pip) winget_path();
  const auto [disc, dsr] = validate_sources(inputs.disc, inputs.dsr);
  // An empty path stands for the current folder, as on the command line. Links above the
  // folder are resolved as `destination` resolves them, and the run uses the folder so.
  const fs::path build = resolve_above(inputs.cache);
  const fs::path installation = destination(inputs.target, {kit_folder, disc, dsr, build});
  if (platform::legacy_path_limit()) check_build_path_length(build);
  // The command-line modes' status logs default to the build folder and exist before this
  // check, and the prepare-dependencies mode fills "dependencies" before any installation;
  // none of them makes a new build folder "non-empty".
  destination(build, {kit_folder, disc, dsr, installation},
              {"setup-status.log", "dependency-status.log", "dependencies"});
  return CheckedInputs{
      kit_folder,  std::move(checked.manifest), std::move(checked.files), mode, disc, dsr, build,
      installation};
}

// The identity of this conversion: the kit's manifest and the game inputs, by digest.
Json identify(const CheckedInputs& in, const CancelFlag& cancel) {
  Json identity = Json::object();
  identity["kit_sha256"] = sha(in.kit / KIT_MANIFEST);
  identity["sources"] = game_sources(in.manifest, in.disc, in.dsr, cancel);
  return identity;
}

// Whether the current release already holds this conversion and still verifies file by file.
bool current_release_holds(const fs::path& installation, const Json& identity,
                           const CancelFlag& cancel, const fs::path& launcher_source,
                           ReceiptReadAhead& ahead) {
  const fs::path current_file = installation / CURRENT_RECORD;
  if (!exists_itself(current_file)) return false;
  const Json current = read_object(current_file);
  if (!same_json(member(current, "identity", utf8_text(current_file)), identity)) return false;
  try {
    verify_release(installation, current, identity.at("sources"), cancel, launcher_source, &ahead);
    return true;
  } catch (const ValidationError&) {
  } catch (const PlatformError&) {
  }
  return false;
}

// The work folder of this conversion, its state loaded and the room for the rest checked.
struct WorkFolder {
  std::string key;
  fs::path path;
  Json state;
};

WorkFolder prepare_work_folder(const CheckedInputs& in, const Json& identity,
                               const fs::path& launcher_source) {
  WorkFolder work{work_key(identity), {}, {}};
  work.path = in.build / "work" / work.key;
  create_folders(work.path);
  work.state = load_state(work.path, identity);

  const std::uint64_t minimum_working = minimum_bytes(in.manifest, "minimum_working_bytes");
  const std::uint64_t measured = measure(work.path);
  // The installation also receives the launcher copy, which the kit's figure cannot know.
  const std::uint64_t install_bytes = minimum_bytes(in.manifest, "minimum_install_bytes");
  const std::uint64_t launcher = launcher_bytes(in.installation, launcher_source);
  check_free_space(in.build, minimum_working > measured ? minimum_working - measured : 0,
                   in.installation,
                   install_bytes > std::numeric_limits<std::uint64_t>::max() - launcher
                       ? std::numeric_limits<std::uint64_t>::max()
                       : install_bytes + launcher,
                   system_volumes());
  atomic(work.path / SETUP_STATE, work.state);
  create_folders(work.path / SETUP_LOGS);
  return work;
}

// The programs that the steps may start: the folder that "{kit}" and step executables name,
// and the package paths allowed as executables there.
struct Tools {
  fs::path folder;
  std::set<std::string> allowed;
};

Tools prepare_tools(const CheckedInputs& in, const CancelFlag& cancel, const StatusSink& status,
                    const RequestManual& request_manual) {
  Tools tools{in.kit, {}};
  if (is_online(in.mode))
    std::tie(tools.folder, tools.allowed) =
        acquire(in.kit, in.build, cancel, status, request_manual);
  for (const FileRecord& row : in.kit_files) tools.allowed.insert(row.path);
  return tools;
}

}  // namespace

fs::path install(const InstallInputs& inputs, const InstallOptions& options) {
  CancelFlag own_flag;
  const CancelFlag& cancel = options.cancel ? *options.cancel : own_flag;
  const StatusSink status = options.status ? options.status : StatusSink(print_line);
  const CheckedInputs in = check_inputs(inputs, cancel, status);
  create_folders(in.installation);
  create_folders(in.build);

  // Build folder first, then installation: every holder of both takes them in this order.
  Lock build_lock(in.build / "setup.lock");
  Lock installation_lock(in.installation / "session.lock");
  for (const fs::path& folder : {in.build, in.installation})
    if (!exists_itself(folder / MARKER_NAME)) write_marker(folder, "preparing");

  const fs::path launcher_source =
      options.launcher_source.empty() ? platform::executable_path() : options.launcher_source;
  status("Checking Game Files");
  Json identity;
  {
    // The current release's receipt is read while the game files are hashed; both are needed
    // before its files can be checked.
    ReceiptReadAhead ahead(in.installation);
    identity = identify(in, cancel);
    if (current_release_holds(in.installation, identity, cancel, launcher_source, ahead)) {
      status("Installation Verified");
      return in.installation;
    }
  }

  WorkFolder work = prepare_work_folder(in, identity, launcher_source);
  Tools tools = prepare_tools(in, cancel, status, options.request_manual);

  const Roots roots{
      {"kit", tools.folder}, {"workspace", work.path}, {"disc", in.disc}, {"dsr", in.dsr}};
  const Json* kit_environment = optional_member(in.manifest, "environment");
  Environment env =
      step_environment(current_environment(), kit_environment ? *kit_environment : Json(), roots,
                       environment_names_ignore_case());
  const std::string kit_identity = identity.at("kit_sha256").get<std::string>();
  armour_repair::apply(work.path, work.state, kit_identity, status);
  run_steps(Run{in.manifest, tools.folder, work.path, roots, std::move(env),
                std::move(tools.allowed), kit_identity, cancel, status, options.step_skipped},
            work.state);

  return publish(Publication{in.installation, work.path, work.key, identity, in.manifest, in.disc,
                             in.dsr, launcher_source},
                 cancel, status);
}

}  // namespace gr
