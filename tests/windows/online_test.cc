// An online kit on Windows, as a player meets it: the setup prepares the kit's tools over HTTPS
// with the Windows certificate store, through the package manager and the applications it
// installs (stand-ins of ours, tests/windows/app_stand_in.cc), survives being ended in a
// download and in a command, repairs a damaged overlay, and installs and plays with the
// acquired tools, unattended and in the real program's window.
//
// Run by online_suite.sh (on a private virtual X display, with_display.sh), which starts the
// package index and download server of the online rig on 127.0.0.1 (support/online_rig.py), makes
// its certificate authority trusted by the system, and names the rig's folder in ONLINE_RIG.
#include <windows.h>

#include <gtest/gtest.h>
#include <wincrypt.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/text.h"
#include "core/documents.h"
#include "core/json.h"
#include "core/presentation.h"
#include "core/verify.h"
#include "platform/program.h"
#include "support/add_on_steps.h"
#include "support/install_fixture.h"
#include "support/kit_fixture.h"
#include "support/messages.h"
#include "support/temp_dir.h"
#include "support/windows_helper.h"
#include "window/win32/manual_dialog.h"
#include "window/win32/setup_window.h"
#include "windows/own_desktop.h"
#include "windows/programs.h"

namespace gr {
namespace {

// From scratch, on a PC without the applications.
std::vector<std::string> fresh_statuses() {
  std::vector<std::string> texts = {"Install Python", "Install Blender", "Install Ffmpeg",
                                    "Install Cpp Build Tools"};
  texts.insert(texts.end(), test::FRESH_ACQUISITION.begin(), test::FRESH_ACQUISITION.end());
  texts.push_back("Dependencies Ready");
  return texts;
}

fs::path rig() {
  const std::optional<std::string> folder = platform::environment_variable("ONLINE_RIG");
  if (!folder || folder->empty()) throw std::runtime_error("ONLINE_RIG is not set");
  return utf8_path(*folder);
}

// Sets a variable of this process for the life of the object; the setup inherits it.
class Variable {
 public:
  Variable(const std::wstring& name, const std::wstring& value) : name_(name) {
    const DWORD size = ::GetEnvironmentVariableW(name.c_str(), nullptr, 0);
    if (size > 0) {
      std::wstring old(size, L'\0');
      old.resize(::GetEnvironmentVariableW(name.c_str(), old.data(), size));
      old_ = old;
    }
    ::SetEnvironmentVariableW(name.c_str(), value.c_str());
  }
  ~Variable() { ::SetEnvironmentVariableW(name_.c_str(), old_ ? old_->c_str() : nullptr); }
  Variable(const Variable&) = delete;
  Variable& operator=(const Variable&) = delete;

 private:
  std::wstring name_;
  std::optional<std::wstring> old_;
};

// One recorded start of a stand-in: its name and its arguments as Windows split them.
struct Call {
  std::string program;
  std::vector<std::string> arguments;  // without the program's own path
};

class WindowsOnline : public ::testing::Test {
 protected:
  WindowsOnline() {
    f.cache = fs::path(L"C:\\GRO-" + std::to_wstring(::GetCurrentProcessId()));
    fs::remove_all(f.cache);
    setup = f.dir / "Setup ü" / "gloamreach-setup.exe";
    fs::create_directories(setup.parent_path());
    fs::copy_file(beside("gloamreach-setup.exe"), setup);
    fs::create_directories(path_folder);
    fs::copy_file(beside("gr-app-stand-in.exe"), path_folder / "winget.exe");
    forget_python();
    python_version = spec()["winget"]["python"]["version"].get<std::string>();
  }
  ~WindowsOnline() override {
    forget_python();
    std::error_code ignored;
    fs::remove_all(f.cache, ignored);
    fs::remove(rig() / "server" / "gate", ignored);
  }

  // The registration that the Python stand-in's installation left in the prefix.
  static void forget_python() {
    ::RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Python\\PythonCore");
  }

  static Json spec() { return read(rig() / "kit" / "dependencies.json"); }

  // The online kit: the rig's dependency list and support files, a first step that runs the
  // acquired tools, one ordinary step and the payload. `edit` may change the dependency list.
  void write_kit(const std::function<void(Json&)>& edit = {}) {
    test::KitFiles files;
    const fs::path source = rig() / "kit";
    for (const char* name :
         {"requirements-blender.txt", "requirements-conversion.txt", "requirements-soulstruct.txt"})
      files[name] = test::read_file(source / name);
    for (const char* folder : {"tools/soulstruct-support", "tools/native-support"})
      for (const fs::directory_entry& entry : fs::directory_iterator(source / folder))
        files[std::string(folder) + "/" + utf8_text(entry.path().filename())] =
            test::read_file(entry.path());
    Json dependencies = spec();
    // The source archive comes through the server's gate, which a test can close.
    std::string& url = dependencies["soulstruct"]["url"].get_ref<std::string&>();
    url.replace(url.find("/files/"), 7, "/gate/");
    if (edit) edit(dependencies);
    files["dependencies.json"] = dependencies.dump(2);
    files["tools/step.exe"] = test::read_file(beside("gr-step-tool.exe"));
    files["tools/engine.exe"] = test::read_file(beside("gr-engine-stand-in.exe"));
    const auto step = [](const std::string& id, const std::string& mode,
                         const std::string& argument, const std::string& output) {
      Json record = Json::object();
      record["id"] = id;
      record["label"] = "Step " + id;
      record["executable"] = "tools/step.exe";
      record["args"] = Json::array({mode, argument});
      record["outputs"] = Json::array({output});
      return record;
    };
    Json overrides = Json::object();
    overrides["dependency_mode"] = "winget-pip";
    overrides["source_files"] = test::source_files();
    overrides["steps"] =
        Json::array({step("tools", "tools", "{kit}", "out/tools.txt"),
                     step("step1", "write", "step1", "out/step1.txt"),
                     step("assemble", "assemble", "{kit}/tools/engine.exe", "payload")});
    overrides["version"] = "1.0.0";
    Json environment = Json::object();
    environment["TEST_RAN_LOG"] = utf8_text(f.ran_log);
    environment["TEST_SOURCES"] = utf8_text(f.sources_file);
    overrides["environment"] = environment;
    test::write_file(f.sources_file, f.sources().dump());
    test::write_kit(f.kit, files, overrides);
  }

  // The variables of the player's PC: its folders, winget on the search path, the rig's index.
  std::vector<std::unique_ptr<Variable>> pc() const {
    const auto server = rig() / "server";
    std::ifstream port_file(server / "port");
    int port = 0;
    port_file >> port;
    std::vector<std::unique_ptr<Variable>> set;
    const auto add = [&](const wchar_t* name, const std::wstring& value) {
      set.push_back(std::make_unique<Variable>(name, value));
    };
    const DWORD size = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
    std::wstring path(size, L'\0');
    path.resize(::GetEnvironmentVariableW(L"PATH", path.data(), size));
    add(L"PATH", path_folder.wstring() + L";" + path);
    add(L"LOCALAPPDATA", (f.dir / "Local").wstring());
    // A new 64-bit process takes ProgramFiles from ProgramW6432.
    add(L"PROGRAMFILES", (f.dir / "Program Files").wstring());
    add(L"ProgramW6432", (f.dir / "Program Files").wstring());
    add(L"PROGRAMFILES(X86)", (f.dir / "Program Files (x86)").wstring());
    add(L"STAND_IN_CALLS", calls_file.wstring());
    add(L"STAND_IN_HOLD", hold.wstring());
    add(L"GLOAMREACH_PACKAGE_INDEX",
        widen("https://127.0.0.1:" + std::to_string(port) + "/files/simple"));
    return set;
  }

  std::vector<std::string> prepare_command() const {
    return {utf8_text(setup), "--prepare-dependencies", "--kit",        utf8_text(f.kit),
            "--cache",        utf8_text(f.cache),       "--status-log", utf8_text(status_log)};
  }

  DWORD prepare() {
    const auto variables = pc();
    fs::remove(calls_file);
    return run_program(prepare_command(), out);
  }

  std::vector<std::string> statuses() const { return lines_of(read_all(status_log)); }

  std::vector<Call> calls() const {
    std::vector<Call> result;
    if (!fs::exists(calls_file)) return result;
    std::istringstream in(test::read_file(calls_file));
    for (std::string line; std::getline(in, line);) {
      const std::size_t tab = line.find('\t');
      std::vector<std::string> arguments = split_command_line(line.substr(tab + 1));
      if (!arguments.empty()) arguments.erase(arguments.begin());
      result.push_back({line.substr(0, tab), arguments});
    }
    return result;
  }

  fs::path dependencies() const {
    return f.cache / "dependencies" / sha(f.kit / "kit.json").substr(0, 12);
  }
  fs::path overlay() const { return dependencies() / "kit"; }
  // What the setup wrote, and the logs of the commands that it ran.
  std::string diagnostics() const {
    std::string text = read_all(out) + read_all(status_log);
    std::error_code ec;
    for (const fs::path& folder : {dependencies() / "logs", f.work() / "setup-logs"})
      for (const fs::directory_entry& log : fs::directory_iterator(folder, ec))
        text += "--- " + utf8_text(log.path().filename()) + "\n" + read_all(log.path());
    return text;
  }

  test::InstallFixture f;
  fs::path setup;
  fs::path path_folder = f.dir / "WinGet Links";
  fs::path calls_file = f.dir / "calls.txt";
  fs::path hold = f.dir / "hold";
  fs::path out = f.dir / "setup.out";
  fs::path status_log = f.dir / "status.log";
  std::string python_version;
};

// An argument with the absolute paths in it written alike, whichever separators they had.
std::string alike(const std::string& argument) {
  if (argument.size() < 3 || argument[1] != ':') return argument;
  return utf8_text(utf8_path(argument).lexically_normal());
}

bool same_call(const Call& call, const Call& wanted) {
  if (call.program != wanted.program || call.arguments.size() != wanted.arguments.size())
    return false;
  for (std::size_t i = 0; i < call.arguments.size(); ++i)
    if (alike(call.arguments[i]) != alike(wanted.arguments[i])) return false;
  return true;
}

// Every expected call appears among the recorded ones, in this order.
void expect_calls_in_order(const std::vector<Call>& calls, const std::vector<Call>& expected) {
  std::size_t at = 0;
  for (const Call& wanted : expected) {
    const auto found = std::find_if(calls.begin() + static_cast<long>(at), calls.end(),
                                    [&](const Call& call) { return same_call(call, wanted); });
    std::string recorded;
    for (const Call& call : calls)
      recorded += call.program + " " + testing::PrintToString(call.arguments) + "\n";
    ASSERT_NE(found, calls.end()) << wanted.program << " "
                                  << testing::PrintToString(wanted.arguments) << "\nrecorded:\n"
                                  << recorded;
    at = static_cast<std::size_t>(found - calls.begin()) + 1;
  }
}

// The rig's certificate authority is trusted as Windows trusts one: it is in the system's Root
// store, and nothing of the setup names it. (Wine's schannel leaves the server's certificate
// unchecked when the caller asks for the system's own check, so under Wine this test, not a
// refused download, shows that the trust comes from the store.)
TEST(WindowsOnlineTrust, RigAuthorityIsInTheSystemRootStore) {
  HCERTSTORE store = ::CertOpenSystemStoreW(0, L"ROOT");
  ASSERT_NE(store, nullptr);
  const PCCERT_CONTEXT found = ::CertFindCertificateInStore(
      store, X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_STR_W, L"Download Test CA", nullptr);
  EXPECT_NE(found, nullptr);
  if (found) ::CertFreeCertificateContext(found);
  ::CertCloseStore(store, 0);
}

// The acquisition's own durable steps, stopped and run out of room as on Linux
// (support/add_on_steps.h), here with Windows file semantics (a file open elsewhere keeps its
// name until it is closed) and the downloads over the system's HTTPS and Root store.
class WindowsAddOnSteps : public ::testing::Test {
 protected:
  test::TempDir dir_;
  test::AddOnSteps steps_{rig(), dir_.path() / "steps"};
};

TEST_F(WindowsAddOnSteps, StoppedAtAnyDurableOperationTrustNothingHalfWritten) {
  test::expect_stops_trust_nothing_half_written(steps_, "acquisition");
}

TEST_F(WindowsAddOnSteps, AFullDiskFailsTheWriteNamingItsFileAndLeavesNothingTrusted) {
  test::expect_full_disk_leaves_nothing_trusted(steps_);
}

TEST_F(WindowsOnline, PreparesFromScratchThenReusesThenRepairs) {
  write_kit();
  ASSERT_EQ(prepare(), 0u) << diagnostics();
  EXPECT_EQ(statuses(), fresh_statuses()) << diagnostics();

  // The commands as Windows handed them over: the package manager's installations first, then
  // the interpreters with the overlay's and the dependency folder's paths.
  const Json packages = spec()["winget"];
  const auto install = [&](const std::string& name, std::vector<std::string> extra) {
    std::vector<std::string> arguments = {"install",
                                          "--id",
                                          packages[name]["id"].get<std::string>(),
                                          "--exact",
                                          "--source",
                                          "winget",
                                          "--version",
                                          packages[name]["version"].get<std::string>(),
                                          "--accept-source-agreements",
                                          "--accept-package-agreements",
                                          "--silent"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return Call{"winget", arguments};
  };
  const std::string index = read_all(rig() / "server" / "port");
  const std::string pip_index = "https://127.0.0.1:" + index + "/files/simple";
  const std::string tools = utf8_text(overlay() / "tools");
  const std::string folder = utf8_text(dependencies());
  const auto in = [](const fs::path& base, const std::string& name) {
    return utf8_text(base / utf8_path(name));
  };
  expect_calls_in_order(
      calls(),
      {install("python", {"--scope", "user"}),
       install("blender", {}),
       install("ffmpeg", {}),
       install("cpp", {"--override", packages["cpp"]["override"].get<std::string>()}),
       {"vswhere",
        {"-latest", "-products", "*", "-requires",
         "Microsoft.VisualStudio.Component.VC.Tools.x86.x64", "-property", "installationPath"}},
       {"python", {"-I", "-m", "venv", in(overlay(), "tools/python")}},
       {"python",
        {"-I", "-m", "pip", "--isolated", "install", "--index-url", pip_index, "--cache-dir",
         in(dependencies(), "pip-cache"), "-r", in(overlay(), "requirements-conversion.txt")}},
       {"python", {"-I", "-m", "pip", "check"}},
       {"python",
        {"-I", "-m", "pip", "--isolated", "install", "--index-url", pip_index, "--upgrade",
         "--target", in(overlay(), "tools/blender-extras"), "--cache-dir",
         in(dependencies(), "pip-cache"), "-r", in(overlay(), "requirements-blender.txt")}},
       {"python", {"-I", "-m", "playwright", "install", "chromium-headless-shell"}},
       {"python",
        {"-I", "-m", "pip", "--isolated", "download", "--index-url", pip_index,
         "--only-binary=:all:", "--no-deps", "--require-hashes", "--dest",
         in(dependencies(), "soulstruct-wheels"), "-r",
         in(overlay(), "requirements-soulstruct.txt")}},
       {"python",
        {"-B", "-m", "compileall", "-q", "-f", "--invalidation-mode", "checked-hash", "-o", "0",
         "-o", "1", "-o", "2", "-s", utf8_text(overlay()), "-p", ".",
         in(overlay(), "tools/blender")}}});
  EXPECT_TRUE(fs::is_regular_file(overlay() / "tools" / "python" / "Scripts" / "python.exe"));
  EXPECT_TRUE(fs::is_regular_file(overlay() / "tools" / "ffmpeg" / "ffmpeg.exe"));
  EXPECT_TRUE(fs::is_regular_file(overlay() / "tools" / "io_soulstruct.zip"));
  EXPECT_TRUE(fs::is_regular_file(overlay() / "tools" / "blender" / "5.2" / "scripts" / "startup" /
                                  "__pycache__" / "sample_startup.cpython-313.opt-2.pyc"));
  EXPECT_TRUE(fs::is_regular_file(dependencies() / "ready.json"));

  // Again: the receipt verifies, nothing is started.
  ASSERT_EQ(prepare(), 0u) << diagnostics();
  EXPECT_EQ(statuses(),
            (std::vector<std::string>{"Checking Downloaded Dependencies", "Dependencies Ready"}))
      << diagnostics();
  EXPECT_TRUE(calls().empty()) << read_all(calls_file);

  // One damaged file of the overlay: the acquisition runs again and finds the applications.
  const fs::path ffmpeg = overlay() / "tools" / "ffmpeg" / "ffmpeg.exe";
  const std::string intact = sha(ffmpeg);
  std::ofstream(ffmpeg, std::ios::binary | std::ios::app) << "damage";
  ASSERT_EQ(prepare(), 0u) << diagnostics();
  std::vector<std::string> repaired = {"Checking Downloaded Dependencies",
                                       "Repairing Downloaded Dependencies"};
  repaired.insert(repaired.end(), test::FRESH_ACQUISITION.begin(), test::FRESH_ACQUISITION.end());
  repaired.push_back("Dependencies Ready");
  EXPECT_EQ(statuses(), repaired) << diagnostics();
  EXPECT_EQ(sha(ffmpeg), intact);
  for (const Call& call : calls()) EXPECT_NE(call.program, "winget");
}

// A refused download of the source archive: the message, and nothing promoted.
struct RefusedDownload {
  const char* name;
  std::function<void(Json& source, const std::string& server)> edit;
  const char* message;
  bool pending_left;  // the pending file stays, empty
};

const RefusedDownload REFUSED_DOWNLOADS[] = {
    {"WrongDigest",
     [](Json& source, const std::string&) { source["sha256"] = std::string(64, '0'); },
     "Dependency download checksum mismatch. Run setup again: soulstruct-source.zip", false},
    {"RedirectToHttp",
     [](Json& source, const std::string& server) {
       source["url"] = server + "/redirect-http/files/soulstruct-source.zip";
     },
     "Insecure download redirect", true}};

class WindowsOnlineRefused : public WindowsOnline,
                             public ::testing::WithParamInterface<RefusedDownload> {};

TEST_P(WindowsOnlineRefused, PromotesNothing) {
  const std::string server = "https://127.0.0.1:" + read_all(rig() / "server" / "port");
  write_kit([&](Json& dependencies) { GetParam().edit(dependencies["soulstruct"], server); });
  ASSERT_EQ(prepare(), 1u) << diagnostics();
  EXPECT_NE(diagnostics().find(GetParam().message), std::string::npos) << diagnostics();
  const fs::path archive = dependencies() / "downloads" / "soulstruct-source.zip";
  EXPECT_FALSE(fs::exists(archive));
  const fs::path pending = utf8_path(utf8_text(archive) + ".partial");
  EXPECT_EQ(fs::exists(pending), GetParam().pending_left);
  if (GetParam().pending_left) {
    EXPECT_EQ(fs::file_size(pending), 0u);
  }
  EXPECT_FALSE(fs::exists(dependencies() / "ready.json"));
}

INSTANTIATE_TEST_SUITE_P(Downloads, WindowsOnlineRefused, ::testing::ValuesIn(REFUSED_DOWNLOADS),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(WindowsOnline, EndedInACommandAndInADownloadThenCompletes) {
  write_kit();
  const auto variables = pc();
  // Ended while pip installs: the job object ends the interpreter with the setup.
  test::write_file(hold, "hold");
  const fs::path pip_pid = utf8_path(utf8_text(hold) + ".pid");
  {
    Started prepare(prepare_command(), out);
    ASSERT_TRUE(within_two_minutes([&] { return fs::exists(pip_pid) || !prepare.running(); }))
        << diagnostics();
    ASSERT_TRUE(prepare.running()) << diagnostics();
    prepare.terminate();
  }
  EXPECT_TRUE(test::process_ended(std::stoul(test::read_file(pip_pid)), 60'000))
      << "the command outlived the ended setup";
  fs::remove(hold);
  EXPECT_FALSE(fs::exists(dependencies() / "ready.json"));

  // Ended while the source archive arrives.
  const fs::path gate = rig() / "server" / "gate";
  const fs::path archive = dependencies() / "downloads" / "soulstruct-source.zip";
  const fs::path pending = utf8_path(utf8_text(archive) + ".partial");
  test::write_file(gate, "closed");
  {
    Started prepare(prepare_command(), out);
    ASSERT_TRUE(within_two_minutes([&] { return fs::exists(pending) || !prepare.running(); }))
        << diagnostics();
    ASSERT_TRUE(prepare.running()) << diagnostics();
    prepare.terminate();
  }
  fs::remove(gate);
  EXPECT_FALSE(fs::exists(archive));
  // Whatever a pending file holds is never taken for the archive.
  test::write_file(pending, "not the archive");

  ASSERT_EQ(run_program(prepare_command(), out), 0u) << diagnostics();
  EXPECT_EQ(statuses().back(), "Dependencies Ready") << diagnostics();
  EXPECT_EQ(sha(archive), spec()["soulstruct"]["sha256"].get<std::string>());
  EXPECT_FALSE(fs::exists(pending));
}

TEST_F(WindowsOnline, UnattendedInstallsWithTheAcquiredToolsAndPlays) {
  write_kit();
  const fs::path log = f.cache / "setup-status.log";
  {
    const auto variables = pc();
    ASSERT_EQ(run_program({utf8_text(setup), "--unattended", "--kit", utf8_text(f.kit), "--disc",
                           utf8_text(f.disc), "--dsr", utf8_text(f.dsr), "--destination",
                           utf8_text(f.target), "--cache", utf8_text(f.cache)},
                          out),
              0u)
        << diagnostics() << read_all(log);
  }
  ASSERT_FALSE(lines_of(read_all(log)).empty());
  EXPECT_EQ(lines_of(read_all(log)).back(), "Installation Complete");
  EXPECT_EQ(f.ran(), (std::vector<std::string>{"tools", "step1", "assemble"}));
  // The first step ran the overlay's interpreters, Blender and ffmpeg.
  const fs::path release =
      f.target / utf8_path(read(f.target / "current.json")["release"].get<std::string>());
  const std::string report = read_all(release / "data" / "tools.txt");
  EXPECT_NE(report.find("Blender " + spec()["winget"]["blender"]["version"].get<std::string>()),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("ffmpeg version " +
                        spec()["winget"]["ffmpeg"]["version"].get<std::string>() + "-"),
            std::string::npos)
      << report;

  const fs::path record = f.dir / "engine";
  const fs::path play_out = f.dir / "play.out";
  ASSERT_EQ(play_through_cmd(f.target, record, play_out), 0u) << read_all(play_out);
  const std::vector<std::string> arguments =
      split_command_line(read_all(utf8_path(utf8_text(record) + ".cmdline")));
  ASSERT_FALSE(arguments.empty());
  EXPECT_EQ(fs::path(utf8_path(arguments[0])).lexically_normal(),
            (release / "engine" / "zodazurur.exe").lexically_normal());
}

// Every one of `wanted` appears among `lines`, in this order.
::testing::AssertionResult in_order(const std::vector<std::string>& lines,
                                    const std::vector<std::string>& wanted) {
  auto at = lines.begin();
  for (const std::string& line : wanted) {
    at = std::find(at, lines.end(), line);
    if (at == lines.end())
      return ::testing::AssertionFailure() << "\"" << line << "\" missing or out of order in\n"
                                           << testing::PrintToString(lines);
    ++at;
  }
  return ::testing::AssertionSuccess();
}

// The same installation in the real program's window, as a player on Windows meets it: the
// package manager refuses Blender's download, the window asks for a manual installation and
// asks again while Blender is missing, the player installs it and continues, the run ends ready
// to play, and Play starts the game.
TEST_F(WindowsOnline, WindowInstallsWithAManualBlenderAndPlays) {
  using namespace gr::window::win32;
  write_kit();
  // HTTP 403, as winget reports it.
  test::write_file(f.dir / "winget-exit-blender", "0x80190193");
  const fs::path record = f.dir / "engine";
  const auto variables = pc();
  Variable recording(L"FAKE_ENGINE_RECORD", record.wstring());
  Started program({utf8_text(setup), "--skip-long-path-prompt", "--kit", utf8_text(f.kit), "--disc",
                   utf8_text(f.disc), "--dsr", utf8_text(f.dsr), "--destination",
                   utf8_text(f.target), "--cache", utf8_text(f.cache)},
                  out, test::own_desktop());
  const HWND window = test::shown_window(program, SETUP_WINDOW_CLASS);
  ASSERT_TRUE(window) << read_all(out);
  const auto label = [&](int id) { return test::window_text(test::descendant(window, id)); };
  const auto view = [&] { return label(PHASE_LABEL) + ": " + label(STATUS_LABEL); };

  // The phases that the window shows, each once for as long as it lasts.
  std::vector<std::string> phases;
  const auto watch = [&] {
    const std::string phase = label(PHASE_LABEL);
    if (!phase.empty() && (phases.empty() || phases.back() != phase)) phases.push_back(phase);
  };
  const auto prompt = [&](const std::string& message_begins) {
    HWND found = nullptr;
    within(std::chrono::minutes(5), [&] {
      watch();
      found = ::FindWindowW(MANUAL_DIALOG_CLASS, nullptr);
      return (found && ::IsWindowVisible(found) &&
              test::window_text(test::descendant(found, MANUAL_MESSAGE)).rfind(message_begins, 0) ==
                  0) ||
             !program.running();
    });
    return found;
  };

  test::press(window, INSTALL_BUTTON);
  const std::string version = spec()["winget"]["blender"]["version"].get<std::string>();
  HWND dialog = prompt("Windows could not download Blender " + version + " (HTTP 403).");
  ASSERT_TRUE(dialog && program.running()) << view() << diagnostics();
  EXPECT_EQ(test::window_text(dialog), "Install Blender to Continue");
  const std::string address = test::window_text(test::descendant(dialog, MANUAL_URL));
  EXPECT_EQ(address.rfind("https://download.blender.org/release/", 0), 0u) << address;
  EXPECT_NE(address.find("blender-" + version + "-windows-x64.msi"), std::string::npos) << address;
  EXPECT_EQ(label(PHASE_LABEL), "Waiting for Blender");
  EXPECT_EQ(label(STATUS_LABEL), "Install Blender, then click Continue in the prompt.");

  // Continue before Blender is there: the run checks, finds nothing and asks again.
  test::press(dialog, MANUAL_CONTINUE);
  dialog = prompt("Blender " + version + " was not found or could not start.");
  ASSERT_TRUE(dialog && program.running()) << view() << diagnostics();

  // The player installs Blender (the package manager's stand-in, no longer refusing, puts it
  // where a manual installation goes) and continues.
  fs::remove(f.dir / "winget-exit-blender");
  ASSERT_EQ(run_program({utf8_text(path_folder / "winget.exe"), "install", "--id",
                         spec()["winget"]["blender"]["id"].get<std::string>(), "--exact",
                         "--source", "winget", "--version", version},
                        f.dir / "player.out"),
            0u)
      << read_all(f.dir / "player.out");
  test::press(dialog, MANUAL_CONTINUE);
  ASSERT_TRUE(within(std::chrono::minutes(10), [&] {
    watch();
    const std::string phase = label(PHASE_LABEL);
    return phase == "Finished" || phase == "Setup Stopped" || phase == "Stopped" ||
           !program.running();
  })) << view();
  ASSERT_EQ(label(PHASE_LABEL), "Finished") << view() << diagnostics();
  EXPECT_EQ(label(STATUS_LABEL), "Installation complete. Ready to play.");
  EXPECT_FALSE(::FindWindowW(MANUAL_DIALOG_CLASS, nullptr));
  EXPECT_EQ(f.ran(), (std::vector<std::string>{"tools", "step1", "assemble"}));

  // The window went through the acquisition's phase, the pause and the conversion's phases.
  for (const std::string& phase : phases)
    EXPECT_TRUE(phase == "Waiting for Blender" || phase == "Finished" ||
                std::find(PHASES.begin(), PHASES.end(), phase) != PHASES.end())
        << phase;
  EXPECT_TRUE(in_order(phases, {"Tools", "Waiting for Blender", "Tools", "Finished"}));
  // The setup log holds every status text of the run, the manual pause's among them.
  const fs::path logs = f.dir / "Local" / "Gloamreach" / "logs";
  std::vector<std::string> log;
  for (const fs::directory_entry& entry : fs::directory_iterator(logs))
    log = lines_of(read_all(entry.path()));
  EXPECT_TRUE(
      in_order(log, {"Install Python", "Install Blender", "Waiting for Blender Installation",
                     "Checking Blender Installation", "Waiting for Blender Installation",
                     "Checking Blender Installation", "Blender Installation Verified",
                     "Install Ffmpeg", "Verifying Acquired Tools", "Installation Complete"}));

  // Play starts the game of the new release; the window stays.
  test::press(window, PLAY_BUTTON);
  const fs::path command_line = utf8_path(utf8_text(record) + ".cmdline");
  ASSERT_TRUE(within_two_minutes([&] { return fs::exists(command_line); })) << view();
  const fs::path release =
      f.target / utf8_path(read(f.target / "current.json")["release"].get<std::string>());
  const std::vector<std::string> arguments = split_command_line(read_all(command_line));
  ASSERT_FALSE(arguments.empty());
  EXPECT_EQ(fs::path(utf8_path(arguments[0])).lexically_normal(),
            (release / "engine" / "zodazurur.exe").lexically_normal());

  ::PostMessageW(window, WM_CLOSE, 0, 0);
  ASSERT_EQ(::WaitForSingleObject(program.process(), 120'000), WAIT_OBJECT_0);
  DWORD code = 1;
  ::GetExitCodeProcess(program.process(), &code);
  EXPECT_EQ(code, 0u);
}

}  // namespace
}  // namespace gr
