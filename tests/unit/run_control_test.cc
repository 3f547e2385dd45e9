/*
 * Checks the logic behind the setup window without opening a real one. The first tests feed tables
 * of inputs to functions for texts, window geometry, command lines and default folders. The rest
 * drive a RunControl through FakeWindow and AnsweringDialogs, which record what they are asked to
 * show. A run starts with start() or enable_long_paths(), its work goes on in a worker, and its
 * reports arrive through poll(), so the tests loop on poll() as a window timer would. From the
 * folder defaults on, the tests are built outside Windows only, as they use POSIX paths and shell
 * scripts.
 */
#include "core/run/run_control.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#endif

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "base/failures.h"
#include "base/text.h"
#include "core/run/default_settings.h"
#include "platform/files.h"
#include "support/install_fixture.h"
#include "support/temp_dir.h"

namespace gr::run {
namespace {

using namespace std::chrono_literals;

// --- pure texts ---------------------------------------------------------------------------

TEST(ProgressTexts, SplitsPhaseFromStatus) {
  struct Case {
    std::string text, phase, status;
  };
  // A known phase name followed by ": " is cut off as the phase; the match minds case and needs
  // the space, so "worlds: x" and "Audio:x" stay whole and fall back to "Tools". Some texts
  // without a prefix still have a phase of their own, such as "Installation Complete" under "Final
  // Checks". The split is at the first ": ", so "Final Checks: a: b" leaves "a: b". Just the first
  // line becomes the status, without its line ending.
  const std::vector<Case> cases = {
      {"Worlds: Building Darkroot (12/80)", "Worlds", "Building Darkroot (12/80)"},
      {"Checking Game Files", "Game Files", "Checking Game Files"},
      {"Installation Complete", "Final Checks", "Installation Complete"},
      {"Audio: Setting audio levels\nline two\nline three", "Audio", "Setting audio levels"},
      {"Verifying Source Files\r\ndetail", "Tools", "Verifying Source Files"},
      {"worlds: x", "Tools", "worlds: x"},
      {"Audio:x", "Tools", "Audio:x"},
      {"", "Tools", ""},
      {"Final Checks: a: b", "Final Checks", "a: b"},
  };
  for (const Case& c : cases) {
    const ProgressTexts texts = progress_texts(c.text);
    EXPECT_EQ(texts.phase, c.phase) << c.text;
    EXPECT_EQ(texts.status, c.status) << c.text;
  }
}

// The heights do not add up box by box: the first adds 90 to 610 and the second 180, but both
// together add 240, not 270. The sizes therefore have to come from a table of four cases rather
// than a sum.
TEST(WindowSize, FollowsTheTwoCheckBoxes) {
  EXPECT_EQ(window_size(false, false), (Size{800, 610}));
  EXPECT_EQ(window_size(true, false), (Size{800, 700}));
  EXPECT_EQ(window_size(false, true), (Size{800, 790}));
  EXPECT_EQ(window_size(true, true), (Size{800, 850}));
}

// Form order is disc, dsr, target, cache. When two fields are empty the earlier one is named: with
// disc and dsr both empty the answer is "disc". No empty field gives nullopt.
TEST(FirstEmpty, NamesTheFirstEmptyFieldInFormOrder) {
  const std::vector<std::pair<Fields, std::optional<std::string_view>>> cases = {
      {{"a", "b", "c", "d"}, std::nullopt}, {{"", "", "c", "d"}, "disc"},
      {{"a", "", "", "d"}, "dsr"},          {{"a", "b", "", ""}, "target"},
      {{"a", "b", "c", ""}, "cache"},
  };
  for (const auto& [fields, key] : cases)
    EXPECT_EQ(first_empty(fields), key) << fields.disc << "|" << fields.dsr << "|" << fields.cache;
}

// The window on screens of several sizes, in logical pixels less the window's frame.
TEST(FitWindow, KeepsTheTableSizesWhereTheyFitAndTheScreenOtherwise) {
  struct Case {
    Size wanted, room, size, minimum;
  };
  // Width and height are capped separately: 800x790 wanted in a room of 1366x736 keeps its width
  // and becomes 800x736. The minimum is 760x590 capped the same way, so it never exceeds the room;
  // in 700x500 both results are 700x500. A room of zero or less gives 1, which keeps both sizes
  // positive.
  const std::vector<Case> cases = {
      {{800, 850}, {1920, 1170}, {800, 850}, {760, 590}},  // a large screen: as the table says
      {{800, 790}, {1366, 736}, {800, 736}, {760, 590}},   // 1366x768 at 100 %
      {{800, 850}, {1280, 688}, {800, 688}, {760, 590}},   // 1920x1080 at 150 %
      {{800, 610}, {700, 500}, {700, 500}, {700, 500}},    // smaller than the minimum
      {{800, 610}, {0, -5}, {1, 1}, {1, 1}},               // no room at all
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fit_window(c.wanted, c.room), c.size) << c.room.width << "x" << c.room.height;
    EXPECT_EQ(minimum_window(c.room), c.minimum) << c.room.width << "x" << c.room.height;
  }
}

TEST(KeepInside, MovesTheFrameAsLittleAsPossible) {
  struct Case {
    Rect frame, area;
    Point corner;
  };
  // An edge that sticks out is brought back exactly to the border: 300 + 700 = 1000 passes 768, so
  // y becomes 768 - 700 = 68; 900 + 800 = 1700 passes 1366, so x becomes 566. A frame larger than
  // the area is aligned to its left and top edges. Areas need not start at 0: the last one spans x
  // from 1920 to 3200, and a frame from 2000 to 2800 stays put.
  const std::vector<Case> cases = {
      {{100, 50, 800, 600}, {0, 0, 1920, 1080}, {100, 50}},        // inside already
      {{100, 300, 800, 700}, {0, 0, 1366, 768}, {100, 68}},        // bottom below the screen
      {{900, 10, 800, 600}, {0, 0, 1366, 768}, {566, 10}},         // right edge beyond
      {{-40, -20, 800, 600}, {0, 24, 1366, 744}, {0, 24}},         // above a top panel
      {{50, 50, 900, 900}, {0, 0, 800, 600}, {0, 0}},              // larger: title bar stays in
      {{2000, 100, 800, 600}, {1920, 0, 1280, 720}, {2000, 100}},  // a second screen
  };
  for (const Case& c : cases)
    EXPECT_EQ(keep_inside(c.frame, c.area), c.corner) << c.frame.x << "," << c.frame.y;
}

TEST(PlaceBox, LeavesTheFieldItRefersToInSight) {
  // The box is centred over the owner first and moved only if it would cover the field. In the
  // first case the centre gives x = 300 + 300 - 180 = 420 and y = 250 to 370, which hits the field
  // at 290 to 320, so y becomes 320. In the second, below would end at 680 + 120 = 800, past 768,
  // so the box goes to 650 - 120 = 530. In the last, neither 330 + 700 nor 300 - 700 fits, so x
  // becomes the owner's right edge, 200 + 600 = 800.
  const Rect screen{0, 0, 1366, 768};
  struct Case {
    std::string name;
    Size box;
    Rect owner, field;
    Point corner;
  };
  const std::vector<Case> cases = {
      // The prompt's address field lies in the middle of the prompt: the box goes below it.
      {"below the field", {360, 120}, {300, 200, 600, 220}, {320, 290, 560, 30}, {420, 320}},
      // No room below on the screen: above it.
      {"above the field", {360, 120}, {300, 560, 600, 200}, {320, 650, 560, 30}, {420, 530}},
      // A field away from the centre: the centred box covers nothing.
      {"centred", {200, 60}, {300, 200, 600, 300}, {320, 210, 560, 30}, {500, 320}},
      // A tall box that fits neither below nor above: beside the owner.
      {"beside", {300, 700}, {200, 30, 600, 700}, {220, 300, 560, 30}, {800, 30}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(place_box(c.box, c.owner, c.field, screen), c.corner) << c.name;
}

TEST(RestartCommand, KeepsNonEmptyUntrimmedFieldsAndGivenKitOptions) {
  CommandLineOptions args;
  // Empty dsr and cache fields drop their option altogether, while the blanks around " /d.iso "
  // survive, so the restarted window shows the text just as it was typed.
  EXPECT_EQ(restart_command("/app/gloamreach-setup", {" /d.iso ", "", "/t", ""}, args),
            (std::vector<std::string>{"/app/gloamreach-setup", "--skip-long-path-prompt", "--disc",
                                      " /d.iso ", "--destination", "/t"}));
  args.kit = "/k it";
  // An option that was given with an empty value differs from one not given: it is passed on as
  // "--kit-cache" and "". Fields follow the other rule and are left out when empty.
  args.kit_cache = "";
  args.disc = "/ignored";  // the fields count, not the options
  EXPECT_EQ(restart_command("/p", {"a", "b", "c", "d"}, args),
            (std::vector<std::string>{"/p", "--skip-long-path-prompt", "--disc", "a", "--dsr", "b",
                                      "--destination", "c", "--cache", "d", "--kit", "/k it",
                                      "--kit-cache", ""}));
}

// Paths below are written in POSIX form, and the runs use shell-script kit steps.
#ifndef _WIN32

Desktop desktop_with(bool windows, std::map<std::string, std::string> env) {
  Desktop desktop;
  desktop.windows = windows;
  // The map is captured by value because the returned Desktop keeps this function after the
  // parameter is gone. A name missing from the map reads as an unset variable, so a test depends
  // on nothing in the real environment.
  desktop.variable = [env](const std::string& name) -> std::optional<std::string> {
    const auto found = env.find(name);
    if (found == env.end()) return std::nullopt;
    return found->second;
  };
  desktop.home = [] { return fs::path("/home/pat"); };
  return desktop;
}

TEST(InitialFields, DefaultsPerSystem) {
  struct Case {
    bool windows;
    std::map<std::string, std::string> env;
    std::string target, cache;
  };
  // Each system reads its own variables: LOCALAPPDATA is ignored when windows is false. An unset
  // variable has a fallback, so Windows without LOCALAPPDATA uses the home folder and without
  // SystemDrive uses C:. With SystemDrive set to D: the build folder becomes D:/GRBuild, directly
  // under the drive's root.
  const std::vector<Case> cases = {
      {false, {}, "/home/pat/.local/share/Programs/Gloamreach", "/home/pat/GloamreachBuild"},
      {false, {{"XDG_DATA_HOME", "/xdg"}}, "/xdg/Programs/Gloamreach", "/home/pat/GloamreachBuild"},
      {false,
       {{"LOCALAPPDATA", "/ignored"}},
       "/home/pat/.local/share/Programs/Gloamreach",
       "/home/pat/GloamreachBuild"},
      {true,
       {{"LOCALAPPDATA", "/lad"}, {"SystemDrive", "D:"}},
       "/lad/Programs/Gloamreach",
       "D:/GRBuild"},
      {true, {}, "/home/pat/Programs/Gloamreach", "C:/GRBuild"},
  };
  for (const Case& c : cases) {
    const Fields fields = initial_fields({}, "", desktop_with(c.windows, c.env));
    EXPECT_EQ(fields, (Fields{"", "", c.target, c.cache})) << c.target;
  }
}

TEST(InitialFields, OptionsWinOverDetectionAndDefaults) {
  CommandLineOptions args;
  // The second argument is the detected dsr folder; it is used here because no dsr option was
  // given. Below, the option "/mine" replaces it.
  EXPECT_EQ(initial_fields(args, "/steam/DSR", desktop_with(false, {})).dsr, "/steam/DSR");
  args.disc = "/d.iso";
  args.dsr = "/mine";
  args.destination = "/t";
  // An option given as empty still counts as given: the cache field stays empty instead of falling
  // back to C:/GRBuild.
  args.cache = "";
  EXPECT_EQ(initial_fields(args, "/steam/DSR", desktop_with(true, {})),
            (Fields{"/d.iso", "/mine", "/t", ""}));
}

TEST(WaitForUser, ContinueRacingACancellationEndsCancelled) {
  CancelFlag cancel;
  int published = 0;
  // The callback sets both flags before wait_for_user can begin to wait, so the outcome does not
  // depend on timing. The cancellation has to win even though ready was set first; otherwise a
  // worker would carry on after the user had cancelled.
  EXPECT_THROW(wait_for_user({"t", "m", "u", "v"}, cancel,
                             [&](const ManualPause& pause) {
                               ++published;
                               EXPECT_EQ(pause.request.url, "u");
                               pause.ready->set();
                               cancel.set();
                             }),
               Cancelled);
  EXPECT_EQ(published, 1);
  // The flag stays set until cleared, and the second wait would end as Cancelled at once.
  cancel.clear();
  // Written by the thread that waits and read by the user thread, so the pointer itself goes
  // through atomic_load and atomic_store. The user thread sleeps in short steps until the pause
  // has been published, then sets its flag as a click on Continue would.
  std::shared_ptr<CancelFlag> ready;
  std::thread user([&] {
    while (!std::atomic_load(&ready)) std::this_thread::sleep_for(1ms);
    std::atomic_load(&ready)->set();
  });
  EXPECT_NO_THROW(wait_for_user(
      {}, cancel, [&](const ManualPause& pause) { std::atomic_store(&ready, pause.ready); }));
  // The thread uses local variables by reference, and destroying a std::thread that is still
  // joinable would terminate the program.
  user.join();
}

// --- the run control, driven as the window drives it ------------------------------------------

class FakeWindow : public Window {
 public:
  // Stands for what the user has typed. Assigning it tells the control nothing: it is read through
  // fields(), and a test that changes the target afterwards calls target_changed() itself.
  Fields current;
  std::vector<std::string> manual;  // titles shown
  // A count rather than a flag, so that a second dismissal of the same prompt shows up.
  int dismissed = 0;
  bool destroyed = false;
  std::optional<View> shown;                     // what show_view last put on the screen
  // A test points this and the sequence in AnsweringDialogs at the same vector, which gives one
  // order across window and boxes.
  std::vector<std::string>* sequence = nullptr;  // when given: "view", "point:<key>" in order
  Fields fields() const override { return current; }
  void show_view(const View& view) override {
    shown = view;
    if (sequence) sequence->push_back("view");
  }
  void point_to(std::string_view key) override {
    if (sequence) sequence->push_back("point:" + std::string(key));
  }
  void show_manual(const ManualRequest& request) override { manual.push_back(request.title); }
  void dismiss_manual() override { ++dismissed; }
  void destroy() override { destroyed = true; }
};

// Takes the place of the message boxes and pickers. Calls are recorded and return at once, where a
// real box would wait for the user, so a test sets its reply in answer or picked beforehand.
class AnsweringDialogs : public Dialogs {
 public:
  std::vector<std::pair<std::string, std::string>> shown;  // (title, text) of every box
  bool answer = true;
  // What both pickers return; nullopt stands for a picker closed without a choice.
  std::optional<std::string> picked;
  std::vector<Filter> filters;
  std::vector<std::string>* sequence = nullptr;  // when given: "box:<title>" in order
  void error(const std::string& title, const std::string& text) override { box(title, text); }
  void information(const std::string& title, const std::string& text) override { box(title, text); }
  bool question(const std::string& title, const std::string& text) override {
    box(title, text);
    return answer;
  }
  void box(const std::string& title, const std::string& text) {
    shown.emplace_back(title, text);
    if (sequence) sequence->push_back("box:" + title);
  }
  std::optional<std::string> pick_file(const std::string& title,
                                       const std::vector<Filter>& f) override {
    shown.emplace_back(title, "");
    filters = f;
    return picked;
  }
  std::optional<std::string> pick_folder() override { return picked; }
};

// Gives each test its own folders, window and dialogs, since GoogleTest builds a new fixture
// object per test. The members record what a control asks of the system, so no second process is
// started and no file is opened.
class RunControlTest : public ::testing::Test {
 protected:
  test::InstallFixture f;
  FakeWindow window;
  AnsweringDialogs dialogs;
  std::vector<std::vector<std::string>> started;  // detached starts
  std::vector<std::string> opened;

  // Builds a new Settings on each call, but with the same paths under the fixture's folder, so a
  // test may call it again just to find the log folder. The two recorders capture this, so the
  // result must not be used after the fixture is gone.
  Settings settings() {
    CommandLineOptions args;
    args.kit = f.kit;
    Settings s = default_settings(args, f.dir / "app");
    s.program = f.launcher;
    s.log_folder = f.dir / "local" / "Gloamreach" / "logs";
    s.start_detached = [this](const std::vector<std::string>& command) {
      started.push_back(command);
      return true;
    };
    s.open_file = [this](const std::string& file) {
      opened.push_back(file);
      return true;
    };
    return s;
  }

  // Puts the valid selections into the window and writes the sources file they belong to. The
  // blanks, the no-break space and the tab around disc and cache are deliberate: an installation
  // succeeds only if the control trims the fields before handing them to the worker.
  void select() {
    test::write_file(f.sources_file, f.sources().dump());
    window.current = {" " + text_of(f.disc) + "\u00a0", text_of(f.dsr), text_of(f.target),
                      text_of(f.cache) + "\t"};
  }

  static std::string text_of(const fs::path& p) { return utf8_text(p); }

  // Polls as the window's timer would until the run has ended (a guard, not a time limit
  // under test).
  static void run_to_end(RunControl& control) {
    const auto give_up = std::chrono::steady_clock::now() + 120s;
    // poll() returns false once the window has been destroyed, so the loop ends for a closed
    // window as well as for a finished run.
    while (control.poll() && control.running()) {
      // A failed ASSERT leaves this helper only, not the test that called it; the caller's own
      // checks still run afterwards.
      ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the run did not end";
      std::this_thread::sleep_for(5ms);
    }
  }

  template <typename Predicate>
  static void poll_until(RunControl& control, Predicate done) {
    const auto give_up = std::chrono::steady_clock::now() + 120s;
    // The condition is tested before each poll, so nothing more is delivered once it holds, and a
    // test can look at a state in the middle of a run. The result of poll() is ignored here, which
    // lets a test wait for the window to be destroyed.
    while (!done()) {
      control.poll();
      ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "waited in vain";
      std::this_thread::sleep_for(5ms);
    }
  }

  static std::vector<std::string> logs(const fs::path& folder) {
    std::vector<std::string> names;
    // A folder that was never created counts as holding no logs; directory_iterator would throw on
    // it. The order of the names is unspecified, so callers should rely on their number only.
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder))
      names.push_back(entry.path().filename().string());
    return names;
  }
};

TEST_F(RunControlTest, BlankFieldShowsMissingSelectionAndStartsNothing) {
  // The box comes after the window has brought the empty field into sight (the Build Folder
  // lies under Advanced) and shown its state.
  const std::vector<std::pair<Fields, std::string>> blanks = {
      {{"", "/d", "/t", "/c"}, "disc"},
      {{"/i", " \u3000 ", "/t", "/c"}, "dsr"},
      {{"/i", "/d", "\t", "/c"}, "target"},
      {{"/i", "/d", "/t", "\u00a0"}, "cache"},
      {{"/i", "/d", "/t", ""}, "cache"}};
  // Blank means nothing left after trimming, and that covers the ideographic space U+3000 and the
  // no-break space as well as tabs. A new control per case keeps the state of one case out of the
  // next.
  for (const auto& [fields, key] : blanks) {
    RunControl control(settings(), window, dialogs);
    window.current = fields;
    dialogs.shown.clear();
    std::vector<std::string> sequence;
    window.sequence = dialogs.sequence = &sequence;
    control.start();
    // The vector ends with this pass of the loop, so the fakes must let go of its address.
    window.sequence = dialogs.sequence = nullptr;
    EXPECT_EQ(sequence,
              (std::vector<std::string>{"point:" + key, "view", "box:Missing Selection"}));
    EXPECT_FALSE(control.running());
    EXPECT_EQ(
        dialogs.shown,
        (decltype(dialogs.shown){{"Missing Selection", "Choose both games and both folders."}}));
    // Controls{} is the state of a window in which nothing has run yet. A refused start has to
    // leave it unchanged and create no log.
    EXPECT_EQ(control.view().controls, Controls{});
    EXPECT_FALSE(control.log_path());
  }
  EXPECT_TRUE(logs(settings().log_folder).empty());
}

TEST_F(RunControlTest, WholeInstallationThroughTheWorker) {
  f.write_kit(test::standard_steps(3));
  select();
  RunControl control(settings(), window, dialogs);
  EXPECT_EQ(control.view().status, READY_TEXT);
  control.start();
  ASSERT_TRUE(control.running());
  // The second flag is Cancel and the third is Play. The fourth is true here, where the run has a
  // log, and stays false while long paths are being enabled, which writes none.
  EXPECT_EQ(control.view().controls, (Controls{false, true, false, true, false}));
  EXPECT_TRUE(control.view().progress);
  run_to_end(control);

  EXPECT_TRUE(dialogs.shown.empty());
  EXPECT_EQ(control.view().phase, "Finished");
  EXPECT_EQ(control.view().status, "Installation complete. Ready to play.");
  EXPECT_EQ(control.view().controls, (Controls{true, false, true, true, true}));
  EXPECT_FALSE(control.view().progress);
  // rfind with position 0 can match only at the start, so this asks whether the text begins with
  // the prefix. The seconds are left open; the run just has to end within its first minute.
  EXPECT_EQ(control.view().clock.rfind("Elapsed 0:00:", 0), 0u) << control.view().clock;
  // The worker got the trimmed texts: the installation went where the field points.
  EXPECT_TRUE(fs::exists(f.target / "current.json"));
  const std::string details = control.view().details;
  EXPECT_NE(details.find("Installation Complete\n"), std::string::npos) << details;
  // The details name the installed folder with links resolved, so the expected path is resolved
  // too.
  EXPECT_NE(details.find(utf8_text(fs::canonical(f.target)) + "\n"), std::string::npos);

  ASSERT_TRUE(control.log_path());
  const fs::path log = *control.log_path();
  EXPECT_EQ(log.parent_path(), settings().log_folder);
  EXPECT_EQ(log.filename().string().rfind("setup-", 0), 0u);
  const std::string text = test::read_file(log);
  EXPECT_EQ(text.rfind("Gloamreach Setup\n", 0), 0u) << text;
  // The last 22 characters are "Installation Complete" (12 + 1 + 8) and the line feed. The log
  // ends there, while the details go on to show the installed path.
  EXPECT_EQ(text.substr(text.size() - 22), "Installation Complete\n") << text;

  // Play takes the field's text as it is now.
  const fs::path other = f.dir / "other installation";
  test::write_file(other / "current.json", "{}");
  window.current.target = utf8_text(other);
  // Needed because the control does not watch the field; without this call Play would still rest
  // on the earlier folder.
  control.target_changed();
  EXPECT_TRUE(control.view().controls.play);
  control.play_game();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0],
            (std::vector<std::string>{utf8_text(f.launcher), "--play", utf8_text(other)}));
  control.show_log();
  EXPECT_EQ(opened, std::vector<std::string>{utf8_text(log)});

  // A second run: new log, details of both runs.
  select();
  // select() has put the target back, so this run meets the installation made by the first one.
  // The details must begin with the complete text of the first run and go on from there, while the
  // log is a second file.
  control.start();
  run_to_end(control);
  EXPECT_EQ(control.view().status, "Installation complete. Ready to play.");
  EXPECT_NE(*control.log_path(), log);
  EXPECT_EQ(logs(settings().log_folder).size(), 2u);
  EXPECT_EQ(control.view().details.rfind(details, 0), 0u);
  EXPECT_NE(control.view().details.find("Installation Verified\n"), std::string::npos)
      << control.view().details;
}

TEST_F(RunControlTest, FailedRunShowsTheMessageAndLogsTheDiagnosticText) {
  f.write_kit(test::standard_steps(2));
  // Comes after write_kit(), which creates the kit, so that the run starts normally and fails in
  // the worker instead of being refused by start().
  fs::remove(f.kit / "kit.json");
  select();
  RunControl control(settings(), window, dialogs);
  control.start();
  run_to_end(control);
  EXPECT_EQ(control.view().phase, "Setup Stopped");
  EXPECT_EQ(control.view().status, "Setup could not finish. Open the log for details.");
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].first, "Setup Could Not Finish");
  EXPECT_EQ(control.view().controls, (Controls{true, false, false, true, true}));
  const std::string log = test::read_file(*control.log_path());
  // The log must hold the sentence shown in the box, so a reader can match the two, and the
  // diagnostic text besides.
  EXPECT_NE(log.find(dialogs.shown[0].second), std::string::npos) << log;
  EXPECT_NE(log.find("Error"), std::string::npos) << log;
}

// Every box that ends a run opens over the window as the run left it: the phase, status,
// details and controls are shown first, then the box.
TEST_F(RunControlTest, BoxesOpenOverTheStateTheyReport) {
  struct Case {
    std::string name;
    // arrange changes the settings before the control is built from them; act then starts the
    // worker. Replacing install or enable_long_paths also means that the fields "a" to "d" are
    // never used as real paths.
    std::function<void(Settings&)> arrange;
    std::function<void(RunControl&)> act;
    std::string box, phase, status;
  };
  const auto failing_install = [](Settings& s) {
    s.install = [](const Job& job) -> fs::path {
      // Sets the phase "Game Files" before the failure, so the test shows that "Setup Stopped"
      // replaces a phase already on the screen.
      job.record("Game Files: Checking disc image");
      throw ValidationError("Not enough free disk space in the build folder.");
    };
  };
  const auto long_paths = [](bool succeed) {
    // Captured by value because the returned function is called after long_paths() has ended.
    return [succeed](Settings& s) {
      s.long_paths_enabled = [] { return false; };
      s.enable_long_paths = [succeed] {
        if (!succeed) throw ValidationError("Administrator approval was cancelled.");
      };
    };
  };
  const std::vector<Case> cases = {
      {"error", failing_install, [](RunControl& c) { c.start(); }, "Setup Could Not Finish",
       "Setup Stopped", "Setup could not finish. Open the log for details."},
      {"long-path-error", long_paths(false), [](RunControl& c) { c.enable_long_paths(); },
       "Windows Long Paths", "",
       "Windows long-path support was not enabled. You can continue setup."},
      {"long-path-enabled", long_paths(true), [](RunControl& c) { c.enable_long_paths(); },
       "Windows Long Paths Enabled", "", "Windows long-path support enabled."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWindow shown_window;
    shown_window.current = {"a", "b", "c", "d"};
    AnsweringDialogs answering;
    Settings s = settings();
    c.arrange(s);
    RunControl control(s, shown_window, answering);
    c.act(control);
    std::vector<std::string> sequence;
    // Attached only after act, so the question box and the views shown at the start are not in the
    // list. The first entry is then what poll() does when the worker's result arrives.
    shown_window.sequence = answering.sequence = &sequence;
    poll_until(control, [&] { return !control.running(); });
    // Guards the two index accesses below. More entries may follow, so the number is not fixed.
    ASSERT_GE(sequence.size(), 2u);
    EXPECT_EQ(sequence[0], "view");
    EXPECT_EQ(sequence[1], "box:" + c.box);
    ASSERT_TRUE(shown_window.shown);
    const View& view = *shown_window.shown;
    EXPECT_EQ(view.phase, c.phase);
    EXPECT_EQ(view.status, c.status);
    EXPECT_FALSE(view.progress);
    EXPECT_TRUE(view.controls.install);
    EXPECT_FALSE(view.controls.cancel);
    EXPECT_TRUE(view.controls.fields);
  }
}

// Play follows the Installation Folder field: a folder that holds an installation can be
// played at once, one without gets a sentence instead of a second process that fails.
TEST_F(RunControlTest, PlayFollowsWhetherTheFolderHoldsAnInstallation) {
  const fs::path installed = f.dir / "installed";
  // The presence of current.json is what makes a folder count as an installation; an empty object
  // is enough for that.
  test::write_file(installed / "current.json", "{}");
  const fs::path empty = f.dir / "empty";
  fs::create_directories(empty);
  struct Case {
    std::string field;
    bool play;
  };
  const std::vector<Case> cases = {
      {utf8_text(installed), true},
      // The trimmed text, as the installation takes it.
      {" " + utf8_text(installed) + "\t", true},
      {utf8_text(empty), false},
      {utf8_text(f.dir / "missing"), false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    window.current = {"a", "b", c.field, "d"};
    RunControl control(settings(), window, dialogs);
    // The verdict is reached here from the field, with no run before it. play_game() must then
    // agree with the flag: it starts the launcher with the trimmed path, or shows a box and starts
    // nothing.
    control.target_changed();
    EXPECT_EQ(control.view().controls.play, c.play);
    started.clear();
    dialogs.shown.clear();
    control.play_game();
    if (c.play) {
      EXPECT_TRUE(dialogs.shown.empty());
      EXPECT_EQ(started, (std::vector<std::vector<std::string>>{
                             {utf8_text(f.launcher), "--play", utf8_text(installed)}}));
    } else {
      EXPECT_TRUE(started.empty());
      EXPECT_EQ(dialogs.shown, (decltype(dialogs.shown){{std::string(NO_INSTALLATION_TITLE),
                                                         no_installation_text(trim(c.field))}}));
    }
  }
  EXPECT_EQ(no_installation_text("/games/GR"),
            "This folder holds no Gloamreach installation: /games/GR\nChoose the folder that "
            "holds it, or install the game with Install / Repair.");
}

// A run that fails or is cancelled leaves an installation that was there before playable.
TEST_F(RunControlTest, FailedRepairKeepsAnEarlierInstallationPlayable) {
  test::write_file(f.dir / "installed" / "current.json", "{}");
  window.current = {"a", "b", utf8_text(f.dir / "installed"), "d"};
  Settings s = settings();
  s.install = [](const Job&) -> fs::path { throw ValidationError("The disc image is damaged."); };
  RunControl control(s, window, dialogs);
  control.target_changed();
  EXPECT_TRUE(control.view().controls.play);
  control.start();
  // Play is off while a run is going on, even though the folder holds an installation, because the
  // run may be changing those files.
  EXPECT_FALSE(control.view().controls.play);
  control.target_changed();  // edits during a run change nothing
  EXPECT_FALSE(control.view().controls.play);
  run_to_end(control);
  // When the run ends, Play is decided anew from the folder and not from the outcome: the run
  // failed, yet current.json is still there.
  EXPECT_TRUE(control.view().controls.play);
  window.current.target = utf8_text(f.dir / "elsewhere");
  control.target_changed();
  EXPECT_FALSE(control.view().controls.play);
}

TEST_F(RunControlTest, LogThatCannotBeCreatedStartsNothing) {
  Settings s = settings();
  // A regular file where a parent folder is needed makes creating the log folder fail for any
  // user; missing permissions would not stop root.
  test::write_file(f.dir / "not-a-folder", "x");
  s.log_folder = f.dir / "not-a-folder" / "logs";
  select();
  RunControl control(s, window, dialogs);
  control.start();
  EXPECT_FALSE(control.running());
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].first, "Cannot Write Log");
  EXPECT_EQ(control.view().controls, Controls{});
}

TEST_F(RunControlTest, CancelEndsTheToolAndTheRun) {
  const fs::path pid_file = f.dir / "tool.pid";
  auto steps = test::standard_steps(2);
  // $$ is the shell's own process number, written so the test can ask about that process later.
  // The sleep keeps the step busy, so the cancellation arrives while the tool is still running.
  steps[0].body = "echo $$ > '" + pid_file.string() + "'; sleep 60\n";
  f.write_kit(steps);
  select();
  RunControl control(settings(), window, dialogs);
  control.start();
  // The shell creates the file before echo writes to it, so existence alone could leave the test
  // reading an empty file.
  poll_until(control, [&] { return fs::exists(pid_file) && fs::file_size(pid_file) > 0; });
  control.stop_install();
  // stop_install() only asks: status and buttons change at once, but the run counts as running
  // until poll() receives the end of the worker.
  EXPECT_EQ(control.view().status, "Stopping setup...");
  EXPECT_FALSE(control.view().controls.cancel);
  EXPECT_TRUE(control.running());
  run_to_end(control);
  EXPECT_EQ(control.view().phase, "Stopped");
  EXPECT_EQ(control.view().status, STOPPED_TEXT);
  EXPECT_TRUE(dialogs.shown.empty());
  EXPECT_EQ(control.view().controls, (Controls{true, false, false, true, true}));
  const int pid = std::stoi(test::read_file(pid_file));
  // Signal 0 is not delivered; it only asks whether the process exists. A process that has ended
  // but was not yet waited for would still answer, so the tool must be both ended and reaped by
  // now.
  EXPECT_NE(::kill(pid, 0), 0) << "the tool survived the cancellation";
  // The cancellation adds nothing of its own to the log.
  const std::string log = test::read_file(*control.log_path());
  EXPECT_EQ(log.find("Cancelled"), std::string::npos) << log;
}

TEST_F(RunControlTest, ClosingDuringARunWaitsForTheWorker) {
  const fs::path pid_file = f.dir / "tool.pid";
  auto steps = test::standard_steps(2);
  steps[0].body = "echo $$ > '" + pid_file.string() + "'; sleep 60\n";
  f.write_kit(steps);
  select();
  RunControl control(settings(), window, dialogs);
  control.start();
  poll_until(control, [&] { return fs::exists(pid_file) && fs::file_size(pid_file) > 0; });
  // false means the window may not go yet. close() sets the cancel flag and leaves the destruction
  // to a later poll(), after the worker has ended; from then on poll() returns false and the timer
  // can stop.
  EXPECT_FALSE(control.close());
  EXPECT_TRUE(control.closing());
  EXPECT_FALSE(window.destroyed);
  EXPECT_TRUE(control.cancel_flag().is_set());
  poll_until(control, [&] { return window.destroyed; });
  EXPECT_FALSE(control.poll());
}

// A worker that asks for a manual installation, then reports what the user chose.
Settings manual_job(Settings s, std::shared_ptr<CancelFlag> gate = nullptr) {
  // The gate is shared by value because the worker calls this function after manual_job() has
  // returned. With a gate the worker reports nothing until the test sets it, which fixes the order
  // of events between the two threads.
  s.install = [gate](const Job& job) {
    if (gate)
      while (!gate->wait_for(10ms)) {
      }
    job.record("Tools: Checking Blender");
    // Holds the worker until the user continues or cancels. "After the pause" is recorded only
    // when the user continues, and the tests use that line to tell the two apart.
    job.request_manual({"Install Blender", "Download it by hand.", "https://example.org/b", "4"});
    job.record("After the pause");
    return fs::path("/installed");
  };
  return s;
}

TEST_F(RunControlTest, ManualPauseContinues) {
  window.current = {"a", "b", "c", "d"};
  RunControl control(manual_job(settings()), window, dialogs);
  control.start();
  poll_until(control, [&] { return !window.manual.empty(); });
  EXPECT_EQ(window.manual, std::vector<std::string>{"Install Blender"});
  EXPECT_EQ(control.view().phase, "Waiting for Blender");
  EXPECT_EQ(control.view().status, "Install Blender, then click Continue in the prompt.");
  EXPECT_FALSE(control.view().progress);
  // The prompt belongs to the window alone; its title must not appear among the details.
  EXPECT_EQ(control.view().details.find("Install Blender"), std::string::npos);
  control.resume_manual();
  EXPECT_EQ(window.dismissed, 1);
  EXPECT_EQ(control.view().status, "Checking Blender installation...");
  // Continuing changes the status at once, but the phase stays until the worker, now released,
  // reports something new.
  EXPECT_EQ(control.view().phase, "Waiting for Blender");
  EXPECT_TRUE(control.view().progress);
  run_to_end(control);
  EXPECT_EQ(control.view().phase, "Finished");
  EXPECT_NE(control.view().details.find("After the pause\n/installed\n"), std::string::npos);
}

TEST_F(RunControlTest, ManualPauseCancelled) {
  window.current = {"a", "b", "c", "d"};
  RunControl control(manual_job(settings()), window, dialogs);
  control.start();
  poll_until(control, [&] { return !window.manual.empty(); });
  control.stop_install();  // Cancel Setup or the dialog's close button
  EXPECT_EQ(window.dismissed, 1);
  run_to_end(control);
  EXPECT_EQ(control.view().phase, "Stopped");
  EXPECT_EQ(control.view().details.find("After the pause"), std::string::npos);
  // Still one: the prompt was dismissed by stop_install(), and the end of the run must not dismiss
  // it again.
  EXPECT_EQ(window.dismissed, 1);
}

TEST_F(RunControlTest, ManualRequestAfterCancelOpensNoDialog) {
  window.current = {"a", "b", "c", "d"};
  auto gate = std::make_shared<CancelFlag>();
  RunControl control(manual_job(settings(), gate), window, dialogs);
  control.start();
  // The worker is still held at the gate, so the cancellation is certain to come before its
  // request for a manual step. Opening the gate first would turn this into a race.
  control.stop_install();
  gate->set();
  run_to_end(control);
  EXPECT_TRUE(window.manual.empty());
  EXPECT_EQ(control.view().phase, "Stopped");
}

TEST_F(RunControlTest, LongPathsRestartWithTheSelections) {
  Settings s = settings();
  // Declared before the control because the worker sets it through a reference. It stands for the
  // Windows setting and stays on for the second control below.
  bool on = false;
  s.long_paths_enabled = [&] { return on; };
  s.enable_long_paths = [&] { on = true; };
  s.args.kit_cache = "/kc";
  window.current = {" /d.iso", "", "/t", "/c"};
  RunControl control(s, window, dialogs);
  control.enable_long_paths();
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].first, "Enable Windows Long Paths");
  EXPECT_TRUE(control.running());
  EXPECT_EQ(control.view().status, "Waiting for Windows administrator approval...");
  // Everything is off, Cancel included: the wait for administrator approval offers no way to stop
  // it from the window.
  EXPECT_EQ(control.view().controls, (Controls{false, false, false, false, false}));
  control.start();  // nothing while a worker runs
  poll_until(control, [&] { return window.destroyed; });
  EXPECT_EQ(dialogs.shown.back(),
            std::make_pair(std::string("Windows Long Paths Enabled"),
                           std::string("Setup will now restart. If conversion tools still "
                                       "report long-path errors, restart Windows.")));
  ASSERT_EQ(started.size(), 1u);
  // Built from the window's own texts, so " /d.iso" keeps its leading blank, and from the options
  // the program was started with, here kit_cache.
  EXPECT_EQ(started[0], restart_command(f.launcher, window.current, s.args));
  EXPECT_FALSE(control.poll());

  // Once on, the button only says so.
  RunControl again(s, window, dialogs);
  // The setting is found to be on, so there is neither a question nor a worker, only a box that
  // says so.
  again.enable_long_paths();
  EXPECT_EQ(dialogs.shown.back().second, "Windows long-path support is already enabled.");
  EXPECT_FALSE(again.running());
}

TEST_F(RunControlTest, LongPathsRefusedOrDeclined) {
  Settings s = settings();
  s.long_paths_enabled = [] { return false; };
  s.enable_long_paths = [] {
    throw ValidationError(
        "Administrator approval was cancelled. The Windows setting was not changed.");
  };
  RunControl control(s, window, dialogs);
  // Answering no to the question ends the matter before any worker starts. With yes, the same
  // control can be asked again, and this time the failure comes from the worker.
  dialogs.answer = false;
  control.enable_long_paths();
  EXPECT_FALSE(control.running());
  dialogs.answer = true;
  control.enable_long_paths();
  poll_until(control, [&] { return !control.running(); });
  EXPECT_EQ(control.view().status,
            "Windows long-path support was not enabled. You can continue setup.");
  EXPECT_EQ(dialogs.shown.back(),
            std::make_pair(std::string("Windows Long Paths"),
                           std::string("Administrator approval was cancelled. The Windows "
                                       "setting was not changed.")));
  // Back to the state before the attempt, so a refusal leaves installation available; there is no
  // log either.
  EXPECT_EQ(control.view().controls, Controls{});
  EXPECT_TRUE(started.empty());
}

TEST_F(RunControlTest, ClosingWhileLongPathsAreEnabledRestartsNothing) {
  Settings s = settings();
  auto gate = std::make_shared<CancelFlag>();
  s.long_paths_enabled = [] { return false; };
  // Keeps the worker busy until close() has been called. The limit of 60 seconds lets the worker
  // end even if the gate is never set.
  s.enable_long_paths = [gate] { gate->wait_for(60s); };
  RunControl control(s, window, dialogs);
  control.enable_long_paths();
  EXPECT_FALSE(control.close());
  gate->set();
  poll_until(control, [&] { return window.destroyed; });
  // The change itself succeeded, yet closing takes precedence: no box about success and no
  // restart, which would bring back a window the user has just closed.
  EXPECT_TRUE(started.empty());
  EXPECT_EQ(dialogs.shown.size(), 1u);  // only the question
}

TEST_F(RunControlTest, PickersOfferTheirFilters) {
  RunControl control(settings(), window, dialogs);
  dialogs.picked = std::nullopt;
  // A picker closed without a choice returns nothing, so the caller can leave its field as it is.
  EXPECT_FALSE(control.browse("disc"));
  EXPECT_EQ(dialogs.shown.back().first, "Choose Twilight Princess");
  // Stops the test here if the number is wrong, as the lines below index into the list.
  ASSERT_EQ(dialogs.filters.size(), 2u);
  EXPECT_EQ(dialogs.filters[0].name, "GameCube Image");
  EXPECT_EQ(dialogs.filters[0].patterns, "*.iso *.gcm");
  EXPECT_EQ(dialogs.filters[1].name, "All Files");
  dialogs.picked = "/chosen";
  EXPECT_EQ(control.browse("cache"), "/chosen");
}

// Other systems have no such setting, so the defaults report it as on and enabling it does nothing
// harmful; callers need no check of the platform.
TEST(LongPaths, AlwaysOnOutsideWindows) {
  EXPECT_TRUE(default_settings({}, "/").long_paths_enabled());
  EXPECT_NO_THROW(default_settings({}, "/").enable_long_paths());
}

#endif  // !_WIN32

}  // namespace
}  // namespace gr::run
