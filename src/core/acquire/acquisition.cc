/*
 * Builds a kit's tool overlay in a cache folder keyed by the kit manifest's digest, or reuses the
 * one an earlier run recorded. `acquire` drives the work under a lock: a receipt that still
 * matches ends it early, otherwise apps are located or installed, old tool paths are cleared, the
 * kit is copied and the tools are made again. Later steps lean on earlier ones: the virtual
 * environment's interpreter runs pip and Playwright, and the add-on is assembled with support
 * files that the kit copy brought in. The commands share one runner and one environment. The
 * receipt comes last, because it describes the finished overlay.
 */
#include "core/acquire/acquisition.h"

#include <algorithm>
#include <cctype>
#include <exception>

#include "base/failures.h"
#include "base/text.h"
#include "core/acquire/assemble.h"
#include "core/acquire/download.h"
#include "core/acquire/overlay.h"
#include "core/acquire/sanitize.h"
#include "core/documents.h"
#include "core/file_names.h"
#include "core/inventory.h"
#include "core/json_access.h"
#include "core/package_paths.h"
#include "core/process.h"
#include "core/tree.h"
#include "core/verify.h"
#include "platform/disk.h"
#include "platform/files.h"
#include "platform/program.h"
#include "platform/tool_names.h"

namespace gr {

namespace {

constexpr const char* SPEC_NAME = "dependencies.json";
constexpr const char* OVERLAY_NAME = "kit";
constexpr const char* BROWSER_FOLDER_PREFIX = "chromium_headless_shell-";
constexpr const char* RECEIPT_SOURCE = "Downloaded and installed on this PC";
// Fixed in the check, not taken from the kit: the versions the conversion tools are built for.
constexpr const char* NATIVE_CHECK =
    "import meshoptimizer,numpy,PIL,zstandard; from importlib.metadata import version; "
    "assert version(\"meshoptimizer\")==\"0.2.30a0\"; assert version(\"numpy\")==\"2.5.3\"";
// Blender's interpreter runs this with -I, so the folder of extra packages cannot come from
// PYTHONPATH; it arrives as the first argument and is put at the front of sys.path by hand.
constexpr const char* BLENDER_CHECK =
    "import sys; sys.path.insert(0,sys.argv[1]); import numpy,PIL,meshoptimizer";

std::string text(const fs::path& path) {
  return utf8_text(path);
}

// What an entry is, links followed; a link to nothing is simply not there. Any other failure
// is the platform's, not the standard library's.
fs::file_status followed_status(const fs::directory_entry& entry, const char* failure) {
  // A missing target may set `ec` too, so the type is tested as well: a dangling link comes back
  // as not_found, which callers see as neither a folder nor a regular file.
  std::error_code ec;
  const fs::file_status status = entry.status(ec);
  if (ec && status.type() != fs::file_type::not_found) throw_platform(failure, entry.path(), ec);
  return status;
}

// Compares one path component at a time; 11 is the length of "__pycache__". In
// "a/__pycache__/b.pyc" the second component runs from 2 to the slash at 13, which is 11
// characters, so it matches, while a longer name that merely contains the word does not. A last
// component of that name matches as well.
bool inside_pycache(const std::string& package_path) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = package_path.find('/', start);
    if (package_path.compare(start, slash - start, "__pycache__") == 0 &&
        (slash == std::string::npos ? package_path.size() : slash) - start == 11)
      return true;
    if (slash == std::string::npos) return false;
    start = slash + 1;
  }
}

// The verified overlay of a receipt, or nothing when it needs (re)building. Only a failed
// verification is caught: anything else about the receipt ends the acquisition.
std::optional<std::set<std::string>> reusable(const fs::path& folder, const fs::path& overlay,
                                              const std::string& identity, const CancelFlag& cancel,
                                              const StatusSink& status) {
  const fs::path receipt_file = folder / TOOLS_RECEIPT;
  if (!exists_itself(receipt_file)) return std::nullopt;
  const std::string owner = text(receipt_file);
  const std::string list_owner = "\"files\" in " + owner;
  // The rows are read as the receipt is parsed, not kept in it: an overlay holds many files.
  ListedRows rows;
  const Json receipt = read_listing(receipt_file, "files",
                                    ListReader{[&](std::uint64_t bytes) { rows.start(bytes); },
                                               [&](Json&& row) { rows.add(row, list_owner); }});
  // The cache folder's name holds just the first 12 digits of the identity, so the full digest is
  // compared here. This stands outside the try below: a mismatch ends the run instead of starting
  // a repair.
  if (text_member(receipt, "kit_sha256", owner) != identity)
    throw ValidationError("Dependency cache identity mismatch");
  status("Checking Downloaded Dependencies");
  try {
    // Inside the try, so a ValidationError about the shape of the list leads to a rebuild, as a
    // failed file check does.
    json_array(member(receipt, "files", owner), "The file list", list_owner);
    std::set<std::string> paths;
    for (const FileRecord& row : verify_rows(overlay, std::move(rows), &cancel))
      paths.insert(row.path);
    return paths;
  } catch (const ValidationError&) {
  } catch (const PlatformError&) {
  }
  status("Repairing Downloaded Dependencies");
  return std::nullopt;
}

// Copies every file the manifest lists, then the manifest itself, from the kit to the overlay.
void copy_kit(const fs::path& bundle, const fs::path& overlay) {
  const fs::path manifest_file = bundle / KIT_MANIFEST;
  const Json manifest = read(manifest_file);
  std::vector<std::string> paths;
  for (const FileRecord& row : file_records(member(manifest, "files", text(manifest_file)),
                                            "\"files\" in " + text(manifest_file)))
    paths.push_back(row.path);
  // The overlay stands in for the kit folder from then on, so it needs the manifest as well as the
  // files listed in it.
  paths.push_back(KIT_MANIFEST);
  for (const std::string& path : paths) {
    const fs::path from = safe(bundle, path);
    const fs::path to = safe(overlay, path);
    create_folders(to.parent_path());
    copy_file_over(from, to);
  }
}

// Removes what the acquisition makes in the overlay (the tool folders and files), before the
// kit's files are copied, so that every tool is made afresh from the pinned inputs. Over a
// folder that an interrupted run left half made, or whose files were damaged since their
// receipt, the tools would take what is there as installed (venv over a partial pip, pip's
// "Requirement already satisfied") and the receipt would certify it.
void remove_tools(const fs::path& overlay) {
  // On a first run the overlay does not exist yet, so this relies on `remove_tree` reporting no
  // error for a path that is not there.
  for (const OverlayTool& tool : OVERLAY_TOOLS) {
    const fs::path made = safe(overlay, overlay_path(tool.path));
    std::error_code ec;
    platform::disk().remove_tree(made, ec);
    if (ec) throw_platform("Cannot remove folder", made, ec);
  }
}

// Makes the folders that venv would link as real folders.
void prepare_environment_folder(const fs::path& environment) {
  // Has to run before the venv command, because venv makes its link only where nothing of that
  // name exists.
  for (const std::string& name : platform::environment_real_folders())
    create_folders(environment / utf8_path(name));
}

Json receipt(const std::string& identity, const std::vector<FileRecord>& files,
             const Json& winget) {
  Json document = Json::object();
  document["schema"] = 1;
  // `reusable` reads "kit_sha256" and "files" back, so a change to either name or form has to be
  // made in both places.
  document["kit_sha256"] = identity;
  document["files"] = to_json(files);
  document["winget_packages"] = winget;
  document["source"] = RECEIPT_SOURCE;
  return document;
}

}  // namespace

std::string package_index() {
  const std::optional<std::string> chosen = platform::environment_variable(PACKAGE_INDEX_VARIABLE);
  // A variable that is set but empty counts as not set.
  if (!chosen || chosen->empty()) return PACKAGE_INDEX;
  // The scheme may be in any letter case, since only a lowered copy of the first eight characters
  // is compared; the address itself is returned as given. A value shorter than eight characters
  // yields a shorter string and is refused.
  if (ascii_lower(chosen->substr(0, 8)) != "https://")
    throw ValidationError(std::string("The package index address must begin with https://: ") +
                          PACKAGE_INDEX_VARIABLE + "=" + *chosen);
  return *chosen;
}

std::string command_status_text(const std::string& name) {
  std::string result;
  bool word_start = true;
  for (const char c : name) {
    if (c == '-') {
      result += ' ';
      word_start = true;
      continue;
    }
    // toupper and tolower accept only values that fit an unsigned char (or EOF), so a negative
    // char must be converted first.
    const auto byte = static_cast<unsigned char>(c);
    result += static_cast<char>(word_start ? std::toupper(byte) : std::tolower(byte));
    word_start = false;
  }
  return result;
}

Environment dependency_environment(Environment own) {
  const bool ignore_case = environment_names_ignore_case();
  // Removal comes before the settings below: the prefixes "PYTHON" and "PIP_" would otherwise take
  // away the very variables that are set here.
  remove_variables(own, {"PYTHON", "PIP_", "BLENDER_USER_"}, {PACKAGE_INDEX_VARIABLE}, ignore_case);
  set_variable(own, "PYTHONUTF8", "1", ignore_case);
  set_variable(own, "PYTHONIOENCODING", "utf-8", ignore_case);
  set_variable(own, "PYTHONDONTWRITEBYTECODE", "1", ignore_case);
  set_variable(own, "PIP_DISABLE_PIP_VERSION_CHECK", "1", ignore_case);
  return own;
}

CommandRunner command_runner(const fs::path& folder, const Environment& env,
                             const CancelFlag& cancel, const StatusSink& status) {
  // `env` and `cancel` are held by reference and must outlive the runner, while `folder` and
  // `status` are copied. The reference lets `acquire` add a variable after the runner is made and
  // have later commands see it.
  return [folder, &env, &cancel, status](const std::string& name,
                                         const std::vector<std::string>& arguments) {
    cancel.check();
    status(command_status_text(name));
    const fs::path log = safe(folder / "logs", name + ".log");
    try {
      run_command(arguments, folder, env, log, cancel);
    } catch (const RuntimeFailure&) {
      // The command's own failure stays attached as the nested exception, so the cause is kept
      // beside the advice and the log path.
      std::throw_with_nested(RuntimeFailure("Dependency setup failed. See " + shown_path(log) +
                                            ". Resolve the reported problem and run setup again."));
    }
  };
}

void copy_tree(const fs::path& source, const fs::path& target, const CancelFlag& cancel) {
  // The walk is finished before the first copy, so files written to the target cannot disturb it,
  // and sorting makes the copy order independent of the listing order.
  std::vector<std::string> paths;
  walk(source, [&](const std::string& path, const fs::directory_entry&) { paths.push_back(path); });
  std::sort(paths.begin(), paths.end(), inventory_less);
  for (const std::string& path : paths) {
    cancel.check();
    const fs::path from = safe(source, path);
    if (inside_pycache(path)) continue;
    std::error_code ec;
    // The link itself is examined here, so a link to a folder does not count as a folder on the
    // next test.
    const fs::file_status kind = fs::symlink_status(from, ec);
    if (ec) throw_platform("Cannot read file", from, ec);
    // Folders are made just as parents of copied files, so an empty source folder gets no
    // counterpart in the target.
    if (fs::is_directory(kind)) continue;
    const fs::path to = safe(target, path);
    create_folders(to.parent_path());
    copy_file_over(from, to);
  }
}

std::optional<fs::path> find_browser(const fs::path& downloads, const std::string& sha256) {
  if (!exists_itself(downloads)) return std::nullopt;
  const std::string name = platform::browser_program();
  std::error_code ec;
  // A failure to open or advance the listing makes the loop stop with `ec` set, and the check
  // after the loop reports it; without that check a broken listing would look like a missing
  // browser.
  for (fs::directory_iterator it(downloads, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string folder = text(it->path().filename());
    if (folder.rfind(BROWSER_FOLDER_PREFIX, 0) != 0) continue;
    if (!fs::is_directory(followed_status(*it, "Cannot read folder"))) continue;
    std::optional<fs::path> found;
    walk(it->path(), [&](const std::string&, const fs::directory_entry& entry) {
      // The first match is kept: once `found` is set, later entries return before they are hashed.
      // The name is compared before the digest, so other files are not read at all.
      if (found || entry.path().filename() != utf8_path(name)) return;
      if (fs::is_regular_file(followed_status(entry, "Cannot read file")) &&
          sha(entry.path()) == sha256)
        found = entry.path();
    });
    if (found) return found;
  }
  if (ec) throw_platform("Cannot list folder", downloads, ec);
  return std::nullopt;
}

std::pair<fs::path, fs::path> download_soulstruct(const Json& soulstruct, const std::string& owner,
                                                  const fs::path& downloads,
                                                  const CancelFlag& cancel) {
  create_folders(downloads);
  // A braced list is evaluated left to right, so the source archive is fetched before the donor.
  // `package_add_on` depends on the same order when it takes `first` as source and `second` as
  // donor.
  return {download(soulstruct, downloads / "soulstruct-source.zip", cancel),
          download(member(soulstruct, "native_donor", owner),
                   downloads / "soulstruct-native-donor.zip", cancel)};
}

void package_add_on(const Json& soulstruct, const std::pair<fs::path, fs::path>& archives,
                    const fs::path& downloads, const fs::path& wheels, const fs::path& overlay) {
  // The intermediate archive stays outside the overlay, so the receipt does not list it. The
  // support folder is read from the overlay, which means `copy_kit` must have run already.
  const fs::path assembled = downloads / "io_soulstruct-assembled.zip";
  assemble(archives.first, wheels, safe(overlay, SUPPORT_FOLDER), archives.second, assembled,
           soulstruct);
  const ModificationReport report = sanitize(assembled, safe(overlay, overlay_path(OVERLAY_ADD_ON)),
                                             safe(overlay, NATIVE_TOOLS_FOLDER));
  atomic(safe(overlay, overlay_path(OVERLAY_MODIFICATIONS)), to_json(report));
}

std::set<std::string> certify(const fs::path& folder, const fs::path& overlay,
                              const std::string& identity, const Json& winget_packages) {
  // The inventory is the list that the receipt will hold, so each tool must be complete by now; a
  // file added to the overlay later would not be in it.
  const std::vector<FileRecord> files = inventory(overlay);
  // What the receipt certifies is on the disk before the receipt is.
  std::vector<fs::path> written;
  for (const FileRecord& row : files) written.push_back(safe(overlay, row.path));
  platform::disk().sync_tree(overlay, written);
  atomic(folder / TOOLS_RECEIPT, receipt(identity, files, winget_packages));
  std::set<std::string> paths;
  for (const FileRecord& row : files) paths.insert(row.path);
  return paths;
}

std::pair<fs::path, std::set<std::string>> acquire(const fs::path& bundle_path,
                                                   const fs::path& cache, const CancelFlag& cancel,
                                                   const StatusSink& status,
                                                   const RequestManual& request_manual) {
  const fs::path bundle = resolved_path(bundle_path);
  const fs::path build = resolved_path(cache);

  const fs::path spec_file = bundle / SPEC_NAME;
  const Json spec = read(spec_file);
  const std::string spec_owner = text(spec_file);
  if (member(spec, "schema", spec_owner) != 1)
    throw ValidationError("Unsupported dependency specification");

  const fs::path winget = winget_path();

  const std::string identity = sha(bundle / KIT_MANIFEST);
  // A manifest digest beginning 0123456789abcdef gives "dependencies/0123456789ab", so a kit with
  // a changed manifest normally gets a folder of its own and leaves the older overlay alone.
  const fs::path folder = safe(build, "dependencies/" + identity.substr(0, 12));
  create_folders(folder);
  // Held until the function returns, so the reuse check, the rebuild and the receipt all happen
  // under one lock. The folder has to exist first, because the lock file lives in it.
  Lock lock(folder / "dependency.lock");

  const fs::path overlay = folder / OVERLAY_NAME;
  if (auto paths = reusable(folder, overlay, identity, cancel, status))
    return {overlay, std::move(*paths)};

  create_folders(folder / "logs");
  Environment env = dependency_environment(current_environment());
  const CommandRunner run = command_runner(folder, env, cancel, status);
  // Read before any app is installed, so a bad address stops the run early. It comes from the
  // process's own environment, since `env` no longer carries the variable.
  const std::string index = package_index();

  const Json& winget_packages = member(spec, "winget", spec_owner);
  const std::string winget_owner = "\"winget\" in " + spec_owner;
  const auto obtain = [&](const char* name, const Locate& locate) {
    return obtain_app(name, member(winget_packages, name, winget_owner), locate, winget, run,
                      cancel, status, request_manual);
  };
  const fs::path python = obtain("python", locate_python);
  const fs::path blender = obtain("blender", locate_blender);
  const fs::path ffmpeg = obtain("ffmpeg", locate_ffmpeg);

  if (!has_cpp_tools()) {
    run("install-cpp-build-tools",
        winget_command(winget, member(winget_packages, "cpp", winget_owner)));
    // Asked again because a command that ended well does not prove that the tools can now be
    // found.
    if (!has_cpp_tools())
      throw ValidationError(
          "C++ build tools are unavailable. Complete their installation and restart setup.");
  }

  status("Preparing Local Tool Environment");
  // The apps and compiler are settled by now, so a failure in those steps leaves the overlay's
  // tool paths as they were.
  remove_tools(overlay);
  copy_kit(bundle, overlay);
  const fs::path environment = safe(overlay, overlay_path(OVERLAY_PYTHON));
  const std::string interpreter = text(safe(environment, platform::environment_interpreter()));
  // Lies beside the overlay, so `remove_tools` leaves it and a repair can use the downloads again.
  const std::string pip_cache = text(folder / "pip-cache");
  prepare_environment_folder(environment);
  std::vector<std::string> create = {text(python), "-I", "-m", "venv"};
  for (const std::string& option : platform::environment_options()) create.push_back(option);
  create.push_back(text(environment));
  run("create-python-environment", create);
  // With --isolated pip ignores its environment variables and the user's configuration, so the
  // index and cache folder are given as arguments.
  run("install-python-packages",
      {interpreter, "-I", "-m", "pip", "--isolated", "install", "--index-url", index, "--cache-dir",
       pip_cache, "-r", text(overlay / "requirements-conversion.txt")});
  run("check-python-packages", {interpreter, "-I", "-m", "pip", "check"});
  // `pip check` compares package metadata only; this one imports the modules, which shows that
  // their native parts load.
  run("check-native-compiler", {interpreter, "-I", "-c", NATIVE_CHECK});

  status("Preparing Blender");
  const fs::path blender_copy = safe(overlay, overlay_path(OVERLAY_BLENDER));
  // The program's whole folder is copied, not the executable alone. `copy_tree` leaves out
  // "__pycache__", and the bytecode is compiled near the end.
  copy_tree(blender.parent_path(), blender_copy, cancel);
  const std::string blender_python = text(blender_copy / platform::blender_interpreter());
  const std::string extras = text(safe(overlay, overlay_path(OVERLAY_BLENDER_EXTRAS)));
  // pip picks packages for the interpreter that runs it, here the environment's and not Blender's.
  // The check that follows therefore imports them with Blender's own interpreter.
  run("install-blender-packages",
      {interpreter, "-I", "-m", "pip", "--isolated", "install", "--index-url", index, "--upgrade",
       "--target", extras, "--cache-dir", pip_cache, "-r",
       text(overlay / "requirements-blender.txt")});
  run("check-blender-packages", {blender_python, "-I", "-c", BLENDER_CHECK, extras});

  const fs::path ffmpeg_folder = safe(overlay, overlay_path(OVERLAY_FFMPEG));
  create_folders(ffmpeg_folder);
  copy_file_over(ffmpeg, ffmpeg_folder / platform::ffmpeg_program());

  const fs::path browsers = folder / "browser-download";
  // Must be set before the next command: the runner reads `env` at each call, and `find_browser`
  // searches this same folder.
  set_variable(env, "PLAYWRIGHT_BROWSERS_PATH", text(browsers));
  run("download-icon-browser",
      {interpreter, "-I", "-m", "playwright", "install", "chromium-headless-shell"});
  const std::optional<fs::path> browser =
      find_browser(browsers, text_member(spec, "browser_exe_sha256", spec_owner));
  if (!browser)
    throw ValidationError("The icon tool failed verification. Run setup again to retry.");
  copy_tree(browser->parent_path(), safe(overlay, overlay_path(OVERLAY_BROWSER)), cancel);

  status("Downloading Soulstruct Sources");
  const Json& soulstruct = member(spec, "soulstruct", spec_owner);
  const fs::path downloads = folder / "downloads";
  const auto archives =
      download_soulstruct(soulstruct, "\"soulstruct\" in " + spec_owner, downloads, cancel);
  const fs::path wheels = folder / "soulstruct-wheels";
  // With --require-hashes pip refuses a requirement without a pinned hash, and --no-deps keeps it
  // to the listed packages. `assemble` checks the wheels again against the specification.
  run("download-soulstruct-packages",
      {interpreter, "-I", "-m", "pip", "--isolated", "download", "--index-url", index,
       "--only-binary=:all:", "--no-deps", "--require-hashes", "--dest", text(wheels), "-r",
       text(overlay / "requirements-soulstruct.txt")});
  package_add_on(soulstruct, archives, downloads, wheels, overlay);

  // One set of bytecode is made for each optimisation level, 0, 1 and 2. With checked-hash,
  // validity depends on the source's content and not its time, so copying does not make it stale.
  // -s and -p replace the overlay's path in the bytecode: <overlay>/a/b.py is recorded as
  // ./a/b.py. It has to precede `certify`, which lists the results.
  run("prepare-blender-bytecode",
      {blender_python, "-B", "-m", "compileall", "-q", "-f", "--invalidation-mode", "checked-hash",
       "-o", "0", "-o", "1", "-o", "2", "-s", text(overlay), "-p", ".", text(blender_copy)});

  status("Verifying Acquired Tools");
  std::set<std::string> paths = certify(folder, overlay, identity, winget_packages);
  return {overlay, std::move(paths)};
}

}  // namespace gr
