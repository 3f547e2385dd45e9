// The real setup window on Qt's offscreen platform, driven with QTest as a user would.
#include "window/qt/setup_window.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <QAbstractAnimation>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <vector>

#include "base/text.h"
#include "core/run/default_settings.h"
#include "support/install_fixture.h"
#include "support/temp_dir.h"
#include "window/qt/manual_dialog.h"
#include "window/qt/qt_dialogs.h"

namespace gr::window {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// What the window showed when a box opened.
struct Seen {
  std::string phase, status, details;
  // Read from a maximum of 0, which QProgressBar shows as a busy bar without a known end.
  bool moving = false;  // the progress bar
  bool install = false;
};

// Answers message boxes and pickers instead of a person.
class AnsweringDialogs : public run::Dialogs {
 public:
  // Title and text of each box and question in the order they came. pick_file adds its title with
  // an empty text, pick_folder adds nothing, so a test that counts entries has to allow for file
  // pickers.
  std::vector<std::pair<std::string, std::string>> shown;
  std::vector<Seen> seen;  // one per error or information box, once `window` is set
  // Left null by tests that don't care about the window's state; box() then records only the title
  // and text.
  SetupWindow* window = nullptr;
  // The answer of both pickers; nullopt stands for a picker that was cancelled.
  std::optional<std::string> picked;
  void error(const std::string& title, const std::string& text) override { box(title, text); }
  void information(const std::string& title, const std::string& text) override { box(title, text); }
  // Takes its snapshot inside the call, before returning to the window. It therefore holds what a
  // person would see behind the box at the moment it opens, not what the window changes
  // afterwards.
  void box(const std::string& title, const std::string& text) {
    shown.emplace_back(title, text);
    if (window)
      seen.push_back({window->phase_label()->text().toStdString(),
                      window->status_label()->text().toStdString(),
                      window->details()->toPlainText().toStdString(),
                      window->progress_bar()->maximum() == 0,
                      window->install_button()->isEnabled()});
  }
  bool question(const std::string& title, const std::string& text) override {
    shown.emplace_back(title, text);
    // Each question is answered with no.
    return false;
  }
  std::optional<std::string> pick_file(const std::string& title,
                                       const std::vector<Filter>&) override {
    shown.emplace_back(title, "");
    return picked;
  }
  std::optional<std::string> pick_folder() override { return picked; }
};

// Lets the event loop run until `done` (a guard against hanging, not a time under test).
bool wait_until(const std::function<bool()>& done) {
  const auto give_up = std::chrono::steady_clock::now() + 120s;
  // The condition is tested before the first wait, so one that already holds returns at once. On a
  // timeout the result is false, and the caller's ASSERT_TRUE ends the test instead of letting it
  // hang.
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    // qWait keeps processing events while it waits. A plain sleep would block the thread the
    // window lives on, and a run's progress could not reach it.
    QTest::qWait(20);
  }
  return true;
}

std::string text(const QLabel* label) {
  return label->text().toStdString();
}

class SetupWindowTest : public ::testing::Test {
 protected:
  test::InstallFixture f;
  AnsweringDialogs dialogs;
  // Initialised from `f`, which therefore has to be declared first.
  fs::path play_record = f.dir / "played.txt";
  // Files and addresses the window asked to have opened, in order; filled by the open_file
  // callback in settings().
  std::vector<std::string> opened;

  // Points the home and data folders into the fixture before a window works out its defaults, so
  // no test touches the real home. The space in "data home" also sends a path with a blank through
  // the defaults and the log folder.
  void SetUp() override {
    ::setenv("HOME", (f.dir / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (f.dir / "data home").c_str(), 1);
    // The program that Play starts: it writes down its arguments.
    const fs::path program = f.dir / "app" / "gloamreach-setup";
    // Written under a temporary name and then renamed, so once play_record exists it is complete
    // and a test may wait for its existence alone. One line per argument keeps a path with spaces
    // apart from two arguments.
    test::write_file(program, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                  play_record.string() + ".tmp'\nmv '" + play_record.string() +
                                  ".tmp' '" + play_record.string() + "'\n");
    fs::permissions(program, fs::perms::owner_all);
  }

  // Default settings for the fixture's folders. The fixture's kit is used unless the caller names
  // one, and the program is the script from SetUp, so Play starts no real installation.
  run::Settings settings(CommandLineOptions args = {}) {
    if (!args.kit) args.kit = f.kit;
    run::Settings s = run::default_settings(args, f.dir / "app");
    s.program = f.dir / "app" / "gloamreach-setup";
    // Records the request and reports failure, as on a system without a program to open it. Tests
    // of the prompt rely on this to reach the "copy the link" box.
    s.open_file = [this](const std::string& file) {
      opened.push_back(file);
      return false;
    };
    return s;
  }

  // `steam` is the detected game folder, empty when none was found. The wait for exposure matters
  // because later checks of visibility, focus and painted pixels need a window that is really on
  // the screen.
  std::unique_ptr<SetupWindow> open(run::Settings s, const std::string& steam = "") {
    auto window = std::make_unique<SetupWindow>(
        std::move(s), steam, fs::path(GR_SOURCE_DIR) / "assets/setup-icon.png", &dialogs);
    window->show();
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function returning
    // a pointer cannot do.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    return window;
  }

  // Fills in a complete selection and writes the sources file that belongs to it. Tests for blank
  // fields call this first and then empty one field, so that field is the sole reason for the
  // refusal.
  void select(SetupWindow& window) {
    test::write_file(f.sources_file, f.sources().dump());
    // The blanks around the disc path have to be tolerated by the run yet stay in the field as
    // typed; WholeInstallationThenPlay checks both.
    window.field("disc")->setText(QString::fromStdString(" " + utf8_text(f.disc) + " "));
    window.field("dsr")->setText(QString::fromStdString(utf8_text(f.dsr)));
    window.field("target")->setText(QString::fromStdString(utf8_text(f.target)));
    window.field("cache")->setText(QString::fromStdString(utf8_text(f.cache)));
  }

  // Delivers a press and a release and returns after the button's handler has run. Checks placed
  // right after a click therefore see what the handler set, before the event loop has run again.
  static void click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
};

TEST_F(SetupWindowTest, OpensWithItsDefaultsAndLook) {
  auto window = open(settings());
  EXPECT_EQ(window->windowTitle(), "Gloamreach Setup");
  EXPECT_EQ(window->size(), QSize(800, 610));
  EXPECT_EQ(window->minimumSize(), QSize(760, 590));
  EXPECT_FALSE(window->windowIcon().isNull());
  EXPECT_EQ(window->field("disc")->text(), "");
  EXPECT_EQ(window->field("dsr")->text(), "");
  // The target default follows XDG_DATA_HOME, the build folder below follows HOME; SetUp gives
  // them different folders so that a mix-up shows.
  EXPECT_EQ(window->field("target")->text().toStdString(),
            utf8_text(f.dir / "data home" / "Programs" / "Gloamreach"));
  EXPECT_EQ(window->field("cache")->text().toStdString(),
            utf8_text(f.dir / "home" / "GloamreachBuild"));
  EXPECT_EQ(window->findChild<QLabel*>("subtitle")->text(), "Firstlight Demo  /  Quillmark");
  EXPECT_EQ(window->findChild<QLabel*>("hint")->text(), "Keep this folder to resume or repair.");
  EXPECT_EQ(text(window->status_label()), "Ready to install.");
  EXPECT_EQ(text(window->phase_label()), "");
  EXPECT_EQ(text(window->clock_label()), "");
  EXPECT_TRUE(window->install_button()->isEnabled());
  EXPECT_FALSE(window->cancel_button()->isEnabled());
  EXPECT_FALSE(window->play_button()->isEnabled());
  EXPECT_FALSE(window->open_log_button()->isEnabled());
  for (const char* key : {"disc", "dsr", "target", "cache"}) {
    EXPECT_TRUE(window->field(key)->isEnabled());
    EXPECT_TRUE(window->browse_button(key)->isEnabled());
  }
  EXPECT_FALSE(window->long_path_button()->isVisible());  // Windows only
  EXPECT_FALSE(window->advanced_panel()->isVisible());
  EXPECT_FALSE(window->details()->isVisible());
}

// A folder found by detection fills the field only when the command line names none. The blanks
// and braces in the given path have to arrive unchanged, so it must not be treated as a format
// pattern.
TEST_F(SetupWindowTest, GivenGameFolderBeatsTheDetectedOne) {
  auto detected = open(settings(), "/steam/DARK SOULS REMASTERED");
  EXPECT_EQ(detected->field("dsr")->text(), "/steam/DARK SOULS REMASTERED");
  CommandLineOptions args;
  args.dsr = "/my games/DSR {copy}";
  args.cache = "/b";
  auto given = open(settings(args), "/steam/DARK SOULS REMASTERED");
  EXPECT_EQ(given->field("dsr")->text(), "/my games/DSR {copy}");
  EXPECT_EQ(given->field("cache")->text(), "/b");
}

TEST_F(SetupWindowTest, CheckBoxesSetTheWindowSize) {
  auto window = open(settings());
  struct Step {
    QCheckBox* box;
    QSize size;
  };
  // The steps build on each other: Advanced on gives 700, Details as well 850, Advanced off again
  // 790, both off 610. Advanced thus adds 90 pixels on its own but 60 when the details are open,
  // so the heights can't be summed from fixed parts.
  const std::vector<Step> steps = {
      {window->advanced_box(), {800, 700}},
      {window->details_box(), {800, 850}},
      {window->advanced_box(), {800, 790}},
      {window->details_box(), {800, 610}},
  };
  for (const Step& step : steps) {
    window->resize(1000, 640);  // a user who widened the window gets 800 back
    // Clicks 5 pixels from the left edge, on the tick mark. The middle of a wide check box may lie
    // beyond its text, where a click has no effect.
    QTest::mouseClick(step.box, Qt::LeftButton, {}, QPoint(5, step.box->height() / 2));
    EXPECT_EQ(window->size(), step.size) << step.box->text().toStdString();
  }
  // The four steps leave both boxes unticked, so this click opens the panel once more.
  QTest::mouseClick(window->advanced_box(), Qt::LeftButton, {},
                    QPoint(5, window->advanced_box()->height() / 2));
  EXPECT_TRUE(window->advanced_panel()->isVisible());
}

TEST_F(SetupWindowTest, PickersReplaceTheTextOnlyWhenSomethingWasChosen) {
  auto window = open(settings());
  window->field("disc")->setText("/kept.iso");
  // A cancelled picker must leave the typed text alone.
  dialogs.picked = std::nullopt;
  click(window->browse_button("disc"));
  EXPECT_EQ(window->field("disc")->text(), "/kept.iso");
  EXPECT_EQ(dialogs.shown.back().first, "Choose Twilight Princess");
  dialogs.picked = "/chosen folder";
  click(window->browse_button("target"));
  EXPECT_EQ(window->field("target")->text(), "/chosen folder");
}

// The empty field is brought into sight and takes the focus, also the Build Folder under
// Advanced.
TEST_F(SetupWindowTest, MissingSelectionPointsToTheEmptyField) {
  // The fourth field, "dsr", has its own test in BlankFieldShowsMissingSelection.
  for (const char* key : {"disc", "target", "cache"}) {
    SCOPED_TRACE(key);
    // A new window for each key: an Advanced panel opened for one round must not be carried into
    // the next.
    auto window = open(settings());
    select(*window);
    // Blanks alone count as empty.
    window->field(key)->setText("  ");
    // Puts the focus elsewhere first, so that finding it in the field is the work of the click.
    window->install_button()->setFocus();
    click(window->install_button());
    ASSERT_EQ(dialogs.shown.size(), 1u);
    // `dialogs` is shared by the windows of all three rounds; without this the size check would
    // fail in the second.
    dialogs.shown.clear();
    // Only the build folder lies in the Advanced panel, so for the other keys the panel has to
    // stay closed.
    EXPECT_EQ(window->advanced_panel()->isVisible(), std::string(key) == "cache");
    EXPECT_EQ(window->focusWidget(), window->field(key));
    EXPECT_TRUE(window->field(key)->isVisible());
    EXPECT_FALSE(window->control().running());
  }
}

// Tab goes from control to control: the scrolled page that holds them never takes the
// focus, so the keyboard path through the window is the same on every screen.
TEST_F(SetupWindowTest, TabMovesBetweenControlsOnly) {
  auto window = open(settings());
  const QWidget* page = window->findChild<QWidget*>("page");
  ASSERT_NE(page, nullptr);
  window->field("disc")->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(window->field("disc")->hasFocus());
  std::vector<QWidget*> path;
  // The limit ends the walk if the focus never comes back to the first field.
  for (int i = 0; i < 40; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QWidget* focused = QApplication::focusWidget();
    if (focused == window->field("disc")) break;
    path.push_back(focused);
  }
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.front(), window->browse_button("disc"));
  for (const QWidget* widget : path) {
    EXPECT_NE(widget, page);
    // A direct child of the page must not be a stop either.
    EXPECT_FALSE(page->isAncestorOf(widget) && widget->parentWidget() == page);
  }
}

// With Qt's own boxes: the box leaves the empty field in sight.
TEST_F(SetupWindowTest, MissingSelectionBoxLeavesTheFieldVisible) {
  // Built without the scripted dialogs, so the window opens real message boxes.
  SetupWindow window(settings(), "", fs::path(GR_SOURCE_DIR) / "assets/setup-icon.png");
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  select(window);
  window.field("cache")->clear();
  QRect box, field;
  // Has to be armed before the click: the box runs its own event loop inside the click, which
  // returns only after the box is closed. The timer fires in that loop, measures the box and the
  // field, and closes the box.
  QTimer::singleShot(300, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) return;
    box = modal->frameGeometry();
    // Both rectangles are in screen coordinates, otherwise the overlap test below would mean
    // nothing.
    field = QRect(window.field("cache")->mapToGlobal(QPoint(0, 0)), window.field("cache")->size());
    modal->close();
  });
  click(window.install_button());
  // Stays null when no box was open as the timer fired, so a missing box fails here and does not
  // pass as "no overlap".
  ASSERT_FALSE(box.isNull());
  EXPECT_TRUE(window.advanced_panel()->isVisible());
  EXPECT_FALSE(box.intersects(field)) << box.y() << "+" << box.height() << " over " << field.y();
}

TEST_F(SetupWindowTest, BlankFieldShowsMissingSelection) {
  auto window = open(settings());
  select(*window);
  // U+3000 is the ideographic space, so trimming ASCII blanks alone would take this field for
  // filled in.
  window->field("dsr")->setText(" \u3000 ");
  click(window->install_button());
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0], std::make_pair(std::string("Missing Selection"),
                                             std::string("Choose both games and both folders.")));
  EXPECT_TRUE(window->install_button()->isEnabled());
  EXPECT_FALSE(window->control().running());
}

TEST_F(SetupWindowTest, WholeInstallationThenPlay) {
  f.write_kit(test::standard_steps(3));
  auto window = open(settings());
  select(*window);
  std::vector<std::string> phases;
  // The checks that follow run before the event loop does, so the click itself has to lock the
  // form and start the bar.
  click(window->install_button());
  EXPECT_FALSE(window->install_button()->isEnabled());
  EXPECT_TRUE(window->cancel_button()->isEnabled());
  EXPECT_TRUE(window->open_log_button()->isEnabled());
  EXPECT_FALSE(window->field("disc")->isEnabled());
  EXPECT_FALSE(window->browse_button("cache")->isEnabled());
  EXPECT_EQ(window->progress_bar()->maximum(), 0);  // moving
  ASSERT_TRUE(wait_until([&] {
    phases.push_back(text(window->phase_label()));
    return !window->control().running();
  }));
  EXPECT_EQ(text(window->phase_label()), "Finished");
  EXPECT_EQ(text(window->status_label()), "Installation complete. Ready to play.");
  // rfind with position 0 tests for a prefix. The seconds are left open because they depend on the
  // machine.
  EXPECT_EQ(text(window->clock_label()).rfind("Elapsed 0:00:", 0), 0u);
  EXPECT_TRUE(window->play_button()->isEnabled());
  EXPECT_FALSE(window->cancel_button()->isEnabled());
  EXPECT_TRUE(window->install_button()->isEnabled());
  EXPECT_TRUE(window->field("disc")->isEnabled());
  EXPECT_EQ(window->field("disc")->text().toStdString(), " " + utf8_text(f.disc) + " ");
  const std::string details = window->details()->toPlainText().toStdString();
  // The "Worlds: " heading stands before the first step only; the second line follows without it.
  EXPECT_NE(details.find("Worlds: Step 1 (1/3)\nStep 2 (2/3)"), std::string::npos) << details;
  EXPECT_NE(details.find("Installation Complete"), std::string::npos) << details;
  EXPECT_TRUE(dialogs.shown.empty());

  const fs::path log = *window->control().log_path();
  EXPECT_EQ(log.parent_path(), f.dir / "data home" / "Gloamreach" / "logs");
  EXPECT_EQ(test::read_file(log).rfind("Gloamreach Setup\nChecking Build Kit\n", 0), 0u);
  click(window->open_log_button());
  EXPECT_EQ(opened, std::vector<std::string>{utf8_text(log)});

  // Play has to use the folder that the field names now, not the one just installed. A
  // current.json, even an empty object, is enough for the folder to count as an installation.
  const fs::path other = f.dir / "other installation";
  test::write_file(other / "current.json", "{}");
  window->field("target")->setText(QString::fromStdString(utf8_text(other)));
  click(window->play_button());
  ASSERT_TRUE(wait_until([&] { return fs::exists(play_record); }));
  // Exactly two arguments, with the blank in the folder name intact.
  EXPECT_EQ(test::read_file(play_record), "--play\n" + utf8_text(other) + "\n");
  EXPECT_TRUE(window->isVisible());  // Play leaves the window open

  // A second run adds to the details and writes a new log.
  select(*window);
  // The selection was filled in again because the target still named the other folder. This run
  // meets a finished installation, so it ends with "Installation Verified".
  click(window->install_button());
  ASSERT_TRUE(wait_until([&] { return !window->control().running(); }));
  EXPECT_NE(*window->control().log_path(), log);
  const std::string both = window->details()->toPlainText().toStdString();
  // The earlier text has to be a prefix of the new one: the second run appends and clears nothing.
  EXPECT_EQ(both.rfind(details, 0), 0u);
  EXPECT_NE(both.find("Installation Verified"), std::string::npos) << both;
}

// The moving block runs only while a run does: once the run is over nothing keeps waking the
// program to animate the bar.
TEST_F(SetupWindowTest, ProgressBarStopsMovingWhenTheRunEnds) {
  f.write_kit(test::standard_steps(2));
  auto window = open(settings());
  select(*window);
  QProgressBar* bar = window->progress_bar();
  // Counts whatever could keep the bar moving, running animations as well as active timers, at any
  // depth below it. The check therefore holds for either way of animating the bar.
  const auto running = [bar] {
    int count = 0;
    for (const QObject* child : bar->findChildren<QObject*>()) {
      if (const auto* animation = qobject_cast<const QAbstractAnimation*>(child))
        count += animation->state() == QAbstractAnimation::Running;
      else if (const auto* timer = qobject_cast<const QTimer*>(child))
        count += timer->isActive();
    }
    return count;
  };
  // The idle bar, used twice: it has to differ while the run is on and match again pixel for pixel
  // afterwards.
  const QImage before = bar->grab().toImage();
  click(window->install_button());
  QTest::qWait(100);                         // painted a few times while moving
  EXPECT_NE(bar->grab().toImage(), before);  // the block shows
  ASSERT_TRUE(wait_until([&] { return !window->control().running(); }));
  QTest::qWait(100);  // painted again after the run
  EXPECT_EQ(running(), 0);
  EXPECT_EQ(bar->grab().toImage(), before);  // back to the empty bar
}

// A box that ends a run opens over the window as the run left it, not over the moving bar.
TEST_F(SetupWindowTest, FailureBoxOpensOverTheStoppedWindow) {
  f.write_kit(test::standard_steps(2));
  // Taken away after the kit was written, so the run starts normally and then fails by itself.
  fs::remove(f.kit / "kit.json");
  auto window = open(settings());
  // Makes box() record the window's state as the box opens.
  dialogs.window = window.get();
  select(*window);
  click(window->install_button());
  ASSERT_TRUE(wait_until([&] { return !window->control().running(); }));
  ASSERT_EQ(dialogs.seen.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].first, "Setup Could Not Finish");
  const Seen& seen = dialogs.seen[0];
  EXPECT_EQ(seen.phase, "Setup Stopped");
  EXPECT_EQ(seen.status, "Setup could not finish. Open the log for details.");
  // The message is in the details already when the box opens, not added after it is closed.
  EXPECT_NE(seen.details.find(dialogs.shown[0].second), std::string::npos) << seen.details;
  EXPECT_FALSE(seen.moving);
  EXPECT_TRUE(seen.install);
}

// Where a widget sits in the window's own coordinates.
QRect in_window(const QWidget* widget, const QWidget* window) {
  // `window` has to be an ancestor of `widget`, as mapTo requires. Shared coordinates make widgets
  // from different panels comparable.
  return QRect(widget->mapTo(window, QPoint(0, 0)), widget->size());
}

TEST_F(SetupWindowTest, AdvancedPanelSharesTheFormsColumns) {
  auto window = open(settings());
  window->advanced_box()->setChecked(true);
  // A new layout takes effect through the event loop; without the wait the old positions would be
  // measured.
  QTest::qWait(50);
  // The build folder sits in a panel of its own, so its columns line up with the form's only if
  // both layouts agree on them.
  const QRect build = in_window(window->field("cache"), window.get());
  for (const char* key : {"disc", "dsr", "target"}) {
    const QRect field = in_window(window->field(key), window.get());
    EXPECT_EQ(build.left(), field.left()) << key;
    EXPECT_EQ(build.width(), field.width()) << key;
    EXPECT_EQ(in_window(window->browse_button("cache"), window.get()).left(),
              in_window(window->browse_button(key), window.get()).left())
        << key;
  }
}

// The details pane reaches down to the action row's 14 pixels, with or without Advanced.
TEST_F(SetupWindowTest, DetailsPaneTakesTheHeightThatRemains) {
  auto window = open(settings());
  // Measured from the font in use, so the limit of six lines holds at other font sizes too.
  const int line = QFontMetrics(window->details()->font()).lineSpacing();
  // The boxes stay ticked, so the first round has the details alone and the second has them with
  // Advanced.
  for (QCheckBox* box : {window->details_box(), window->advanced_box()}) {
    box->setChecked(true);
    QTest::qWait(50);
    const QRect pane = in_window(window->details(), window.get());
    const QRect play = in_window(window->play_button(), window.get());
    // QRect::bottom() is the last row inside, hence the + 1. A pane from row 400 with a height of
    // 200 ends at 599; a button starting at 614 then gives 614 - 600 = 14.
    EXPECT_EQ(play.top() - (pane.bottom() + 1), 14) << box->text().toStdString();
    EXPECT_GE(pane.height(), line * 6) << box->text().toStdString();
  }
}

// Finds one of the screens set up in main(). Null for an unknown name, which callers have to
// check.
QScreen* screen_named(const char* name) {
  for (QScreen* candidate : QGuiApplication::screens())
    if (candidate->name() == name) return candidate;
  return nullptr;
}

// Screens smaller than the window's sizes (logical pixels): 1920x1080 at 150 % and
// 1366x768. The window stays on the screen, the details pane gives up height first and the
// action row stays in sight.
TEST_F(SetupWindowTest, WindowStaysWithinASmallScreen) {
  for (const char* name : {"scaled", "laptop"}) {
    SCOPED_TRACE(name);
    QScreen* screen = screen_named(name);
    ASSERT_NE(screen, nullptr);
    const QRect area = screen->availableGeometry();
    // Built here and not by open(), because the window has to be moved to the screen before it is
    // shown.
    auto window = std::make_unique<SetupWindow>(
        settings(), "", fs::path(GR_SOURCE_DIR) / "assets/setup-icon.png", &dialogs);
    // Even 40 pixels down, the 610 of the first view end at 650, within heights of 720 and 768.
    // The designed 790 with details and 850 with both boxes exceed either screen, so the window
    // has to give way.
    window->move(area.topLeft() + QPoint(40, 40));
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // On another screen the comparisons with `area` would be pointless.
    ASSERT_EQ(window->screen(), screen);
    EXPECT_EQ(window->size(), QSize(800, 610));  // the first view fits: as designed
    for (QCheckBox* box : {window->details_box(), window->advanced_box()}) {
      box->setChecked(true);
      QTest::qWait(50);
      const std::string which = box->text().toStdString();
      EXPECT_TRUE(area.contains(window->frameGeometry())) << which;
      EXPECT_EQ(window->width(), 800) << which;
      const QRect install = in_window(window->install_button(), window.get());
      // At least 24 pixels stay free below the action row.
      EXPECT_LE(install.bottom() + 1, window->height() - 24) << which;
      const QRect pane = in_window(window->details(), window.get());
      // The gap may be larger than 14 here but not smaller, unlike the exact value on the large
      // screen.
      EXPECT_LE(pane.bottom() + 1 + 14, in_window(window->play_button(), window.get()).top())
          << which;
      // Two lines are the least the pane may shrink to; with room to spare it has six.
      EXPECT_GE(pane.height(), QFontMetrics(window->details()->font()).lineSpacing() * 2) << which;
      const QRect status = in_window(window->status_label(), window.get());
      EXPECT_LE(status.bottom(), pane.top()) << which;
    }
  }
}

// 1366x768 at 150 %: even with the details pane at its smallest the content does not fit. The
// part above the action row scrolls instead of squeezing the fields, and the action row stays
// at the bottom of the window.
TEST_F(SetupWindowTest, ContentScrollsOnATinyScreen) {
  QScreen* screen = screen_named("tiny");
  ASSERT_NE(screen, nullptr);
  const QRect area = screen->availableGeometry();
  auto window = std::make_unique<SetupWindow>(
      settings(), "", fs::path(GR_SOURCE_DIR) / "assets/setup-icon.png", &dialogs);
  // The screen is 512 high, so even the first view of 610 has to shrink.
  window->move(area.topLeft() + QPoint(20, 20));
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  ASSERT_EQ(window->screen(), screen);
  for (QCheckBox* box : {window->advanced_box(), window->details_box()}) {
    box->setChecked(true);
    QTest::qWait(50);
    const std::string which = box->text().toStdString();
    EXPECT_TRUE(area.contains(window->frameGeometry())) << which;
    for (const char* key : {"disc", "dsr", "target", "cache"}) {
      // A height below the size hint would mean the layout squeezed the field instead of
      // scrolling.
      EXPECT_GE(window->field(key)->height(), window->field(key)->sizeHint().height())
          << which << " " << key;
      EXPECT_GE(window->browse_button(key)->height(),
                window->browse_button(key)->sizeHint().height())
          << which << " " << key;
    }
    const auto* icon = window->findChild<QLabel*>("icon");
    ASSERT_NE(icon, nullptr);
    EXPECT_GE(icon->height(), icon->sizeHint().height()) << which;
    for (QPushButton* button : {window->play_button(), window->open_log_button(),
                                window->cancel_button(), window->install_button()}) {
      const QRect shown = in_window(button, window.get());
      EXPECT_TRUE(button->isVisible()) << which;
      // The buttons keep exactly their natural height: the action row neither shrinks nor scrolls
      // away.
      EXPECT_EQ(shown.height(), button->sizeHint().height()) << which;
      EXPECT_LE(shown.bottom() + 1, window->height() - 24) << which;
      // In the lower half and, by the check above, clear of the bottom margin: the row stays down
      // there however little space is left.
      EXPECT_GE(shown.top(), window->height() / 2) << which;
    }
    EXPECT_GE(window->details()->height(),
              QFontMetrics(window->details()->font()).lineSpacing() * 2)
        << which;
  }
}

// How far the colours of a widget's pixels stray from the window's background: the largest
// channel difference.
int contrast_with_background(const QImage& image, const QRect& area) {
  // The theme's background, which the result is measured against. A pixel of (0x79, 0x19, 0x19)
  // differs by 121 - 25 = 96 in red and gives 96, however close the other channels are.
  const QColor background(0x19, 0x19, 0x19);
  int most = 0;
  // QRect's bottom and right are inside the rectangle, so the loops include them. `area` has to
  // lie within the image.
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      most = std::max({most, std::abs(c.red() - background.red()),
                       std::abs(c.green() - background.green()),
                       std::abs(c.blue() - background.blue())});
    }
  return most;
}

// Pixels in which two renderings of the same widget differ clearly.
int clearly_different(const QImage& a, const QImage& b) {
  int count = 0;
  // Compares only the part both images share; a change of size alone adds nothing to the count.
  for (int y = 0; y < std::min(a.height(), b.height()); ++y)
    for (int x = 0; x < std::min(a.width(), b.width()); ++x) {
      const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
      // The largest channel difference has to reach 64, so slight shifts in smoothed edges don't
      // count: 25 against 89 does, 25 against 88 does not.
      if (std::max({std::abs(p.red() - q.red()), std::abs(p.green() - q.green()),
                    std::abs(p.blue() - q.blue())}) >= 64)
        ++count;
    }
  return count;
}

// Under the dark theme the check boxes, the keyboard focus and disabled buttons stand out.
TEST_F(SetupWindowTest, DarkThemeKeepsControlsVisible) {
  auto window = open(settings());
  QCheckBox* advanced = window->advanced_box();
  // The indicator: the square left of the text.
  const QImage box = advanced->grab().toImage();
  // The indicator is taken to fit a square as high as the check box, which keeps the bright text
  // out of the measurement as far as possible.
  const QRect indicator(0, 0, box.height(), box.height());
  EXPECT_GE(contrast_with_background(box, indicator), 96) << "an unticked box";

  struct Focus {
    const char* name;
    QWidget* widget;
  };
  for (const Focus& focus : {Focus{"button", window->browse_button("disc")},
                             Focus{"check box", advanced}, Focus{"field", window->field("dsr")}}) {
    // Takes the focus away first, so `without` shows the widget unfocused in each round.
    window->install_button()->setFocus();
    QTest::qWait(20);
    const QImage without = focus.widget->grab().toImage();
    // The reason given is Tab because styles may draw the focus mark only for keyboard focus.
    focus.widget->setFocus(Qt::TabFocusReason);
    QTest::qWait(20);
    ASSERT_TRUE(focus.widget->hasFocus()) << focus.name;
    const QImage with = focus.widget->grab().toImage();
    // Asks for about one full line along the widget: a button 100 pixels wide has to change
    // clearly in at least 100 pixels.
    EXPECT_GE(clearly_different(without, with), focus.widget->width()) << focus.name;
  }

  // A disabled button keeps its outline and a legible label.
  QPushButton* cancel = window->cancel_button();
  // No run has started, so Cancel is the button that is disabled here.
  ASSERT_FALSE(cancel->isEnabled());
  const QImage disabled = cancel->grab().toImage();
  // Cuts off the edges so that the outline can't stand in for a label too faint to read.
  const QRect label = disabled.rect().adjusted(8, 4, -8, -4);
  EXPECT_GE(contrast_with_background(disabled, label), 128) << "the label of a disabled button";
  // Only the top pixel row, where the outline runs; the label does not reach it.
  EXPECT_GE(contrast_with_background(disabled, QRect(0, 0, disabled.width(), 1)), 24)
      << "the outline of a disabled button";
}

// A folder that already holds an installation can be played without a new run; one without
// gets a sentence and no second process.
TEST_F(SetupWindowTest, PlayFollowsTheInstallationFolder) {
  test::write_file(f.target / "current.json", "{}");
  CommandLineOptions args;
  args.destination = f.target;
  auto window = open(settings(args));
  EXPECT_TRUE(window->play_button()->isEnabled());
  // Each change of the text has to bring the button up to date, in both directions.
  window->field("target")->setText(QString::fromStdString(utf8_text(f.dir / "nothing here")));
  EXPECT_FALSE(window->play_button()->isEnabled());
  window->field("target")->setText(QString::fromStdString(utf8_text(f.target)));
  ASSERT_TRUE(window->play_button()->isEnabled());
  // Deleting the file changes no text, so the button stays enabled and the click itself has to
  // look for the installation again.
  fs::remove(f.target / "current.json");  // gone behind the window's back
  click(window->play_button());
  ASSERT_EQ(dialogs.shown.size(), 1u);
  EXPECT_EQ(dialogs.shown[0].first, std::string(run::NO_INSTALLATION_TITLE));
  EXPECT_EQ(dialogs.shown[0].second, run::no_installation_text(utf8_text(f.target)));
  // Gives a program started by mistake time to write its record; checking at once would miss it.
  QTest::qWait(200);
  EXPECT_FALSE(fs::exists(play_record));
}

// Runs whose first step hangs, so a test can cancel or close while a tool is certainly at work.
// Wait for tool_started() before using tool_alive().
class SlowRun : public SetupWindowTest {
 protected:
  fs::path pid_file = f.dir / "tool.pid";
  void SetUp() override {
    SetupWindowTest::SetUp();
    auto steps = test::standard_steps(2);
    // The shell notes its own process number and then sleeps far longer than stopping should take,
    // so the step can't end by itself and hide a failed cancel.
    steps[0].body = "echo $$ > '" + pid_file.string() + "'; sleep 60\n";
    f.write_kit(steps);
  }
  // The redirection creates the file before the number is in it, so existing is not enough.
  bool tool_started() const { return fs::exists(pid_file) && fs::file_size(pid_file) > 0; }
  // Signal 0 delivers nothing and only tests whether the process exists. One that has ended but
  // was not yet waited for still counts, so false also means the run has collected its tool. An
  // empty file would make stoi throw.
  bool tool_alive() const { return ::kill(std::stoi(test::read_file(pid_file)), 0) == 0; }
};

TEST_F(SlowRun, CancelStopsTheToolAndTheRun) {
  auto window = open(settings());
  select(*window);
  click(window->install_button());
  ASSERT_TRUE(wait_until([&] { return tool_started(); }));
  click(window->cancel_button());
  // The click only asks for the stop; the run is over later, which wait_until finds out.
  EXPECT_EQ(text(window->status_label()), "Stopping setup...");
  EXPECT_FALSE(window->cancel_button()->isEnabled());
  ASSERT_TRUE(wait_until([&] { return !window->control().running(); }));
  EXPECT_EQ(text(window->phase_label()), "Stopped");
  EXPECT_EQ(text(window->status_label()), "Setup stopped. Run it again to continue.");
  EXPECT_FALSE(window->play_button()->isEnabled());
  EXPECT_FALSE(tool_alive());
  // A stop the user asked for is no failure and opens no box.
  EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(SlowRun, ClosingTheWindowCancelsAndWaitsForTheWorker) {
  auto window = open(settings());
  select(*window);
  click(window->install_button());
  ASSERT_TRUE(wait_until([&] { return tool_started(); }));
  QSignalSpy finished(window.get(), &SetupWindow::finished);
  window->close();
  // The close is put off: the window stays up until the worker has ended, and `finished` must not
  // be sent before that.
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(text(window->status_label()), "Stopping setup...");
  EXPECT_EQ(finished.count(), 0);
  // Asks for the window's own state. The object still belongs to the unique_ptr, so the calls
  // after this are valid.
  ASSERT_TRUE(wait_until([&] { return window->destroyed(); }));
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(finished.count(), 1);  // the program's event loop ends with it
  EXPECT_FALSE(tool_alive());
}

// A worker that asks for Blender by hand, as tool acquisition does.
run::Settings asking(run::Settings s) {
  // Takes the place of the real installation, so no kit or game is read. The second record is
  // reached only after Continue; ClosingTheDialogStopsTheRun checks that it is missing otherwise.
  s.install = [](const run::Job& job) {
    job.record("Tools: Finding Blender");
    job.request_manual({"Install Blender",
                        "Setup could not download Blender. Install it, then "
                        "continue.",
                        "https://download.example.org/blender-4.2.msi", "4.2"});
    job.record("Tools: Blender found");
    return fs::path("/installed");
  };
  return s;
}

// Starts each test with the prompt already open and the worker waiting for an answer. A test then
// answers in one way and calls ends_with() for the outcome.
class ManualPrompt : public SetupWindowTest {
 protected:
  std::unique_ptr<SetupWindow> window;
  // Not owned, and not to be used once the prompt has gone; window->manual_dialog() is null from
  // then on.
  ManualDialog* dialog = nullptr;
  void SetUp() override {
    SetupWindowTest::SetUp();
    window = open(asking(settings()));
    // Any text will do, as the replaced installation never opens these paths. They only have to
    // get past the check for blank fields; the target and cache keep their defaults.
    window->field("disc")->setText("/d.iso");
    window->field("dsr")->setText("/dsr");
    click(window->install_button());
    // The request comes from the running job, so the prompt appears some time after the click.
    ASSERT_TRUE(wait_until([&] { return window->manual_dialog() != nullptr; }));
    dialog = window->manual_dialog();
  }
  // Waits for the run to end, then checks the final phase and that the window has let go of the
  // prompt. `dialog` must not be used afterwards.
  void ends_with(const std::string& phase) {
    ASSERT_TRUE(wait_until([&] { return !window->control().running(); }));
    EXPECT_EQ(text(window->phase_label()), phase);
    EXPECT_EQ(window->manual_dialog(), nullptr);
  }
};

TEST_F(ManualPrompt, ShowsTheRequestAboveTheWindow) {
  EXPECT_EQ(dialog->windowTitle(), "Install Blender");
  EXPECT_EQ(dialog->parentWidget(), window.get());
  EXPECT_FALSE(window->body()->isEnabled());  // the player can work only in the prompt
  // A modal prompt would make Qt drop the window manager's close request to the window.
  EXPECT_EQ(QGuiApplication::modalWindow(), nullptr);
  EXPECT_EQ(dialog->findChild<QLabel*>("manualCloseNote")->text().toStdString(),
            run::MANUAL_CLOSE_NOTE);
  EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize());  // fixed size
  EXPECT_TRUE(dialog->url_field()->isReadOnly());
  EXPECT_EQ(dialog->url_field()->text(), "https://download.example.org/blender-4.2.msi");
  EXPECT_EQ(text(window->phase_label()), "Waiting for Blender");
  EXPECT_EQ(text(window->status_label()), "Install Blender, then click Continue in the prompt.");
  EXPECT_EQ(window->details()->toPlainText().indexOf("Install Blender"), -1);
  // No browser here: the user is told to copy the address, and the dialog stays.
  click(dialog->open_button());
  EXPECT_EQ(opened, std::vector<std::string>{"https://download.example.org/blender-4.2.msi"});
  EXPECT_EQ(dialogs.shown.back(),
            std::make_pair(std::string("Open Blender Download"),
                           std::string("Copy the link above into your browser to download "
                                       "Blender.")));
  // Still the same prompt: a failed attempt to open the page neither closes nor replaces it.
  EXPECT_EQ(window->manual_dialog(), dialog);
  click(dialog->continue_button());
  // Shown right after the click, before the worker has carried on.
  EXPECT_EQ(text(window->status_label()), "Checking Blender installation...");
  ends_with("Finished");
  EXPECT_NE(window->details()->toPlainText().indexOf("Tools: Blender found"), -1);
}

TEST_F(ManualPrompt, CancelSetupStopsTheRun) {
  click(dialog->cancel_button());
  EXPECT_EQ(text(window->status_label()), "Stopping setup...");
  ends_with("Stopped");
}

TEST_F(ManualPrompt, ClosingTheDialogStopsTheRun) {
  dialog->close();
  ends_with("Stopped");
  // Closing the prompt must not count as Continue, so the worker never gets to its second record.
  EXPECT_EQ(window->details()->toPlainText().indexOf("Blender found"), -1);
}

TEST_F(ManualPrompt, EscapeDoesWhatClosingThePromptDoes) {
  QTest::keyClick(dialog, Qt::Key_Escape);
  EXPECT_EQ(text(window->status_label()), "Stopping setup...");
  ends_with("Stopped");
  // The body was disabled for the prompt and has to be usable again, or the window would stay dead
  // after the run.
  EXPECT_TRUE(window->body()->isEnabled());
}

TEST_F(ManualPrompt, ClosingTheWindowClosesThePromptToo) {
  // As the window manager asks: through the platform window, where a modal prompt would
  // swallow the request.
  window->windowHandle()->close();
  ASSERT_TRUE(wait_until([&] { return window->destroyed(); }));
  EXPECT_EQ(window->manual_dialog(), nullptr);
}

// The box that asks the player to copy the address leaves the address in sight.
TEST_F(ManualPrompt, CopyTheLinkBoxLeavesTheLinkVisible) {
  // Real message boxes in place of the scripted ones, and a second prompt beside the fixture's
  // own, because only a real box has a position to compare.
  QtDialogs real(window.get());
  ManualDialog prompt(
      window.get(),
      {"Install Blender", "Setup could not download Blender.",
       "https://download.example.org/blender-4.2.msi", "4.2"},
      [] {}, [] {}, [](const std::string&) { return false; }, real);
  // There is no call to show(): the prompt puts itself on the screen when it is constructed.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&prompt));
  QRect box, link;
  // Armed before the click for the same reason as in MissingSelectionBoxLeavesTheFieldVisible: the
  // box holds up the click until it is closed.
  QTimer::singleShot(300, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) return;
    box = modal->frameGeometry();
    link = QRect(prompt.url_field()->mapToGlobal(QPoint(0, 0)), prompt.url_field()->size());
    modal->close();
  });
  click(prompt.open_button());
  // Fails when the box never opened, which would otherwise look like a link left in sight.
  ASSERT_FALSE(box.isNull());
  EXPECT_FALSE(box.intersects(link)) << box.y() << "+" << box.height() << " over " << link.y();
}

}  // namespace
}  // namespace gr::window

// Sets up the screens before Qt starts and then runs the tests. The names given here are the ones
// screen_named() looks for.
int main(int argc, char** argv) {
  // Qt's headless screens: a large one first, on which the window has its designed sizes,
  // then the logical sizes of 1920x1080 at 150 %, of 1366x768 and of 1366x768 at 150 %.
  const std::string config = "/tmp/gr-window-screens-" + std::to_string(::getpid()) + ".json";
  {
    // The inner block closes the file, so its contents are on disk before Qt reads them.
    std::ofstream out(config);
    // The screens lie side by side without overlapping: 1920 + 1280 = 3200 and 3200 + 1366 = 4566
    // are the left edges of the last two. The scaled sizes are divided by 1.5: 1920x1080 gives
    // 1280x720, 1366x768 gives 910x512 with the fraction dropped.
    out << R"({"screens": [
      {"name": "large", "x": 0, "y": 0, "width": 1920, "height": 1200, "logicalDpi": 96},
      {"name": "scaled", "x": 1920, "y": 0, "width": 1280, "height": 720, "logicalDpi": 96},
      {"name": "laptop", "x": 3200, "y": 0, "width": 1366, "height": 768, "logicalDpi": 96},
      {"name": "tiny", "x": 4566, "y": 0, "width": 910, "height": 512, "logicalDpi": 96}]})";
  }
  ::setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).c_str(), 1);
  // Loads the platform plugin, so the variable has to be set before this line. The object lives
  // until main() returns and so outlasts the windows of the tests.
  QApplication application(argc, argv);
  // The screens have been read by now, so the file can go before the tests run.
  std::remove(config.c_str());
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
