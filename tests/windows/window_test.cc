// The Windows setup window, built in this process and driven by messages as a player's clicks
// would drive it: field texts set, buttons clicked, labels, button states and sizes read. The
// window's logic is the run control's and is tested with it; these tests prove what the Win32
// window adds: that its controls show the run control's view, that its buttons reach it, and
// that real runs with the Windows step tools, real cancellation, the manual prompt, Play, the
// long-path switch (the prefix's reg.exe) and the real program's close button work through it.
//
// The test program runs on a private virtual X display (with_display.sh) and, since the Wine
// suite's own desktop has no display, on a desktop of its own (own_desktop.cc).
#include "window/win32/controls.h"
#include "window/win32/setup_window.h"

#include <windows.h>

#include <gtest/gtest.h>
#include <shellapi.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/text.h"
#include "core/documents.h"
#include "core/run/default_settings.h"
#include "platform/command_line.h"
#include "platform/program.h"
#include "platform/windows/win_text.h"
#include "support/install_fixture.h"
#include "support/temp_dir.h"
#include "support/windows_helper.h"
#include "windows/own_desktop.h"
#include "windows/step_kit.h"

namespace gr::window::win32 {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using platform::narrow;
using platform::widen;
using test::beside;

// A click as the button gets it from the mouse: nothing happens on a disabled button.
void click(HWND button) {
  ::SendMessageW(button, BM_CLICK, 0, 0);
}

struct ClientSize {
  int width;
  int height;
  bool operator==(const ClientSize&) const = default;
};

void PrintTo(const ClientSize& size, std::ostream* out) {
  *out << size.width << "x" << size.height;
}

ClientSize client_size(HWND window) {
  RECT client{};
  ::GetClientRect(window, &client);
  return {client.right - client.left, client.bottom - client.top};
}

// What the window showed when a box opened.
struct Seen {
  std::string phase, status;
  bool install = false;
};

// Answers message boxes and pickers instead of a person.
class AnsweringDialogs : public run::Dialogs {
 public:
  std::vector<std::pair<std::string, std::string>> shown;
  std::vector<Seen> seen;
  SetupWindow* window = nullptr;
  bool answer = true;
  void error(const std::string& title, const std::string& text) override { box(title, text); }
  void information(const std::string& title, const std::string& text) override { box(title, text); }
  bool question(const std::string& title, const std::string& text) override {
    box(title, text);
    return answer;
  }
  std::optional<std::string> pick_file(const std::string& title,
                                       const std::vector<Filter>&) override {
    shown.emplace_back(title, "");
    return std::nullopt;
  }
  std::optional<std::string> pick_folder() override { return std::nullopt; }

 private:
  void box(const std::string& title, const std::string& text) {
    shown.emplace_back(title, text);
    if (window && !window->destroyed())
      seen.push_back({text_of(window->phase_label()), text_of(window->status_label()),
                      ::IsWindowEnabled(window->install_button()) != 0});
  }
};

// Runs this thread's messages (the window's timers among them) until `done`: a guard against
// hanging, not a time under test.
bool pump_until(SetupWindow& window, const std::function<bool()>& done) {
  const auto give_up = std::chrono::steady_clock::now() + 120s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (!window.destroyed() && window.dialog_message(message)) continue;
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  return true;
}

// Sets an environment variable for the life of a test.
class ScopedVariable {
 public:
  ScopedVariable(const wchar_t* name, const std::wstring& value) : name_(name) {
    std::wstring old(32767, L'\0');
    const DWORD length = ::GetEnvironmentVariableW(name, old.data(), 32767);
    if (length > 0) old_ = old.substr(0, length);
    ::SetEnvironmentVariableW(name, value.c_str());
  }
  ~ScopedVariable() { ::SetEnvironmentVariableW(name_, old_ ? old_->c_str() : nullptr); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const wchar_t* name_;
  std::optional<std::wstring> old_;
};

class Win32Window : public ::testing::Test {
 protected:
  Win32Window() {
    // The build folder must be short, as the window tells a player to choose it.
    f.cache = fs::path(L"C:\\GRW-" + std::to_wstring(::GetCurrentProcessId()));
    fs::remove_all(f.cache);
    test::write_step_kit(f, hold);
  }
  ~Win32Window() override {
    std::error_code ignored;
    fs::remove_all(f.cache, ignored);
  }

  // Play and the restart start `settings().program`: the engine stand-in, which writes down
  // the command line it was given.
  run::Settings settings(CommandLineOptions args = {}) {
    args.kit = f.kit;
    run::Settings s = run::default_settings(args, f.dir / "app");
    s.program = beside("gr-engine-stand-in.exe");
    s.open_file = [this](const std::string& file) {
      opened.push_back(file);
      return open_works;
    };
    return s;
  }

  std::unique_ptr<SetupWindow> open(run::Settings s) {
    auto window = std::make_unique<SetupWindow>(std::move(s), "", fs::path(), &dialogs);
    window->open();
    dialogs.window = window.get();
    return window;
  }

  void select(SetupWindow& window) {
    // Blanks around a path are trimmed for the run; the field keeps them.
    set_text(window.field("disc"), " " + utf8_text(f.disc) + " ");
    set_text(window.field("dsr"), utf8_text(f.dsr));
    set_text(window.field("target"), utf8_text(f.target));
    set_text(window.field("cache"), utf8_text(f.cache));
  }

  // What the engine stand-in wrote down when Play or the restart started it.
  fs::path recorded(const std::string& suffix) const {
    return utf8_path(utf8_text(record) + suffix);
  }

  // The boxes shown so far, for a failure's message.
  std::string shown() const {
    std::string text;
    for (const auto& [title, message] : dialogs.shown) text += "\n" + title + ": " + message;
    return text;
  }

  std::string phase(SetupWindow& window) { return text_of(window.phase_label()); }
  std::string status(SetupWindow& window) { return text_of(window.status_label()); }

  bool finished(SetupWindow& window, const std::string& phase_text) {
    return pump_until(window, [&] { return phase(window) == phase_text; });
  }

  // The process id that step 3's tool writes while it holds.
  DWORD held_tool(SetupWindow& window) {
    const fs::path pid = utf8_path(utf8_text(hold) + ".pid");
    if (!pump_until(window, [&] { return fs::exists(pid) || !window.control().running(); }) ||
        !fs::exists(pid))
      return 0;
    return static_cast<DWORD>(std::stoul(test::read_file(pid)));
  }

  test::InstallFixture f;
  fs::path hold = f.dir / "hold";
  fs::path record = f.dir / "program";
  // Logs and the default installation folder go below the test's own folder.
  ScopedVariable local{L"LOCALAPPDATA", (f.dir / "local").wstring()};
  ScopedVariable recording{L"FAKE_ENGINE_RECORD", record.wstring()};
  AnsweringDialogs dialogs;
  std::vector<std::string> opened;
  bool open_works = true;  // whether opening a file or an address with the desktop works
};

TEST_F(Win32Window, OpensWithItsDefaultsTextsAndIcons) {
  ScopedVariable drive(L"SystemDrive", L"D:");
  auto window = open(settings());
  EXPECT_EQ(text_of(window->handle()), "Gloamreach Setup");
  EXPECT_EQ(client_size(window->handle()), (ClientSize{800, 610}));
  EXPECT_TRUE(::IsWindowVisible(window->handle()));
  EXPECT_TRUE(::SendMessageW(window->handle(), WM_GETICON, ICON_BIG, 0));
  EXPECT_TRUE(::SendMessageW(window->handle(), WM_GETICON, ICON_SMALL, 0));

  const std::vector<std::pair<std::string, std::string>> labels{{"disc", "Twilight Princess Image"},
                                                                {"dsr", "Dark Souls Remastered"},
                                                                {"target", "Installation Folder"},
                                                                {"cache", "Build Folder"}};
  for (const auto& [key, label] : labels) EXPECT_EQ(text_of(window->label(key)), label) << key;
  EXPECT_EQ(text_of(window->field("disc")), "");
  EXPECT_EQ(text_of(window->field("dsr")), "");
  EXPECT_EQ(utf8_path(text_of(window->field("target"))),
            f.dir / "local" / "Programs" / "Gloamreach");
  EXPECT_EQ(text_of(window->field("cache")), "D:/GRBuild");
  EXPECT_EQ(text_of(window->browse_button("disc")), "Browse");

  EXPECT_EQ(phase(*window), "");
  EXPECT_EQ(text_of(window->clock_label()), "");
  EXPECT_EQ(status(*window), "Ready to install.");
  EXPECT_TRUE(::IsWindowEnabled(window->install_button()));
  EXPECT_FALSE(::IsWindowEnabled(window->cancel_button()));
  EXPECT_FALSE(::IsWindowEnabled(window->play_button()));
  EXPECT_FALSE(::IsWindowEnabled(window->open_log_button()));
  EXPECT_FALSE(window->progress_moving());
  // The details pane is the player's to read, not to edit.
  EXPECT_TRUE(::GetWindowLongPtrW(window->details(), GWL_STYLE) & ES_READONLY);
}

TEST_F(Win32Window, CheckBoxesSetTheWindowSizes) {
  auto window = open(settings());
  struct Step {
    HWND box;
    ClientSize size;
  };
  // Ticked and cleared in the order of the window's table of sizes.
  const std::vector<Step> steps{{window->advanced_box(), {800, 700}},
                                {window->details_box(), {800, 850}},
                                {window->advanced_box(), {800, 790}},
                                {window->details_box(), {800, 610}}};
  for (const Step& step : steps) {
    // A player who widened the window gets the width back at every toggle.
    ::SetWindowPos(window->handle(), nullptr, 0, 0, 1000, 900, SWP_NOMOVE | SWP_NOZORDER);
    click(step.box);
    EXPECT_EQ(client_size(window->handle()), step.size);
    EXPECT_EQ(::IsWindowVisible(window->field("cache")) != 0, is_checked(window->advanced_box()));
    EXPECT_EQ(::IsWindowVisible(window->long_path_button()) != 0,
              is_checked(window->advanced_box()));
    EXPECT_EQ(::IsWindowVisible(window->details()) != 0, is_checked(window->details_box()));
  }
}

TEST_F(Win32Window, AMissingSelectionStartsNothing) {
  auto window = open(settings());
  select(*window);
  set_text(window->field("dsr"), "   ");
  click(window->install_button());
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0], std::make_pair(std::string("Missing Selection"),
                                             std::string("Choose both games and both folders.")));
  EXPECT_TRUE(::IsWindowEnabled(window->install_button()));
  EXPECT_FALSE(window->control().running());
}

TEST_F(Win32Window, InstallsWithTheStepToolsAndShowsTheRun) {
  auto window = open(settings());
  select(*window);
  test::write_file(hold, "hold");
  click(window->install_button());
  // While a step runs, the run's controls are the only ones enabled.
  const DWORD tool = held_tool(*window);
  ASSERT_NE(tool, 0u) << status(*window) << shown();
  EXPECT_FALSE(::IsWindowEnabled(window->install_button()));
  EXPECT_TRUE(::IsWindowEnabled(window->cancel_button()));
  EXPECT_FALSE(::IsWindowEnabled(window->field("disc")));
  EXPECT_FALSE(::IsWindowEnabled(window->browse_button("target")));
  EXPECT_TRUE(window->progress_moving());
  EXPECT_TRUE(pump_until(*window, [&] { return status(*window) == "Step step3 (3/4)"; }))
      << status(*window);
  EXPECT_EQ(text_of(window->clock_label()).rfind("Elapsed 0:0", 0), 0u)
      << text_of(window->clock_label());

  fs::remove(hold);
  ASSERT_TRUE(finished(*window, "Finished")) << phase(*window) << ": " << status(*window);
  EXPECT_EQ(status(*window), "Installation complete. Ready to play.");
  EXPECT_TRUE(test::process_ended(tool, 60'000));
  EXPECT_EQ(f.ran(), (std::vector<std::string>{"step1", "step2", "step3", "assemble"}));
  EXPECT_TRUE(fs::exists(f.target / "current.json"));
  EXPECT_TRUE(::IsWindowEnabled(window->install_button()));
  EXPECT_FALSE(::IsWindowEnabled(window->cancel_button()));
  EXPECT_TRUE(::IsWindowEnabled(window->play_button()));
  EXPECT_TRUE(::IsWindowEnabled(window->open_log_button()));
  EXPECT_TRUE(::IsWindowEnabled(window->field("disc")));
  EXPECT_FALSE(window->progress_moving());
  EXPECT_TRUE(dialogs.shown.empty());

  // The details pane and the setup log hold every status text; the log starts with its title.
  const std::string details = text_of(window->details());
  EXPECT_NE(details.find("Installation Complete"), std::string::npos) << details;
  ASSERT_TRUE(window->control().log_path());
  const std::string log = test::read_file(*window->control().log_path());
  EXPECT_EQ(log.rfind("Gloamreach Setup\r\n", 0), 0u) << log;
  EXPECT_NE(log.find("Installation Complete\r\n"), std::string::npos) << log;
  EXPECT_EQ(window->control().log_path()->parent_path().parent_path(),
            f.dir / "local" / "Gloamreach");

  click(window->open_log_button());
  EXPECT_EQ(opened, (std::vector<std::string>{utf8_text(*window->control().log_path())}));
}

TEST_F(Win32Window, CancelEndsTheStepsToolAndTheRunResumes) {
  auto window = open(settings());
  select(*window);
  test::write_file(hold, "hold");
  click(window->install_button());
  const DWORD tool = held_tool(*window);
  ASSERT_NE(tool, 0u) << status(*window) << shown();

  click(window->cancel_button());
  EXPECT_TRUE(pump_until(*window, [&] { return status(*window) == "Stopping setup..."; }));
  EXPECT_FALSE(::IsWindowEnabled(window->cancel_button()));
  ASSERT_TRUE(finished(*window, "Stopped")) << status(*window);
  EXPECT_EQ(status(*window), "Setup stopped. Run it again to continue.");
  // The run ends only after the tool's process tree has ended.
  EXPECT_TRUE(test::process_ended(tool, 1'000)) << "the step's tool outlived the cancelled run";
  EXPECT_FALSE(fs::exists(f.target / "current.json"));
  EXPECT_TRUE(::IsWindowEnabled(window->install_button()));

  // The work folder keeps the finished steps: the next run starts at the cancelled one.
  fs::remove(hold);
  fs::remove(f.ran_log);
  click(window->install_button());
  ASSERT_TRUE(finished(*window, "Finished")) << status(*window);
  EXPECT_EQ(f.ran(), (std::vector<std::string>{"step3", "assemble"}));
}

TEST_F(Win32Window, PlayStartsTheProgramWithTheFieldsFolder) {
  auto window = open(settings());
  EXPECT_FALSE(::IsWindowEnabled(window->play_button()));
  // A folder that holds an installation enables Play as soon as the field names it.
  const fs::path installed = f.dir / "Spiele ä" / "Gloamreach";
  test::write_file(installed / "current.json", "{}");
  set_text(window->field("target"), utf8_text(installed));
  ASSERT_TRUE(pump_until(*window, [&] { return ::IsWindowEnabled(window->play_button()) != 0; }));
  click(window->play_button());
  ASSERT_TRUE(pump_until(*window, [&] { return fs::exists(recorded(".cwd")); }));
  int count = 0;
  std::unique_ptr<LPWSTR, decltype(&::LocalFree)> split(
      ::CommandLineToArgvW(widen(test::read_file(recorded(".cmdline"))).c_str(), &count),
      &::LocalFree);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(narrow(split.get()[1], wcslen(split.get()[1])), "--play");
  EXPECT_EQ(utf8_path(narrow(split.get()[2], wcslen(split.get()[2]))), installed);
  EXPECT_TRUE(::IsWindowVisible(window->handle()));
}

// Pauses for a manual installation once, then returns the installation folder.
run::Settings pausing(run::Settings s) {
  s.install = [](const run::Job& job) {
    ManualRequest request;
    request.title = "Install Blender";
    request.message = "Blender could not be installed automatically.";
    request.url = "https://www.blender.org/download/";
    request.version = "4.2";
    job.request_manual(request);
    return utf8_path(job.selection.target);
  };
  return s;
}

TEST_F(Win32Window, ManualPromptContinuesOrStopsTheRun) {
  auto window = open(pausing(settings()));
  select(*window);
  struct Case {
    int button;
    std::string phase;
  };
  for (const Case& c : {Case{MANUAL_CONTINUE, "Finished"}, Case{MANUAL_CANCEL, "Stopped"}}) {
    SCOPED_TRACE(c.phase);
    click(window->install_button());
    ASSERT_TRUE(pump_until(*window, [&] { return window->manual_dialog() != nullptr; }));
    ManualDialog& prompt = *window->manual_dialog();
    EXPECT_EQ(text_of(prompt.handle()), "Install Blender");
    EXPECT_EQ(text_of(prompt.url_field()), "https://www.blender.org/download/");
    EXPECT_EQ(phase(*window), "Waiting for Blender");
    EXPECT_EQ(status(*window), "Install Blender, then click Continue in the prompt.");
    EXPECT_FALSE(window->progress_moving());
    // The prompt holds the input: the setup window's controls are locked meanwhile.
    for (HWND control : {window->cancel_button(), window->field("disc"), window->advanced_box(),
                         window->details_box()})
      EXPECT_FALSE(::IsWindowEnabled(control));
    // Open Blender Download hands the address to the desktop; where no browser opens, a box
    // tells the player to copy it. The prompt stays open either way.
    opened.clear();
    dialogs.shown.clear();
    open_works = c.button == MANUAL_CONTINUE;
    click(prompt.open_button());
    EXPECT_EQ(opened, (std::vector<std::string>{"https://www.blender.org/download/"}));
    if (!open_works) {
      ASSERT_EQ(dialogs.shown.size(), 1u);
      EXPECT_EQ(dialogs.shown[0].first, "Open Blender Download");
      EXPECT_EQ(dialogs.shown[0].second,
                "Copy the link above into your browser to download Blender.");
    } else {
      EXPECT_TRUE(dialogs.shown.empty());
    }
    EXPECT_EQ(window->manual_dialog(), &prompt);
    click(::GetDlgItem(prompt.handle(), c.button));
    ASSERT_TRUE(finished(*window, c.phase)) << status(*window);
    EXPECT_EQ(window->manual_dialog(), nullptr);
    EXPECT_TRUE(::IsWindowEnabled(window->field("disc")));
    EXPECT_TRUE(::IsWindowEnabled(window->advanced_box()));
  }
}

// LongPathsEnabled of the prefix's machine registry, put back as it was after the test. A
// named mutex keeps the platform tests, which change the same value, from running meanwhile.
class LongPathsValue {
 public:
  LongPathsValue() {
    mutex_ = ::CreateMutexW(nullptr, FALSE, L"Local\\gloamreach-long-paths-test");
    ::WaitForSingleObject(mutex_, INFINITE);
    ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, KEY, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key_,
                      nullptr);
    saved_ = get();
  }
  ~LongPathsValue() {
    if (saved_)
      set(*saved_);
    else
      ::RegDeleteValueW(key_, VALUE);
    ::RegCloseKey(key_);
    ::ReleaseMutex(mutex_);
    ::CloseHandle(mutex_);
  }
  LongPathsValue(const LongPathsValue&) = delete;
  LongPathsValue& operator=(const LongPathsValue&) = delete;

  std::optional<DWORD> get() const {
    DWORD value = 0;
    DWORD size = sizeof(value);
    DWORD type = 0;
    if (::RegQueryValueExW(key_, VALUE, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD)
      return std::nullopt;
    return value;
  }
  void set(DWORD value) const {
    ::RegSetValueExW(key_, VALUE, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                     sizeof(value));
  }

 private:
  static constexpr const wchar_t* KEY = L"SYSTEM\\CurrentControlSet\\Control\\FileSystem";
  static constexpr const wchar_t* VALUE = L"LongPathsEnabled";
  HANDLE mutex_ = nullptr;
  HKEY key_ = nullptr;
  std::optional<DWORD> saved_;
};

TEST_F(Win32Window, LongPathButtonRunsRegAndRestartsWithTheSelections) {
  LongPathsValue value;
  value.set(0);
  CommandLineOptions args;
  args.skip_long_path_prompt = true;
  auto window = open(settings(args));
  select(*window);
  click(window->advanced_box());
  click(window->long_path_button());
  // Wine has no approval prompt: "runas" starts the prefix's reg.exe at once. Then the window
  // tells the player it restarts, starts the program again and closes.
  ASSERT_TRUE(pump_until(*window, [&] { return window->destroyed(); })) << status(*window);
  EXPECT_EQ(value.get(), std::optional<DWORD>(1));
  ASSERT_GE(dialogs.shown.size(), 2u);
  EXPECT_EQ(dialogs.shown[0].first, "Enable Windows Long Paths");
  EXPECT_EQ(dialogs.shown[1].first, "Windows Long Paths Enabled");
  // The stand-in writes its working folder after its command line.
  ASSERT_TRUE(test::wait_for_file(recorded(".cwd")));
  const std::string restart = test::read_file(recorded(".cmdline"));
  EXPECT_NE(restart.find("--skip-long-path-prompt"), std::string::npos) << restart;
  EXPECT_NE(restart.find("--destination"), std::string::npos) << restart;
  EXPECT_NE(restart.find(utf8_text(f.kit)), std::string::npos) << restart;
}

// The real program, in its default mode: closing its window during a run stops the run, ends
// the step's tool and the program, which exits with 0.
TEST(Win32Program, ClosingTheWindowDuringARunEndsEverything) {
  test::InstallFixture f;
  const fs::path hold = f.dir / "hold";
  f.cache = fs::path(L"C:\\GRP-" + std::to_wstring(::GetCurrentProcessId()));
  fs::remove_all(f.cache);
  struct Removed {
    fs::path folder;
    ~Removed() {
      std::error_code ignored;
      fs::remove_all(folder, ignored);
    }
  } build_folder{f.cache};
  test::write_step_kit(f, hold);
  test::write_file(hold, "hold");
  ScopedVariable local{L"LOCALAPPDATA", (f.dir / "local").wstring()};
  Started program({utf8_text(beside("gloamreach-setup.exe")), "--skip-long-path-prompt", "--kit",
                   utf8_text(f.kit), "--disc", utf8_text(f.disc), "--dsr", utf8_text(f.dsr),
                   "--destination", utf8_text(f.target), "--cache", utf8_text(f.cache)},
                  f.dir / "setup.out", test::own_desktop());
  const HWND window = test::shown_window(program, SETUP_WINDOW_CLASS);
  ASSERT_TRUE(window) << "the program showed no setup window";
  test::press(window, INSTALL_BUTTON);
  const fs::path pid = utf8_path(utf8_text(hold) + ".pid");
  ASSERT_TRUE(test::wait_for_file(pid))
      << test::window_text(test::descendant(window, PHASE_LABEL)) << ": "
      << test::window_text(test::descendant(window, STATUS_LABEL));
  const DWORD tool = static_cast<DWORD>(std::stoul(test::read_file(pid)));

  ::PostMessageW(window, WM_CLOSE, 0, 0);
  ASSERT_EQ(::WaitForSingleObject(program.process(), 120'000), WAIT_OBJECT_0)
      << "the program did not end after its window was closed";
  DWORD code = 1;
  ::GetExitCodeProcess(program.process(), &code);
  EXPECT_EQ(code, 0u);
  EXPECT_TRUE(test::process_ended(tool, 1'000)) << "the step's tool outlived the program";
  EXPECT_FALSE(fs::exists(f.target / "current.json"));
  EXPECT_FALSE(::IsWindow(window));
}

}  // namespace
}  // namespace gr::window::win32
