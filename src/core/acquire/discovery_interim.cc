// Interim: a plain version of the discovery so that the acquisition builds and runs until the
// full one arrives. Replaced by discovery.cc.
#include <random>

#include "core/acquire/discovery.h"
#include "core/documents.h"
#include "core/failures.h"
#include "core/json_access.h"
#include "core/process.h"
#include "core/text.h"
#include "platform/program.h"
#include "platform/system.h"

namespace gr {

namespace {

// Runs the program with its output going to a temporary file and returns that file's text, or
// nothing when the run raises a Failure. The random number in the name keeps probes running at the
// same time from sharing a file.
std::optional<std::string> probe(const fs::path& program, const std::vector<std::string>& args) {
  const fs::path out = fs::temp_directory_path() /
                       ("gr-probe-" + std::to_string(std::random_device{}()) + ".txt");
  std::vector<std::string> command{utf8_text(program)};
  command.insert(command.end(), args.begin(), args.end());
  // Nothing sets this flag, so a probe cannot be cancelled from outside.
  CancelFlag never;
  try {
    run_command(command, fs::current_path(), current_environment(), out, never);
  } catch (const Failure&) {
    // The file may not exist if the command failed early; remove then just returns false.
    fs::remove(out);
    return std::nullopt;
  }
  std::string text = read_bytes(out);
  fs::remove(out);
  return text;
}

// Blank text gives an empty string. Otherwise a non-blank character exists, so the second search
// cannot fail: two spaces, "3.13.5 64" and a line end give a start of 2, a last position of 10 and
// a length of 9.
std::string trim(std::string s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

std::string env_or(const char* name, const char* fallback) {
  return platform::environment_variable(name).value_or(fallback);
}

// Cuts before the second dot: "4.5.3" becomes "4.5", and "4.5" stays whole because substr accepts
// npos as its length.
std::string minor_of(const std::string& version) {
  const auto first = version.find('.');
  if (first == std::string::npos) return version;
  return version.substr(0, version.find('.', first + 1));
}

}  // namespace

// This function and those below it have the same signatures as the ones in discovery.cc, so a
// program can link only one of the two sources.
fs::path winget_path() {
  for (const fs::path& folder : platform::search_path())
    for (const std::string& name : platform::program_file_names("winget")) {
      const fs::path candidate = folder / fs::u8path(name);
      if (platform::is_program(candidate)) return fs::absolute(candidate);
    }
  throw ValidationError(
      "Winget is required. Install Microsoft App Installer, then run setup again.");
}

std::vector<std::string> winget_command(const fs::path& winget, const Json& package) {
  std::vector<std::string> args{utf8_text(winget), "install", "--id",
                                text_member(package, "id", "package"), "--exact", "--source",
                                "winget", "--version", text_member(package, "version", "package"),
                                "--accept-source-agreements", "--accept-package-agreements",
                                "--silent"};
  return args;
}

std::optional<fs::path> locate_python(const std::string& version) {
  std::string minor = minor_of(version), folder = "Python";
  // Dropping the dots turns "3.13" into the folder name "Python313".
  for (char c : minor)
    if (c != '.') folder += c;
  for (const fs::path& c :
       {utf8_path(env_or("LOCALAPPDATA", "")) / "Programs/Python" / folder / "python",
        utf8_path(env_or("PROGRAMFILES", "C:/Program Files")) / folder / "python"}) {
    // A path that does not exist gives false here and the next one is tried.
    if (!fs::is_regular_file(c)) continue;
    auto out = probe(c, {"-I", "-c",
                         "import platform,struct; "
                         "print(platform.python_version(),struct.calcsize(\"P\")*8)"});
    // Both the full version and the 64-bit pointer size must match, as the folder name shows
    // neither.
    if (out && trim(*out) == version + " 64") return c;
  }
  return std::nullopt;
}

std::optional<fs::path> locate_blender(const std::string& version) {
  const fs::path c = utf8_path(env_or("PROGRAMFILES", "C:/Program Files")) /
                     "Blender Foundation" / ("Blender " + minor_of(version)) / "blender";
  if (!fs::is_regular_file(c)) return std::nullopt;
  auto out = probe(c, {"--version"});
  if (!out) return std::nullopt;
  // Without a line break find returns npos, and the whole output is taken as the first line. The
  // trim also removes the carriage return of a Windows line end.
  const std::string first = trim(out->substr(0, out->find('\n')));
  if (first == "Blender " + version || first == "Blender " + version + " LTS") return c;
  return std::nullopt;
}

std::optional<fs::path> locate_ffmpeg(const std::string& version) {
  for (const fs::path& base :
       {utf8_path(env_or("LOCALAPPDATA", "")) / "Microsoft/WinGet/Packages",
        utf8_path(env_or("PROGRAMFILES", "C:/Program Files")) / "WinGet/Packages"}) {
    // Iterating over a missing folder would throw, so an absent package folder is skipped and the
    // other one is still searched.
    if (!fs::is_directory(base)) continue;
    for (const auto& package : fs::directory_iterator(base)) {
      if (utf8_text(package.path().filename()).rfind("Gyan.FFmpeg_", 0) != 0) continue;
      // Searches all levels, because the program may sit in a subfolder of the package that
      // carries the version in its name.
      for (const auto& file : fs::recursive_directory_iterator(package.path())) {
        if (file.path().filename() != "ffmpeg") continue;
        auto out = probe(file.path(), {"-version"});
        // Throws instead of going on, so a program that cannot run is not mistaken for a missing
        // one.
        if (!out) throw RuntimeFailure("ffmpeg probe failed");
        // A prefix test: the rest of the line varies by build, and the hyphen stops "7.1" from
        // matching 7.1.1.
        if (out->rfind("ffmpeg version " + version + "-", 0) == 0) return file.path();
      }
    }
  }
  return std::nullopt;
}

bool has_cpp_tools() {
  const fs::path vswhere = utf8_path(env_or("PROGRAMFILES(X86)", "C:/Program Files (x86)")) /
                           "Microsoft Visual Studio/Installer/vswhere";
  if (!fs::is_regular_file(vswhere)) return false;
  auto out = probe(vswhere, {"-latest", "-products", "*", "-requires",
                             "Microsoft.VisualStudio.Component.VC.Tools.x86.x64", "-property",
                             "installationPath"});
  // A failed query is kept apart from an empty answer, which means that no installation has the
  // component.
  if (!out) throw RuntimeFailure("vswhere probe failed");
  return !trim(*out).empty();
}

bool is_download_forbidden(const std::exception_ptr&) {
  return false;
}

// Locates first, so an application already present at the right version starts no installation. A
// failure thrown by run passes to the caller unchanged.
fs::path obtain_app(const std::string& name, const Json& package, const Locate& locate,
                    const fs::path& winget, const CommandRunner& run, const CancelFlag&,
                    const StatusSink&, const RequestManual&) {
  const std::string version = text_member(package, "version", "package");
  if (auto found = locate(version)) return *found;
  run("install-" + name, winget_command(winget, package));
  // Searches again after the installation, since only the path confirmed by locate is returned.
  if (auto found = locate(version)) return *found;
  throw ValidationError("Could not find " + name + " " + version +
                        " after installation. Restart setup after completing the winget "
                        "installation.");
}

}  // namespace gr
