/*
 * Locates Python, Blender and ffmpeg at one exact version and has winget install what is missing.
 * A search builds candidate paths from known folders, and for Python also from the registry, runs
 * those that exist and accepts the first whose printed version matches, because a folder name does
 * not prove the full version. obtain_app ties this together: it calls the given locate function,
 * runs the command from winget_command if nothing was found, then locates again. A Blender
 * download refused with HTTP 403 leads instead to a loop in which the user installs it by hand.
 */
#include "core/acquire/discovery.h"

#include <cstdint>

#include "base/failures.h"
#include "base/text.h"
#include "core/json_access.h"
#include "core/package_paths.h"
#include "core/probe.h"
#include "core/tree.h"
#include "platform/files.h"
#include "platform/program.h"
#include "platform/registry.h"
#include "platform/system.h"
#include "platform/tool_names.h"

namespace gr {

namespace {

// The publisher-qualified winget identifier of the ffmpeg build that the kits pin; winget
// names the package's folder after it, followed by "_" and the source.
constexpr const char* FFMPEG_PACKAGE = "Gyan.FFmpeg";

// The HRESULT of a download refused with HTTP 403 (HTTP_E_STATUS_FORBIDDEN).
constexpr std::uint32_t DOWNLOAD_FORBIDDEN = 0x80190193u;

// The Blender project's official release download server.
constexpr const char* BLENDER_RELEASES = "https://download.blender.org/release/";

// Where a package record's members are said to sit, in messages about them.
constexpr const char* PACKAGE_OWNER = "a winget package in dependencies.json";

// A folder that the environment names, or the Windows default when it is unset.
fs::path folder_variable(const char* name, const char* fallback) {
  return utf8_path(platform::environment_variable(name).value_or(fallback));
}

fs::path local_app_data() {
  return folder_variable("LOCALAPPDATA", "");
}

fs::path program_files() {
  return folder_variable("PROGRAMFILES", "C:/Program Files");
}

// The first two dot-separated components of a version joined by "." ("3.13" for "3.13.5");
// a version without a dot whole.
std::string minor_version(const std::string& version) {
  // The second search starts after the first dot. When there is no second dot it yields npos, and
  // substr then keeps the whole text, so "3.13" stays "3.13".
  const std::size_t first = version.find('.');
  if (first == std::string::npos) return version;
  return version.substr(0, version.find('.', first + 1));
}

// The answer of a candidate's version probe, or nothing when the probe failed: for the
// searches that skip a candidate that cannot answer.
std::optional<std::string> answer_or_nothing(const std::vector<std::string>& command) {
  // Only these two failure types turn into nothing; an exception of an unrelated type still
  // reaches the caller.
  try {
    return probe(command);
  } catch (const PlatformError&) {
    return std::nullopt;
  } catch (const RuntimeFailure&) {
    return std::nullopt;
  }
}

bool same_file_name(const fs::path& name, const std::string& wanted) {
  const std::string text = utf8_text(name);
  // Where the platform ignores case in paths, both sides are lowered, so "FFMPEG.EXE" matches
  // "ffmpeg.exe". Only ASCII letters are folded.
  if (platform::case_insensitive_paths()) return ascii_lower(text) == ascii_lower(wanted);
  return text == wanted;
}

// Every file named like the ffmpeg program in the ffmpeg package's folders below
// `packages`, in listing order. A missing package folder has none.
std::vector<fs::path> ffmpeg_candidates(const fs::path& packages) {
  std::vector<fs::path> candidates;
  if (!exists_itself(packages)) return candidates;
  // The underscore ends the identifier, so a package whose name merely begins with the same
  // letters is not taken for this one.
  const std::string prefix = std::string(FFMPEG_PACKAGE) + "_";
  std::error_code ec;
  fs::directory_iterator it(packages, ec), end;
  if (ec) throw_platform("Cannot list folder", packages, ec);
  for (; it != end; it.increment(ec)) {
    if (ec) throw_platform("Cannot list folder", packages, ec);
    const std::string name = utf8_text(it->path().filename());
    // An entry whose type cannot be read counts as no directory and is passed over; the next
    // increment resets ec, so that error does not end the listing.
    if (name.rfind(prefix, 0) != 0 || !it->is_directory(ec)) continue;
    walk(it->path(), [&](const std::string&, const fs::directory_entry& entry) {
      std::error_code ignored;
      if (same_file_name(entry.path().filename(), platform::ffmpeg_program()) &&
          entry.is_regular_file(ignored))
        candidates.push_back(entry.path());
    });
  }
  // A failed increment turns the iterator into the end iterator, which leaves the loop before the
  // check inside it can run. This check keeps a broken listing from passing as a complete one.
  if (ec) throw_platform("Cannot list folder", packages, ec);
  return candidates;
}

// The folder carries the short version and the file the full one: "4.5.3" gives
// "Blender4.5/blender-4.5.3-windows-x64.msi" below the release address.
std::string blender_address(const std::string& version) {
  return std::string(BLENDER_RELEASES) + "Blender" + minor_version(version) + "/blender-" +
         version + "-windows-x64.msi";
}

// Repeats request and check until locate finds the version. The only other way out is an
// exception, for example from the cancel check, so a returned path has always come from locate.
fs::path wait_for_manual_blender(const std::string& version, const Locate& locate,
                                 const CancelFlag& cancel, const StatusSink& status,
                                 const RequestManual& request_manual) {
  ManualRequest request{"Install Blender to Continue",
                        "Windows could not download Blender " + version +
                            " (HTTP 403). Open the download link and install Blender in its "
                            "default location. Then click Continue to resume setup.",
                        blender_address(version), version};
  for (;;) {
    cancel.check();
    status("Waiting for Blender Installation");
    request_manual(request);
    // Checked again because the user may have cancelled while the request was open; without this,
    // the search would still run first.
    cancel.check();
    status("Checking Blender Installation");
    if (std::optional<fs::path> found = locate(version)) {
      status("Blender Installation Verified");
      return *found;
    }
    // Only the message changes for the next round, telling the user that the last attempt was not
    // accepted; the download address and version stay as they were.
    request.message = "Blender " + version +
                      " was not found or could not start. Finish installing that version in its "
                      "default location, then click Continue. Setup will remain paused until "
                      "Blender is ready.";
  }
}

}  // namespace

fs::path winget_path() {
  for (const fs::path& folder : platform::search_path()) {
    // Folders form the outer loop, so an earlier folder on the search path wins over a later one,
    // whichever file name matches there.
    for (const std::string& name : platform::program_file_names(platform::WINGET_PROGRAM)) {
      const fs::path candidate = folder / fs::u8path(name);
      // A search path entry may be relative; the absolute form keeps its meaning if the current
      // folder changes later.
      if (platform::is_program(candidate)) return absolute_path(candidate);
    }
  }
  throw ValidationError(
      "Winget is required. Install Microsoft App Installer, then run setup again.");
}

// Each option and its value are separate elements, so a value with spaces remains one argument.
// The id and version are required members, and --exact keeps winget from accepting a package that
// only resembles the id.
std::vector<std::string> winget_command(const fs::path& winget, const Json& package) {
  const std::string owner = PACKAGE_OWNER;
  std::vector<std::string> command{utf8_text(winget),
                                   "install",
                                   "--id",
                                   text_member(package, "id", owner),
                                   "--exact",
                                   "--source",
                                   "winget",
                                   "--version",
                                   text_member(package, "version", owner),
                                   "--accept-source-agreements",
                                   "--accept-package-agreements",
                                   "--silent"};
  // A missing or empty member adds nothing, since an option without its value would make winget
  // take the next argument for it. A scope of "machine" adds "--scope" and then "machine".
  for (const char* option : {"scope", "override"}) {
    const Json* value = optional_member(package, option);
    if (!value) continue;
    const std::string text = json_text(*value, std::string("Member \"") + option + "\"", owner);
    if (text.empty()) continue;
    command.push_back(std::string("--") + option);
    command.push_back(text);
  }
  return command;
}

// For "3.13.5" the short version is "3.13", the folder "Python313" and the registry key ends in
// "PythonCore\3.13\InstallPath". None of these shows the last component, so the interpreter itself
// has to confirm it.
std::optional<fs::path> locate_python(const std::string& version) {
  const std::string minor = minor_version(version);
  std::string folder = "Python";
  for (char c : minor)
    if (c != '.') folder += c;
  const std::string key = "Software\\Python\\PythonCore\\" + minor + "\\InstallPath";

  std::vector<fs::path> candidates;
  // Registry entries come before the default folders, so an installation in a custom place is
  // found, and the current user's entry is tried before the machine's.
  for (platform::RegistryRoot root :
       {platform::RegistryRoot::current_user, platform::RegistryRoot::local_machine}) {
    if (std::optional<std::string> install = platform::registry_text(root, key, ""))
      candidates.push_back(utf8_path(*install) / platform::python_program());
  }
  candidates.push_back(local_app_data() / "Programs" / "Python" / folder /
                       platform::python_program());
  candidates.push_back(program_files() / folder / platform::python_program());

  for (const fs::path& candidate : candidates) {
    if (!is_file_followed_or_false(candidate)) continue;
    // The -I option isolates the interpreter from environment variables and the user's own
    // packages, which could otherwise disturb the answer. The script prints the version and the
    // pointer size in bits.
    const std::optional<std::string> answer = answer_or_nothing(
        {utf8_text(candidate), "-I", "-c",
         "import platform,struct; print(platform.python_version(),struct.calcsize(\"P\")*8)"});
    // A 64-bit 3.13.5 prints "3.13.5 64". A 32-bit one ends in "32" and is passed over, as is
    // another patch version, and the search goes on.
    if (answer && trim(*answer) == version + " 64") return candidate;
  }
  return std::nullopt;
}

std::optional<fs::path> locate_blender(const std::string& version) {
  const fs::path candidate = program_files() / "Blender Foundation" /
                             ("Blender " + minor_version(version)) / platform::blender_program();
  if (!is_file_followed_or_false(candidate)) return std::nullopt;
  const std::optional<std::string> answer = answer_or_nothing({utf8_text(candidate), "--version"});
  if (!answer || answer->empty()) return std::nullopt;
  // Only the first line names the version; build details may follow it. The whole line is
  // compared, so "Blender 4.5.30" does not pass for 4.5.3, while the suffix of a long-term release
  // is allowed.
  const std::string line = trim(first_line(*answer));
  if (line == "Blender " + version || line == "Blender " + version + " LTS") return candidate;
  return std::nullopt;
}

std::optional<fs::path> locate_ffmpeg(const std::string& version) {
  // The closing hyphen separates the version from the build's suffix: for "7.1" the text "ffmpeg
  // version 7.1-" does not match the output of 7.1.1.
  const std::string expected = "ffmpeg version " + version + "-";
  for (const fs::path& packages : {local_app_data() / "Microsoft" / "WinGet" / "Packages",
                                   program_files() / "WinGet" / "Packages"}) {
    for (const fs::path& candidate : ffmpeg_candidates(packages)) {
      // A candidate that cannot answer ends the search: its failure is the user's to see.
      if (probe({utf8_text(candidate), "-version"}).rfind(expected, 0) == 0) return candidate;
    }
  }
  return std::nullopt;
}

bool has_cpp_tools() {
  const fs::path vswhere = folder_variable("PROGRAMFILES(X86)", "C:/Program Files (x86)") /
                           "Microsoft Visual Studio" / "Installer" / platform::vswhere_program();
  if (!is_file_followed_or_false(vswhere)) return false;
  // vswhere prints the path of an installation that has the component, or nothing when there is
  // none, so blank output means no. The "*" also covers products such as the standalone Build
  // Tools. A failed probe throws instead of counting as no.
  return !trim(probe({utf8_text(vswhere), "-latest", "-products", "*", "-requires",
                      "Microsoft.VisualStudio.Component.VC.Tools.x86.x64", "-property",
                      "installationPath"}))
              .empty();
}

// Walks the chain by rethrowing each failure, the way to inspect an exception_ptr. It ends with
// false when a failure has no nested cause or is not a std::exception.
bool is_download_forbidden(const std::exception_ptr& failure) {
  std::exception_ptr current = failure;
  while (current) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      if (const auto* command = dynamic_cast<const CommandFailed*>(&e)) {
        // The HRESULT has its top bit set, so as a signed 32-bit number it is -2145844845; the
        // cast makes that equal to the unsigned constant.
        if (static_cast<std::uint32_t>(command->returncode()) == DOWNLOAD_FORBIDDEN) return true;
      }
      // Only the cause that this failure was raised from, never one merely being handled.
      const auto* nested = dynamic_cast<const std::nested_exception*>(&e);
      current = nested ? nested->nested_ptr() : nullptr;
    } catch (...) {
      return false;
    }
  }
  return false;
}

fs::path obtain_app(const std::string& name, const Json& package, const Locate& locate,
                    const fs::path& winget, const CommandRunner& run, const CancelFlag& cancel,
                    const StatusSink& status, const RequestManual& request_manual) {
  const std::string version = text_member(package, "version", PACKAGE_OWNER);
  if (std::optional<fs::path> found = locate(version)) return *found;

  // Built outside the try block, so an error in the package record is never examined as a failed
  // download.
  const std::vector<std::string> command = winget_command(winget, package);
  try {
    run("install-" + name, command);
  } catch (const RuntimeFailure&) {
    // A bare throw passes the failure on unchanged, with its chain of causes. Only Blender has a
    // manual way to continue.
    if (name != "blender" || !is_download_forbidden(std::current_exception())) throw;
    // Without a callback nobody can be asked to install by hand, so the instructions become the
    // error and the original failure its cause.
    if (!request_manual)
      std::throw_with_nested(
          RuntimeFailure("Blender download was refused (HTTP 403). Install Blender " + version +
                         " from " + blender_address(version) +
                         " in its default location, then run setup again with the same folders."));
    return wait_for_manual_blender(version, locate, cancel, status, request_manual);
  }
  // A command that succeeded does not prove that the expected version is where the search looks,
  // so the result is located again.
  if (std::optional<fs::path> found = locate(version)) return *found;
  throw ValidationError("Could not find " + name + " " + version +
                        " after installation. Restart setup after completing the winget "
                        "installation.");
}

}  // namespace gr
