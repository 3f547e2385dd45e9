// Stand-ins for the outside programs of an online kit on Windows: the package manager and the
// applications it installs. One program plays each part by its own file name:
//
//   winget.exe   "install --id ID --exact --source winget --version V ..." installs a copy of this
//                program where the discovery looks for that application; a file winget-exit-<app>
//                (app: python, blender, ffmpeg, cpp) beside %STAND_IN_CALLS% makes it exit with
//                the code that file holds, installing nothing
//   python.exe   the interpreter: "-m venv", "-m pip install|download|check" against an HTTPS
//                package index (wheels unpacked into site-packages or --target), "-m playwright
//                install" (copies the browsers that the playwright package carries), "-m
//                compileall", and "-c" programs made of import, assert version(...), sys.path and
//                the version print of the discovery
//   blender.exe, ffmpeg.exe, vswhere.exe   print their versions and paths
//
// Every call appends "<program name><TAB><command line as Windows gave it>" to the file
// %STAND_IN_CALLS%. An installed copy carries its application's version. While
// the file %STAND_IN_HOLD% exists, "pip install" writes its process id to %STAND_IN_HOLD%.pid
// and waits (two minutes at most).
#include <windows.h>

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/failures.h"
#include "base/text.h"
#include "core/acquire/download.h"
#include "core/acquire/wheel_archive.h"
#include "core/cancel.h"
#include "core/documents.h"
#include "core/json.h"
#include "core/tree.h"
#include "platform/program.h"
#include "platform/windows/win_text.h"

namespace fs = std::filesystem;

namespace gr {
namespace {

// A failure that the program reports as a tool would, with its exit code.
struct Exit {
  // main returns this as the process's exit code, after writing the message to standard error.
  int code;
  std::string message;
};

// Works byte by byte. The lambda takes unsigned char because std::tolower is undefined for
// negative values, which the bytes of non-ASCII UTF-8 text are where char is signed.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Strips spaces and tabs only. A carriage return stays, so requirements() removes it itself.
std::string trim(const std::string& text) {
  const std::size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return "";
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// A variable that is set but empty counts as absent, so that folder_variable falls back in both
// cases.
std::optional<fs::path> variable_path(const char* name) {
  const std::optional<std::string> value = platform::environment_variable(name);
  if (!value || value->empty()) return std::nullopt;
  return utf8_path(*value);
}

// Reads in binary mode because executables and wheels pass through here as well as text; a
// translated byte would spoil the copies that install_copy makes.
std::string file_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw Exit{1, "cannot read " + utf8_text(file)};
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates the parent folders and replaces an existing file. The explicit flush brings a failed
// write to light here; the stream's destructor would swallow it.
void write_text(const fs::path& file, const std::string& text) {
  create_folders(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out.flush()) throw Exit{1, "cannot write " + utf8_text(file)};
}

// Does nothing when the variable is unset. Appending lets successive processes share one log, and
// the raw command line is kept instead of parsed arguments, so that a reader of the log can split
// it and see the quoting that the caller used.
void record_call(const std::string& program) {
  const std::optional<fs::path> calls = variable_path("STAND_IN_CALLS");
  if (!calls) return;
  const wchar_t* line = ::GetCommandLineW();
  std::ofstream out(*calls, std::ios::binary | std::ios::app);
  out << program << "\t" << platform::narrow(line, wcslen(line)) << "\n";
}

// An installed copy carries its application's version at its end, after the program's own
// bytes (where Windows' loader does not look), so that it stays one self-contained file when
// the setup copies it alone.
constexpr std::size_t VERSION_SPACE = 64;
// The mark is the very last thing in an installed copy: program bytes, 64 bytes of version padded
// with spaces, then these 19 characters, 83 bytes of trailer in all. Only the end of the file is
// tested, because the same text also occurs inside the program as this constant.
constexpr std::string_view VERSION_MARK = "GR-STAND-IN-VERSION";

// Gives back the bare program, whether or not the running copy was installed. An installed
// interpreter copies itself into each environment it makes, and without this step every generation
// would carry one more trailer. A file of 1083 bytes with the mark is cut to 1000; one without it
// is returned unchanged.
std::string without_version(std::string bytes) {
  if (bytes.ends_with(VERSION_MARK))
    bytes.resize(bytes.size() - VERSION_SPACE - VERSION_MARK.size());
  return bytes;
}

// Reads the version back from the running executable: of 1083 bytes it takes the 64 from offset
// 1000 and trims the padding. A copy without the trailer throws, so the parts that need a version
// work only after an installation.
std::string own_version() {
  const std::string bytes = file_text(platform::executable_path());
  if (!bytes.ends_with(VERSION_MARK)) throw Exit{1, "this copy was not installed"};
  return trim(bytes.substr(bytes.size() - VERSION_MARK.size() - VERSION_SPACE, VERSION_SPACE));
}

// Installs this program under `target`, as the application of `version`.
void install_copy(const fs::path& target, const std::string& version) {
  std::string trailer = version;
  // Pads to the fixed width that own_version and without_version count on: "3.13.5" becomes 6
  // characters and 58 spaces. A text longer than 64 characters would be cut.
  trailer.resize(VERSION_SPACE, ' ');
  write_text(target, without_version(file_text(platform::executable_path())) + trailer +
                         std::string(VERSION_MARK));
}

// Keeps the first two numbers: in "3.13.5" the second dot is at 4, giving "3.13". "3.13" has no
// second dot, so substr runs to the end and returns it whole; "3" is returned as it is.
std::string minor_of(const std::string& version) {
  const std::size_t first = version.find('.');
  if (first == std::string::npos) return version;
  const std::size_t second = version.find('.', first + 1);
  return version.substr(0, second);
}

fs::path folder_variable(const char* name, const char* fallback) {
  return variable_path(name).value_or(fs::path(fallback));
}

// --- winget --------------------------------------------------------------------------------

int winget(const std::vector<std::string>& args) {
  std::map<std::string, std::string> options;
  if (args.empty() || args[0] != "install") throw Exit{1, "unknown command"};
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    // These options take the next argument as their value. The index moves past it, so a value
    // that itself begins with dashes, as one for --override may, is not read as an option.
    if (a == "--id" || a == "--source" || a == "--version" || a == "--scope" || a == "--override") {
      if (i + 1 >= args.size()) throw Exit{1, "missing value of " + a};
      options[a] = args[++i];
    } else if (a != "--exact" && a != "--accept-source-agreements" &&
               a != "--accept-package-agreements" && a != "--silent") {
      throw Exit{1, "unknown option " + a};
    }
  }
  // The map's operator[] yields an empty string for an option that was not given, so a missing id,
  // source or version ends in the same "No package found" failure below.
  const std::string id = options["--id"], version = options["--version"];
  std::string app;
  if (id.find("Python") != std::string::npos) app = "python";
  if (id.find("Blender") != std::string::npos) app = "blender";
  if (id.find("FFmpeg") != std::string::npos) app = "ffmpeg";
  if (id.find("BuildTools") != std::string::npos) app = "cpp";
  if (app.empty() || options["--source"] != "winget" || version.empty())
    throw Exit{1, "No package found matching input criteria."};
  if (const std::optional<fs::path> calls = variable_path("STAND_IN_CALLS")) {
    // The refusal is looked for beside the call log, so it can act only while STAND_IN_CALLS is
    // set. It comes before any copy or registry write, which leaves a refused application wholly
    // absent.
    const fs::path refusal = calls->parent_path() / ("winget-exit-" + app);
    if (fs::exists(refusal)) {
      // Base 0 accepts hexadecimal with its prefix as well as decimal. "0x80190193" reads as
      // 2149122451, which does not fit an int; the cast below turns it into -2145844845, the same
      // 32 bits, so the caller sees the original code.
      const unsigned long code = std::stoul(file_text(refusal), nullptr, 0);
      std::cout << "Installer failed with exit code: " << code << "\n";
      return static_cast<int>(code);
    }
  }
  std::cout << "Found " << id << " [" << version << "]\n";
  const std::string minor = minor_of(version);
  // The folder name has the version without its dot, the registry key keeps it: for "3.13.5" the
  // folder is Python313 and the key ends in 3.13\InstallPath.
  std::string digits = minor;
  digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
  const fs::path local = folder_variable("LOCALAPPDATA", "");
  const fs::path programs = folder_variable("PROGRAMFILES", "C:/Program Files");
  if (app == "python") {
    // A per-user installation, registered as Python's installer does.
    const fs::path folder = local / "Programs" / "Python" / ("Python" + digits);
    // The interpreter is put in place first, so that a failed copy leaves no registration pointing
    // at it.
    install_copy(folder / "python.exe", version);
    const std::wstring key =
        platform::widen("Software\\Python\\PythonCore\\" + minor + "\\InstallPath");
    const std::wstring value = folder.wstring() + L"\\";
    // With a null value name this sets the key's default value, creating the key if it is absent.
    // The size is in bytes and counts the terminating null, as REG_SZ data requires.
    if (::RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), nullptr, REG_SZ, value.c_str(),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) !=
        ERROR_SUCCESS)
      throw Exit{1, "cannot register Python"};
  } else if (app == "blender") {
    const fs::path folder = programs / "Blender Foundation" / ("Blender " + minor);
    install_copy(folder / "blender.exe", version);
    // A second copy with its own trailer: this interpreter reports 3.13.5 whatever Blender version
    // was asked for, and compileall run by it tags its files cpython-313.
    install_copy(folder / "5.2" / "python" / "bin" / "python.exe", "3.13.5");
    // Gives compileall a source to find below the Blender folder.
    write_text(folder / "5.2" / "scripts" / "startup" / "sample_startup.py", "VALUE = 1\n");
  } else if (app == "ffmpeg") {
    install_copy(local / "Microsoft" / "WinGet" / "Packages" /
                     "Gyan.FFmpeg_Microsoft.Winget.Source_8wekyb3d8bbwe" /
                     ("ffmpeg-" + version + "-full_build") / "bin" / "ffmpeg.exe",
                 version);
  } else {
    // Of the build tools only vswhere.exe is put in place. The installation path that it prints
    // later is fixed text in vswhere() and is not created here.
    install_copy(folder_variable("PROGRAMFILES(X86)", "C:/Program Files (x86)") /
                     "Microsoft Visual Studio" / "Installer" / "vswhere.exe",
                 version);
  }
  std::cout << "Successfully installed\n";
  return 0;
}

// --- python --------------------------------------------------------------------------------

struct Interpreter {
  fs::path home;  // the installation or environment folder
  std::string version;

  // Finds the home from where the executable lies. An environment keeps its interpreter in
  // Scripts, so tools/python/Scripts/python.exe has the home tools/python; an installed
  // Python313/python.exe has Python313 itself. The name is compared in lower case because Windows
  // paths ignore case.
  static Interpreter own() {
    const fs::path folder = platform::executable_path().parent_path();
    const bool environment = lower(utf8_text(folder.filename())) == "scripts";
    return {environment ? folder.parent_path() : folder, own_version()};
  }
  // One layout serves an installation and an environment alike, since home already accounts for
  // the difference.
  fs::path site_packages() const { return home / "Lib" / "site-packages"; }
};

// Accepts a package folder with an __init__.py or a single .py file, in any folder of the path.
// Nothing is executed: an import succeeds on the file's presence alone.
bool module_present(const std::vector<fs::path>& path, const std::string& module) {
  for (const fs::path& folder : path)
    if (fs::exists(folder / module / "__init__.py") || fs::exists(folder / (module + ".py")))
      return true;
  return false;
}

// The version that a distribution's METADATA names, from the first of `path` that has it.
std::optional<std::string> distribution_version(const std::vector<fs::path>& path,
                                                const std::string& name) {
  const std::string wanted = lower(name);
  for (const fs::path& folder : path) {
    // With an error code, a folder that does not exist gives an empty iteration instead of an
    // exception, and the search goes on to the next one.
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
      const std::string file = utf8_text(entry.path().filename());
      // The text before the first hyphen is the distribution's name, as in "name-1.2.dist-info".
      // Case is ignored on both sides.
      if (!file.ends_with(".dist-info") || lower(file.substr(0, file.find('-'))) != wanted)
        continue;
      // The field must start a line. Otherwise "Metadata-Version: 2.1", which usually comes first
      // in the file, would match and give the format's version instead of the distribution's. The
      // value stops before a carriage return.
      static const std::regex version_line("(^|\n)Version: ([^\r\n]+)");
      std::smatch match;
      const std::string metadata = file_text(entry.path() / "METADATA");
      if (std::regex_search(metadata, match, version_line)) return match[2].str();
    }
  }
  return std::nullopt;
}

// Keeps empty pieces and returns at least one: "a;;b" gives "a", "" and "b", and an empty text
// gives one empty piece. Callers that do not want empty pieces skip them.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + 1)
    parts.push_back(text.substr(start, at - start));
  parts.push_back(text.substr(start));
  return parts;
}

// The statements that the setup's and the kit's programs are made of; anything else is refused.
int run_program(const Interpreter& python, const std::string& program,
                const std::vector<std::string>& argv) {
  // These have no file in site-packages, so import accepts them by name.
  static const std::set<std::string> BUILT_IN = {"platform", "struct", "sys", "os"};
  static const std::regex assertion(R"re(assert version\("([^"]+)"\)=="([^"]+)")re");
  // The search path of this one run. The sys.path statement changes it, so the order of the
  // statements matters: an import or assertion sees only the folders added before it.
  std::vector<fs::path> path = {python.site_packages()};
  // The cut is made at every semicolon, even inside quotes. A trailing semicolon leaves an empty
  // statement, which is refused like any other unknown one.
  for (const std::string& raw : split(program, ';')) {
    const std::string statement = trim(raw);
    std::smatch match;
    if (statement.starts_with("import ")) {
      for (const std::string& name : split(statement.substr(7), ',')) {
        const std::string module = trim(name);
        if (!BUILT_IN.contains(module) && !module_present(path, module))
          throw Exit{1, "ModuleNotFoundError: No module named '" + module + "'"};
      }
    } else if (statement == "from importlib.metadata import version") {
    } else if (statement == "sys.path.insert(0,sys.argv[1])") {
      if (argv.empty()) throw Exit{1, "IndexError: list index out of range"};
      // argv holds what followed the program text, so its element 0 is what the statement calls
      // sys.argv[1]. Inserted at the front, the folder takes precedence over site-packages.
      path.insert(path.begin(), utf8_path(argv[0]));
    } else if (statement == R"(print(platform.python_version(),struct.calcsize("P")*8))") {
      std::cout << python.version << " 64\n";
    } else if (std::regex_match(statement, match, assertion)) {
      // An absent distribution gives an empty optional, which never equals a string, so the
      // assertion fails for a missing package as well as for a wrong version.
      if (distribution_version(path, match[1].str()) != match[2].str())
        throw Exit{1, "AssertionError"};
    } else {
      // Refusing is deliberate strictness: a new statement in a caller's program shows up as a
      // failure instead of passing unchecked.
      throw Exit{1, "SyntaxError: the stand-in cannot run: " + statement};
    }
  }
  return 0;
}

int make_environment(const Interpreter& python, const std::vector<std::string>& args) {
  if (args.size() != 1) throw Exit{2, "usage: venv ENV_DIR"};
  const fs::path folder = utf8_path(args[0]);
  // The copy carries the same version as its maker. Because it lies in Scripts, Interpreter::own
  // later takes this folder as its home, and pip run through it installs here, not into the base
  // installation.
  install_copy(folder / "Scripts" / "python.exe", python.version);
  create_folders(folder / "Lib" / "site-packages");
  write_text(folder / "pyvenv.cfg", "home = " + utf8_text(python.home) +
                                        "\r\ninclude-system-site-packages = false\r\nversion = " +
                                        python.version + "\r\n");
  return 0;
}

// Lets unique_ptr release the handle when fetch_page throws, too.
struct CurlCloser {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

// libcurl calls this once for each piece that arrives, without a terminating null. Returning
// anything but the full byte count would make it abort the transfer.
std::size_t append_body(char* data, std::size_t size, std::size_t count, void* text) {
  static_cast<std::string*>(text)->append(data, size * count);
  return size * count;
}

// A page of the package index, through the system's certificate store.
std::string fetch_page(const std::string& url) {
  std::unique_ptr<CURL, CurlCloser> curl(curl_easy_init());
  std::string body;
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  // Without this an HTTP error such as 404 counts as a successful transfer, and its error page
  // would be searched for wheels.
  curl_easy_setopt(curl.get(), CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
  const CURLcode result = curl_easy_perform(curl.get());
  if (result != CURLE_OK) throw Exit{1, "cannot fetch " + url + ": " + curl_easy_strerror(result)};
  return body;
}

// Brings a name to the form used in the index's URLs: "Typing_Extensions" becomes
// "typing-extensions".
std::string project_name(const std::string& name) {
  std::string result = lower(name);
  std::replace(result.begin(), result.end(), '_', '-');
  std::replace(result.begin(), result.end(), '.', '-');
  return result;
}

struct Requirement {
  std::string name;
  std::string version;  // empty: any
  std::string hash;     // empty: none pinned
};

// Each line is one requirement: "demo==1.2 --hash=sha256:ab" gives the name demo, version 1.2 and
// hash ab. A second plain word is an error, and so is a trailing backslash, so a requirement and
// its hash must share a line.
std::vector<Requirement> requirements(const fs::path& file) {
  std::vector<Requirement> result;
  for (std::string line : split(file_text(file), '\n')) {
    // Only a # in the first column makes a comment, by cutting the line to nothing; elsewhere it
    // stays part of the text.
    line = trim(line.substr(0, line.find('#') == 0 ? 0 : line.size()));
    // Splitting at the line feed leaves the carriage return of a CRLF ending, which would
    // otherwise end up in the version or hash.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    Requirement requirement;
    for (const std::string& word : split(line, ' ')) {
      if (word.empty()) continue;
      if (word.starts_with("--hash=sha256:")) {
        // 14 is the length of "--hash=sha256:". Of several hashes on a line the last one is kept.
        requirement.hash = word.substr(14);
      } else if (requirement.name.empty()) {
        // Without "==" the position is npos, so the whole word becomes the name and the version
        // stays empty, which choose() takes as no restriction.
        const std::size_t pin = word.find("==");
        requirement.name = project_name(word.substr(0, pin));
        if (pin != std::string::npos) requirement.version = word.substr(pin + 2);
      } else {
        throw Exit{1, "ERROR: Invalid requirement: " + line};
      }
    }
    result.push_back(requirement);
  }
  return result;
}

struct Wheel {
  std::string url;
  std::string file;
  std::string sha256;
};

// The wheel of the index that a requirement selects: its pinned version, else the newest.
Wheel choose(const std::string& index, const Requirement& requirement) {
  const std::string page_url = index + "/" + requirement.name + "/";
  const std::string page = fetch_page(page_url);
  // Only links to a .whl with a SHA-256 fragment count; others are passed over. The captured name
  // is joined to the project page's URL, so it has to be relative to that page.
  static const std::regex link(R"re(href="([^"#]+\.whl)#sha256=([0-9a-f]{64})")re");
  std::optional<Wheel> best;
  std::string best_version;
  for (std::sregex_iterator at(page.begin(), page.end(), link), end; at != end; ++at) {
    const std::string file = (*at)[1].str();
    const std::vector<std::string> parts = split(file, '-');
    if (parts.size() < 2) continue;
    // In a wheel's file name the version is the second field: "demo-1.2-py3-none-any.whl" gives
    // "1.2".
    const std::string& version = parts[1];
    if (!requirement.version.empty() && version != requirement.version) continue;
    // The comparison is strict, so among wheels of equal version the first on the page is kept.
    if (!best || version > best_version) {
      best = Wheel{page_url + file, file, (*at)[2].str()};
      best_version = version;
    }
  }
  if (!best)
    throw Exit{1, "ERROR: No matching distribution found for " + requirement.name +
                      (requirement.version.empty() ? "" : "==" + requirement.version)};
  // Compares the pin with the digest that the index states. That same digest goes to the download
  // through fetch_wheel, which ties the pin to the file's content.
  if (!requirement.hash.empty() && requirement.hash != best->sha256)
    throw Exit{1, "ERROR: THESE PACKAGES DO NOT MATCH THE HASHES FROM THE REQUIREMENTS FILE."};
  return *best;
}

// The verified download of a wheel into `folder`, by the setup's own download.
fs::path fetch_wheel(const Wheel& wheel, const fs::path& folder) {
  Json record = Json::object();
  record["url"] = wheel.url;
  record["sha256"] = wheel.sha256;
  // Never set, so the download is not cancelled from here; the tests stop it by ending the
  // process.
  CancelFlag never;
  return download(record, folder / utf8_path(wheel.file), never);
}

void hold_while_asked() {
  const std::optional<fs::path> hold = variable_path("STAND_IN_HOLD");
  if (!hold || !fs::exists(*hold)) return;
  fs::path pid = *hold;
  pid += ".pid";
  // The id is written under another name and then renamed, so that whoever waits for the .pid file
  // never finds it empty or half written.
  write_text(utf8_path(utf8_text(pid) + ".new"), std::to_string(::GetCurrentProcessId()));
  fs::rename(utf8_path(utf8_text(pid) + ".new"), pid);
  // The steady clock is not moved by changes of the system time. Once the limit passes, the
  // installation simply goes on, so a forgotten hold file cannot block it forever.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (fs::exists(*hold) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

int pip(const Interpreter& python, const std::vector<std::string>& args) {
  std::string command, index;
  fs::path file, target, cache, dest;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Steps the loop's own index past the value, so the next round starts at the following option.
    // The reference a still names the option for the error message.
    const auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw Exit{2, "option " + a + " requires an argument"};
      return args[++i];
    };
    // Accepted without effect, since the behaviour does not depend on them: choose() considers
    // wheels only, dependencies are not followed, and the download command below demands hashes in
    // any case.
    if (a == "--isolated" || a == "--upgrade" || a == "--only-binary=:all:" || a == "--no-deps" ||
        a == "--require-hashes") {
    } else if (a == "--index-url") {
      index = value();
    } else if (a == "--cache-dir") {
      cache = utf8_path(value());
    } else if (a == "-r") {
      file = utf8_path(value());
    } else if (a == "--target") {
      target = utf8_path(value());
    } else if (a == "--dest") {
      dest = utf8_path(value());
    } else if (command.empty() && (a == "install" || a == "download" || a == "check")) {
      command = a;
    } else {
      throw Exit{2, "no such option: " + a};
    }
  }
  // Answered before the test for --index-url and -r, because check is called without them. It
  // inspects nothing and always succeeds.
  if (command == "check") {
    std::cout << "No broken requirements found.\n";
    return 0;
  }
  if (index.empty() || file.empty()) throw Exit{2, "the stand-in needs --index-url and -r"};
  if (command == "download") {
    if (dest.empty()) throw Exit{2, "download needs --dest"};
    for (const Requirement& requirement : requirements(file)) {
      if (requirement.hash.empty())
        throw Exit{1, "ERROR: Hashes are required in --require-hashes mode: " + requirement.name};
      // The wheels stay packed in the destination folder; only install unpacks them.
      fetch_wheel(choose(index, requirement), dest);
    }
    std::cout << "Successfully downloaded\n";
    return 0;
  }
  // The pause comes before the first download, so a process ended while it waits has installed no
  // package file.
  hold_while_asked();
  if (cache.empty()) throw Exit{2, "install needs --cache-dir"};
  const fs::path site = target.empty() ? python.site_packages() : target;
  for (const Requirement& requirement : requirements(file)) {
    const fs::path wheel = fetch_wheel(choose(index, requirement), cache / "wheels");
    // Names that end in a slash are folder entries. They are skipped because write_text creates
    // the folders that a file needs. Existing files are overwritten, which makes a repeated
    // installation work without special handling.
    for (const WheelMember& member : read_wheel(file_text(wheel), utf8_text(wheel.filename())))
      if (!member.entry.name.ends_with("/"))
        write_text(site / utf8_path(member.entry.name), member.bytes);
  }
  std::cout << "Successfully installed\n";
  return 0;
}

int playwright(const Interpreter& python, const std::vector<std::string>& args) {
  if (args != std::vector<std::string>{"install", "chromium-headless-shell"})
    throw Exit{1, "usage: python -m playwright install chromium-headless-shell"};
  // The package must already be in this interpreter's site-packages, so pip install has to run
  // before this command.
  const fs::path package = python.site_packages() / "playwright";
  if (!fs::exists(package / "__init__.py")) throw Exit{1, "No module named playwright"};
  const std::optional<fs::path> browsers = variable_path("PLAYWRIGHT_BROWSERS_PATH");
  if (!browsers) throw Exit{1, "PLAYWRIGHT_BROWSERS_PATH is not set"};
  const fs::path carried = package / "driver" / "browsers";
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(carried)) {
    if (!entry.is_regular_file()) continue;
    // Keeps the layout below the carried folder: driver/browsers/a/b lands at a/b in the requested
    // folder.
    const fs::path target = *browsers / entry.path().lexically_relative(carried);
    create_folders(target.parent_path());
    copy_file_over(entry.path(), target);
  }
  std::cout << "installed chromium-headless-shell\n";
  return 0;
}

// Writes a byte-code file of each source below the folder, for each optimisation level asked.
int compileall(const Interpreter& python, const std::vector<std::string>& args) {
  std::vector<std::string> levels;
  std::string strip, prefix;
  fs::path folder;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-q" || a == "-f") continue;
    // Past the two plain flags, every option has a value. Checking that here, once, keeps each ++i
    // below within the arguments.
    if (i + 1 >= args.size() && a.starts_with("-")) throw Exit{2, "missing value of " + a};
    if (a == "--invalidation-mode") {
      if (args[++i] != "checked-hash") throw Exit{2, "unsupported invalidation mode"};
    } else if (a == "-o") {
      levels.push_back(args[++i]);
    } else if (a == "-s") {
      strip = args[++i];
    } else if (a == "-p") {
      prefix = args[++i];
    } else if (!a.starts_with("-") && folder.empty()) {
      folder = utf8_path(a);
    } else {
      throw Exit{2, "unrecognized arguments: " + a};
    }
  }
  std::string tag = minor_of(python.version);
  tag.erase(std::remove(tag.begin(), tag.end(), '.'), tag.end());
  // The sources are collected before anything is written: adding __pycache__ folders to a tree
  // while it is being walked leaves it unspecified whether the walk meets them.
  std::vector<fs::path> sources;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file() && entry.path().extension() == ".py")
      sources.push_back(entry.path());
  for (const fs::path& source : sources) {
    // Replaces the stripped folder by the prefix: with C:/kit and ".", C:/kit/tools/a.py is shown
    // as "./tools/a.py". The written content thus does not depend on where the kit lies.
    const std::string shown =
        prefix + "/" + utf8_text(source.lexically_relative(utf8_path(strip)).generic_u8string());
    // Without any -o there are no levels, and no file is written.
    for (const std::string& level : levels) {
      // Level 0 has no suffix, level 2 gives names such as sample_startup.cpython-313.opt-2.pyc.
      const std::string suffix = level == "0" ? "" : ".opt-" + level;
      write_text(source.parent_path() / "__pycache__" /
                     utf8_path(utf8_text(source.stem()) + ".cpython-" + tag + suffix + ".pyc"),
                 "stand-in byte code of " + shown + "\n");
    }
  }
  return 0;
}

int python(const std::vector<std::string>& all) {
  // Comes before the options are looked at, so a copy without a version trailer fails whatever it
  // was asked.
  const Interpreter self = Interpreter::own();
  std::size_t i = 0;
  while (i < all.size() && (all[i] == "-I" || all[i] == "-B")) ++i;
  // Both the switch and its operand must be there, which makes all[i + 1] and the start of rest
  // valid below.
  if (i + 1 >= all.size()) throw Exit{2, "the stand-in needs -c or -m"};
  // What follows the switch and its operand: for "-I -m pip check" i is 1, so rest starts at index
  // 3 and holds only "check".
  const std::vector<std::string> rest(all.begin() + static_cast<long>(i) + 2, all.end());
  if (all[i] == "-c") return run_program(self, all[i + 1], rest);
  if (all[i] != "-m") throw Exit{2, "unknown option " + all[i]};
  const std::string& module = all[i + 1];
  if (module == "venv") return make_environment(self, rest);
  if (module == "pip") return pip(self, rest);
  if (module == "playwright") return playwright(self, rest);
  if (module == "compileall") return compileall(self, rest);
  throw Exit{1, "No module named " + module};
}

// --- the other applications ----------------------------------------------------------------

int blender(const std::vector<std::string>& args) {
  if (args != std::vector<std::string>{"--version"})
    throw Exit{1, "the stand-in only tells its version"};
  std::cout << "Blender " << own_version() << "\n\tbuild hash: stand-in\n";
  return 0;
}

int ffmpeg(const std::vector<std::string>& args) {
  if (args != std::vector<std::string>{"-version"})
    throw Exit{1, "the stand-in only tells its version"};
  // The version is followed directly by a hyphen, which lets a reader look for "ffmpeg version
  // 1.2-" without also matching 1.2.3.
  std::cout << "ffmpeg version " << own_version()
            << "-full_build-www.gyan.dev Copyright (c) 2000-2025 the FFmpeg developers\n";
  return 0;
}

int vswhere(const std::vector<std::string>& args) {
  // The whole list must match, order included, so a changed question from the setup fails here.
  // The answer does not use own_version.
  const std::vector<std::string> expected = {"-latest",
                                             "-products",
                                             "*",
                                             "-requires",
                                             "Microsoft.VisualStudio.Component.VC.Tools.x86.x64",
                                             "-property",
                                             "installationPath"};
  if (args != expected) throw Exit{1, "the stand-in answers only the setup's question"};
  std::cout << "C:\\Program Files (x86)\\Microsoft Visual Studio\\2022\\BuildTools\n";
  return 0;
}

}  // namespace
}  // namespace gr

int main(int argc, char** argv) {
  // The file name alone picks the part, in lower case, so that WINGET.EXE works as well as
  // winget.exe.
  const std::string name = gr::lower(gr::utf8_text(gr::platform::executable_path().stem()));
  // Recorded before the arguments are examined, so refused calls and unknown names appear in the
  // log too.
  gr::record_call(name);
  const std::vector<std::string> args = gr::platform::arguments(argc, argv);
  try {
    if (name == "winget") return gr::winget(args);
    if (name == "python") return gr::python(args);
    if (name == "blender") return gr::blender(args);
    if (name == "ffmpeg") return gr::ffmpeg(args);
    if (name == "vswhere") return gr::vswhere(args);
    std::cerr << "unknown stand-in: " << name << "\n";
    return 2;
  } catch (const gr::Exit& exit) {
    // Exit does not derive from std::exception, so it needs a handler of its own; the one below
    // would not catch it.
    std::cerr << exit.message << "\n";
    return exit.code;
  } catch (const std::exception& failure) {
    // Failures of the file system and of the shared helpers arrive here and end with code 1
    // instead of terminating the process abnormally.
    std::cerr << failure.what() << "\n";
    return 1;
  }
}
