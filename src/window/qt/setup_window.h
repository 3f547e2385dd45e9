// The setup window: its look, fields, panels and pickers. Everything that happens after it is
// built belongs to the run control, which this window shows and forwards its buttons to.
#pragma once

#include <QPointer>
#include <QWidget>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/command_line_options.h"
#include "core/run/run_control.h"
#include "window/window.h"

class QCheckBox;
class QGridLayout;
class QHBoxLayout;
class QIcon;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QSpacerItem;
class QVBoxLayout;

namespace gr::window {

class ManualDialog;

class SetupWindow : public QWidget, public run::Window {
  Q_OBJECT
 public:
  // `dialogs` answers message boxes and pickers; none means Qt's own.
  SetupWindow(run::Settings settings, const std::string& steam_folder,
              const std::filesystem::path& icon_file, run::Dialogs* dialogs = nullptr);
  ~SetupWindow() override;

  run::RunControl& control() { return *control_; }

  // run::Window
  run::Fields fields() const override;
  void show_manual(const ManualRequest& request) override;
  void dismiss_manual() override;
  void show_view(const run::View& view) override;
  void point_to(std::string_view key) override;
  void destroy() override;

  QLineEdit* field(std::string_view key) const;
  QPushButton* browse_button(std::string_view key) const;
  QCheckBox* advanced_box() const { return advanced_; }
  QCheckBox* details_box() const { return details_box_; }
  QWidget* body() const { return body_; }
  QWidget* advanced_panel() const { return advanced_panel_; }
  QPlainTextEdit* details() const { return details_; }
  QLabel* phase_label() const { return phase_; }
  QLabel* clock_label() const { return clock_; }
  QLabel* status_label() const { return status_; }
  QProgressBar* progress_bar() const { return progress_; }
  QPushButton* play_button() const { return play_; }
  QPushButton* open_log_button() const { return open_log_; }
  QPushButton* install_button() const { return install_; }
  QPushButton* cancel_button() const { return cancel_; }
  QPushButton* long_path_button() const { return long_paths_; }
  ManualDialog* manual_dialog() const;
  bool destroyed() const { return destroyed_; }

 signals:
  // The window has been closed for good; the program ends.
  void finished();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  // The window's parts, top to bottom, each added to the page in turn.
  void build(const std::filesystem::path& icon_file);
  void dress_window(const QIcon& icon);
  QVBoxLayout* add_page();  // the body's column, with the scrolling page `panel_` in it
  void add_header(const QIcon& icon);
  void add_fields();
  void add_progress();
  QHBoxLayout* action_row();
  void connect_controls();
  QWidget* add_folder(QGridLayout* grid, int row, std::string_view key, const QString& label,
                      bool folder);
  void toggle_advanced();
  void toggle_details();
  void apply_size();
  void poll();
  void refresh();
  void apply(const run::View& view);
  template <typename Action>
  void act(Action action);

  std::unique_ptr<run::Dialogs> own_dialogs_;
  run::Dialogs* dialogs_;
  std::unique_ptr<run::RunControl> control_;
  run::Fields initial_;
  bool windows_ = false;
  bool destroyed_ = false;
  bool placed_ = false;
  std::size_t details_shown_ = 0;

  QLineEdit* fields_[4] = {};
  QPushButton* browse_[4] = {};
  QCheckBox* advanced_ = nullptr;
  QWidget* advanced_panel_ = nullptr;
  QCheckBox* details_box_ = nullptr;
  QPlainTextEdit* details_ = nullptr;
  QWidget* body_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QVBoxLayout* panel_ = nullptr;  // the part above the action row, inside `scroll_`
  QSpacerItem* filler_ = nullptr;
  QLabel* phase_ = nullptr;
  QLabel* clock_ = nullptr;
  QLabel* status_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QPushButton* play_ = nullptr;
  QPushButton* open_log_ = nullptr;
  QPushButton* install_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* long_paths_ = nullptr;
  QPointer<ManualDialog> manual_;
};

}  // namespace gr::window
