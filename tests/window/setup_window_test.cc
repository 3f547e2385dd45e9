// The real setup window on Qt's offscreen platform, driven with QTest as a user would.
#include "window/setup_window.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <functional>

#include "base/text.h"
#include "support/install_fixture.h"
#include "support/temp_dir.h"
#include "window/manual_dialog.h"

namespace gr::window {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Answers message boxes and pickers instead of a person.
class AnsweringDialogs : public run::Dialogs {
 public:
  std::vector<std::pair<std::string, std::string>> shown;
  std::optional<std::string> picked;
  void error(const std::string& title, const std::string& text) override {
    shown.emplace_back(title, text);
  }
  void information(const std::string& title, const std::string& text) override {
    shown.emplace_back(title, text);
  }
  bool question(const std::string& title, const std::string& text) override {
    shown.emplace_back(title, text);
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
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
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
  fs::path play_record = f.dir / "played.txt";
  std::vector<std::string> opened;

  void SetUp() override {
    ::setenv("HOME", (f.dir / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (f.dir / "data home").c_str(), 1);
    // The program that Play starts: it writes down its arguments.
    const fs::path program = f.dir / "app" / "gloamreach-setup";
    test::write_file(program, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                  play_record.string() + ".tmp'\nmv '" + play_record.string() +
                                  ".tmp' '" + play_record.string() + "'\n");
    fs::permissions(program, fs::perms::owner_all);
  }

  run::Settings settings(CommandLineOptions args = {}) {
    if (!args.kit) args.kit = f.kit;
    run::Settings s = run::default_settings(args, f.dir / "app");
    s.program = f.dir / "app" / "gloamreach-setup";
    s.open_file = [this](const std::string& file) {
      opened.push_back(file);
      return false;
    };
    return s;
  }

  std::unique_ptr<SetupWindow> open(run::Settings s, const std::string& steam = "") {
    auto window = std::make_unique<SetupWindow>(
        std::move(s), steam, fs::path(GR_SOURCE_DIR) / "assets/setup-icon.png", &dialogs);
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    return window;
  }

  void select(SetupWindow& window) {
    test::write_file(f.sources_file, f.sources().dump());
    window.field("disc")->setText(QString::fromStdString(" " + utf8_text(f.disc) + " "));
    window.field("dsr")->setText(QString::fromStdString(utf8_text(f.dsr)));
    window.field("target")->setText(QString::fromStdString(utf8_text(f.target)));
    window.field("cache")->setText(QString::fromStdString(utf8_text(f.cache)));
  }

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
  const std::vector<Step> steps = {
      {window->advanced_box(), {800, 700}},
      {window->details_box(), {800, 850}},
      {window->advanced_box(), {800, 790}},
      {window->details_box(), {800, 610}},
  };
  for (const Step& step : steps) {
    window->resize(1000, 640);  // a user who widened the window gets 800 back
    QTest::mouseClick(step.box, Qt::LeftButton, {}, QPoint(5, step.box->height() / 2));
    EXPECT_EQ(window->size(), step.size) << step.box->text().toStdString();
  }
  QTest::mouseClick(window->advanced_box(), Qt::LeftButton, {},
                    QPoint(5, window->advanced_box()->height() / 2));
  EXPECT_TRUE(window->advanced_panel()->isVisible());
}

TEST_F(SetupWindowTest, PickersReplaceTheTextOnlyWhenSomethingWasChosen) {
  auto window = open(settings());
  window->field("disc")->setText("/kept.iso");
  dialogs.picked = std::nullopt;
  click(window->browse_button("disc"));
  EXPECT_EQ(window->field("disc")->text(), "/kept.iso");
  EXPECT_EQ(dialogs.shown.back().first, "Choose Twilight Princess");
  dialogs.picked = "/chosen folder";
  click(window->browse_button("target"));
  EXPECT_EQ(window->field("target")->text(), "/chosen folder");
}

TEST_F(SetupWindowTest, BlankFieldShowsMissingSelection) {
  auto window = open(settings());
  select(*window);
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
  EXPECT_EQ(text(window->clock_label()).rfind("Elapsed 0:00:", 0), 0u);
  EXPECT_TRUE(window->play_button()->isEnabled());
  EXPECT_FALSE(window->cancel_button()->isEnabled());
  EXPECT_TRUE(window->install_button()->isEnabled());
  EXPECT_TRUE(window->field("disc")->isEnabled());
  EXPECT_EQ(window->field("disc")->text().toStdString(), " " + utf8_text(f.disc) + " ");
  const std::string details = window->details()->toPlainText().toStdString();
  EXPECT_NE(details.find("Worlds: Step 1 (1/3)\nStep 2 (2/3)"), std::string::npos) << details;
  EXPECT_NE(details.find("Installation Complete"), std::string::npos) << details;
  EXPECT_TRUE(dialogs.shown.empty());

  const fs::path log = *window->control().log_path();
  EXPECT_EQ(log.parent_path(), f.dir / "data home" / "Gloamreach" / "logs");
  EXPECT_EQ(test::read_file(log).rfind("Gloamreach Setup\nChecking Build Kit\n", 0), 0u);
  click(window->open_log_button());
  EXPECT_EQ(opened, std::vector<std::string>{utf8_text(log)});

  window->field("target")->setText("/edited after success");
  click(window->play_button());
  ASSERT_TRUE(wait_until([&] { return fs::exists(play_record); }));
  EXPECT_EQ(test::read_file(play_record), "--play\n/edited after success\n");
  EXPECT_TRUE(window->isVisible());  // Play leaves the window open

  // A second run adds to the details and writes a new log.
  select(*window);
  click(window->install_button());
  ASSERT_TRUE(wait_until([&] { return !window->control().running(); }));
  EXPECT_NE(*window->control().log_path(), log);
  const std::string both = window->details()->toPlainText().toStdString();
  EXPECT_EQ(both.rfind(details, 0), 0u);
  EXPECT_NE(both.find("Installation Verified"), std::string::npos) << both;
}

class SlowRun : public SetupWindowTest {
 protected:
  fs::path pid_file = f.dir / "tool.pid";
  void SetUp() override {
    SetupWindowTest::SetUp();
    auto steps = test::standard_steps(2);
    steps[0].body = "echo $$ > '" + pid_file.string() + "'; sleep 60\n";
    f.write_kit(steps);
  }
  bool tool_started() const { return fs::exists(pid_file) && fs::file_size(pid_file) > 0; }
  bool tool_alive() const { return ::kill(std::stoi(test::read_file(pid_file)), 0) == 0; }
};

TEST_F(SlowRun, CancelStopsTheToolAndTheRun) {
  auto window = open(settings());
  select(*window);
  click(window->install_button());
  ASSERT_TRUE(wait_until([&] { return tool_started(); }));
  click(window->cancel_button());
  EXPECT_EQ(text(window->status_label()), "Stopping setup...");
  EXPECT_FALSE(window->cancel_button()->isEnabled());
  ASSERT_TRUE(wait_until([&] { return !window->control().running(); }));
  EXPECT_EQ(text(window->phase_label()), "Stopped");
  EXPECT_EQ(text(window->status_label()), "Setup stopped. Run it again to continue.");
  EXPECT_FALSE(window->play_button()->isEnabled());
  EXPECT_FALSE(tool_alive());
  EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(SlowRun, ClosingTheWindowCancelsAndWaitsForTheWorker) {
  auto window = open(settings());
  select(*window);
  click(window->install_button());
  ASSERT_TRUE(wait_until([&] { return tool_started(); }));
  window->close();
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(text(window->status_label()), "Stopping setup...");
  ASSERT_TRUE(wait_until([&] { return window->destroyed(); }));
  EXPECT_FALSE(window->isVisible());
  EXPECT_FALSE(tool_alive());
}

// A worker that asks for Blender by hand, as tool acquisition does.
run::Settings asking(run::Settings s) {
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

class ManualPrompt : public SetupWindowTest {
 protected:
  std::unique_ptr<SetupWindow> window;
  ManualDialog* dialog = nullptr;
  void SetUp() override {
    SetupWindowTest::SetUp();
    window = open(asking(settings()));
    window->field("disc")->setText("/d.iso");
    window->field("dsr")->setText("/dsr");
    click(window->install_button());
    ASSERT_TRUE(wait_until([&] { return window->manual_dialog() != nullptr; }));
    dialog = window->manual_dialog();
  }
  void ends_with(const std::string& phase) {
    ASSERT_TRUE(wait_until([&] { return !window->control().running(); }));
    EXPECT_EQ(text(window->phase_label()), phase);
    EXPECT_EQ(window->manual_dialog(), nullptr);
  }
};

TEST_F(ManualPrompt, ShowsTheRequestAboveTheWindow) {
  EXPECT_EQ(dialog->windowTitle(), "Install Blender");
  EXPECT_EQ(dialog->parentWidget(), window.get());
  EXPECT_EQ(dialog->windowModality(), Qt::ApplicationModal);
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
  EXPECT_EQ(window->manual_dialog(), dialog);
  click(dialog->continue_button());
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
  EXPECT_EQ(window->details()->toPlainText().indexOf("Blender found"), -1);
}

TEST_F(ManualPrompt, ClosingTheWindowClosesThePromptToo) {
  window->close();
  ASSERT_TRUE(wait_until([&] { return window->destroyed(); }));
  EXPECT_EQ(window->manual_dialog(), nullptr);
}

}  // namespace
}  // namespace gr::window

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
