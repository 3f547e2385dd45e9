/*
 * Builds the setup window and keeps it in step with the run control. The constructor creates the
 * control, then the widgets, then starts a chain of single-shot timers that poll the control every
 * 200 ms for as long as it asks for more. The action buttons go through act(), which runs one
 * action on the control and then refresh(), which copies the control's view into the widgets. Once
 * destroyed_ is set, act(), poll() and refresh() return at once. show() checks that a display can
 * be reached, creates the application and runs its event loop around one window.
 */
#include "window/setup_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <array>
#include <iostream>

#include "base/text.h"
#include "core/application.h"
#include "platform/program.h"
#include "window/display.h"
#include "window/manual_dialog.h"
#include "window/qt_dialogs.h"

namespace gr::window {

namespace {

// A key's position here is its index in fields_ and browse_. add_folder() chooses the starting
// text by the same numbers and fields() returns the texts in the same order, so the three must
// change together.
constexpr std::array<std::string_view, 4> KEYS = {"disc", "dsr", "target", "cache"};

// "target" gives 2. A key that is not in the list gives 0, so the result is a valid index into
// fields_ and browse_ whatever text comes in.
int index_of(std::string_view key) {
  for (std::size_t i = 0; i < KEYS.size(); ++i)
    if (KEYS[i] == key) return static_cast<int>(i);
  return 0;
}

QString q(const std::string& text) {
  return QString::fromStdString(text);
}

// One flat theme for the window and every child window.
const char* const THEME = R"(
* { background-color: #191919; color: #ece6d7; font-family: "Segoe UI"; font-size: 10pt; }
QLineEdit { background-color: #292929; color: #ffffff; padding: 6px; border: none; }
QPushButton { background-color: #37332b; padding: 7px 14px; border: none; }
QPushButton:hover:enabled { background-color: #514733; }
QPushButton:disabled { background-color: #252525; }
QLabel#title { font-family: Georgia; font-size: 26pt; font-weight: bold; color: #d4bc82; }
QLabel[muted="true"] { color: #b7b0a2; }
QLabel#phase { font-family: "Segoe UI"; font-size: 10pt; font-weight: bold; color: #d4bc82; }
QPlainTextEdit#details { background-color: #101010; color: #c6c2b8; border: none;
                         font-family: Consolas; font-size: 9pt; }
)";

// The theme's Windows fonts, where they are missing, fall back to what fontconfig offers.
void add_font_fallbacks() {
  QFont::insertSubstitutions("Segoe UI", {"DejaVu Sans", "Liberation Sans", "Sans Serif"});
  QFont::insertSubstitutions("Georgia", {"DejaVu Serif", "Liberation Serif", "Serif"});
  QFont::insertSubstitutions("Consolas", {"DejaVu Sans Mono", "Liberation Mono", "Monospace"});
}

QLabel* muted(const QString& text) {
  auto* label = new QLabel(text);
  // The theme's QLabel[muted="true"] rule matches this property. It is set before the label is
  // first shown; a style sheet does not notice a later change until the widget is polished again.
  label->setProperty("muted", true);
  return label;
}

}  // namespace

SetupWindow::SetupWindow(run::Settings settings, const std::string& steam_folder,
                         const std::filesystem::path& icon_file, run::Dialogs* dialogs) {
  if (!dialogs) {
    // own_dialogs_ is declared before control_, so it is also destroyed after the control that was
    // handed it. It stays empty when the caller supplies the dialogs, which must then outlive this
    // window.
    own_dialogs_ = std::make_unique<QtDialogs>(this);
    dialogs = own_dialogs_.get();
  }
  dialogs_ = dialogs;
  // Whatever the window needs from the settings is read before they are moved into the control
  // below.
  windows_ = settings.windows;
  initial_ = run::initial_fields(settings.args, steam_folder, run::this_desktop());
  // The control receives this window before its widgets exist. Until build() has run, fields() and
  // refresh() would dereference null pointers, so neither may be called earlier.
  control_ = std::make_unique<run::RunControl>(std::move(settings), *this, *dialogs_);
  build(icon_file);
  refresh();
  // The offer waits half a second, so the window can appear before a message box covers it. It
  // goes through act(), which drops it if the window has been closed meanwhile.
  if (control_->offer_long_paths())
    QTimer::singleShot(500, this, [this] { act([this] { control_->enable_long_paths(); }); });
  // A zero delay runs the first poll from the event loop instead of inside the constructor. With
  // this window as its context, the timer is dropped if the window is deleted first.
  QTimer::singleShot(0, this, [this] { poll(); });
}

SetupWindow::~SetupWindow() {
  // The dialog's callbacks reach into control_, so the dialog goes first. The pointer is null if
  // there is no dialog or Qt has deleted it already, and deleting null does nothing. The control
  // then goes while the widgets still exist, as those are deleted later by the QWidget destructor.
  delete manual_.data();
  control_.reset();
}

// Needs initial_ and windows_, which fill the fields and choose the platform's texts. Parts appear
// on screen in the order they are added. The check boxes and action buttons are connected last,
// when the widgets their handlers touch exist.
void SetupWindow::build(const std::filesystem::path& icon_file) {
  add_font_fallbacks();
  setObjectName("setupWindow");
  setWindowTitle("Gloamreach Setup");
  const QIcon icon(QString::fromStdString(utf8_text(icon_file)));
  setWindowIcon(icon);
  setStyleSheet(THEME);
  setMinimumSize(760, 590);
  resize(800, 610);

  panel_ = new QVBoxLayout(this);
  panel_->setContentsMargins(24, 24, 24, 24);
  panel_->setSpacing(0);

  // Header: icon, title and subtitle.
  auto* header = new QHBoxLayout;
  header->setSpacing(0);
  auto* image = new QLabel;
  image->setObjectName("icon");
  image->setPixmap(icon.pixmap(64, 64));
  header->addWidget(image, 0, Qt::AlignVCenter);
  header->addSpacing(14);
  auto* titles = new QVBoxLayout;
  titles->setSpacing(0);
  auto* title = new QLabel("Gloamreach");
  title->setObjectName("title");
  auto* subtitle = muted("Firstlight Demo  /  Quillmark");
  subtitle->setObjectName("subtitle");
  titles->addWidget(title, 0, Qt::AlignLeft);
  titles->addWidget(subtitle, 0, Qt::AlignLeft);
  header->addLayout(titles);
  header->addStretch(1);
  panel_->addLayout(header);
  panel_->addSpacing(18);

  auto* instruction = new QLabel("Choose your game files and an installation folder.");
  instruction->setObjectName("instruction");
  panel_->addWidget(instruction, 0, Qt::AlignLeft);
  panel_->addSpacing(10);

  auto* form = new QGridLayout;
  form->setHorizontalSpacing(0);
  form->setVerticalSpacing(12);  // 6 above and 6 below each row
  // Column 0 holds the label, 2 the field and 4 the button, with 1 and 3 as fixed gaps. Only the
  // field's column stretches, so extra window width goes to the path.
  form->setColumnStretch(2, 1);
  form->setColumnMinimumWidth(1, 12);
  form->setColumnMinimumWidth(3, 10);
  add_folder(form, 0, "disc", "Twilight Princess Image", false);
  add_folder(form, 1, "dsr", "Dark Souls Remastered", true);
  add_folder(form, 2, "target", "Installation Folder", true);
  panel_->addLayout(form);

  panel_->addSpacing(5);
  advanced_ = new QCheckBox("Advanced");
  advanced_->setObjectName("advanced");
  panel_->addWidget(advanced_, 0, Qt::AlignLeft);

  advanced_panel_ = new QWidget;
  advanced_panel_->setObjectName("advancedPanel");
  // The build folder has a grid of its own, with the same columns as the form, so that the whole
  // panel can be hidden and shown as one widget.
  auto* advanced_grid = new QGridLayout(advanced_panel_);
  advanced_grid->setContentsMargins(0, 0, 0, 0);
  advanced_grid->setHorizontalSpacing(0);
  advanced_grid->setVerticalSpacing(0);
  advanced_grid->setColumnStretch(2, 1);
  advanced_grid->setColumnMinimumWidth(1, 12);
  advanced_grid->setColumnMinimumWidth(3, 10);
  add_folder(advanced_grid, 0, "cache", "Build Folder", true);
  auto* hint = muted(q(run::build_folder_hint(windows_)));
  hint->setObjectName("hint");
  hint->setContentsMargins(0, 0, 0, 8);
  // The hint spans the five columns; in column 0 alone its text would widen the label column and
  // squeeze the field.
  advanced_grid->addWidget(hint, 1, 0, 1, 5, Qt::AlignLeft);
  long_paths_ = new QPushButton("Enable Windows Long Paths");
  long_paths_->setObjectName("longPaths");
  if (windows_) {
    auto* row = new QWidget;
    auto* row_layout = new QHBoxLayout(row);
    row_layout->setContentsMargins(0, 0, 0, 6);
    row_layout->addWidget(long_paths_);
    row_layout->addStretch(1);
    advanced_grid->addWidget(row, 2, 0, 1, 5);
  } else {
    // Elsewhere the button stays out of the layout but still exists, because refresh() and the
    // connections below use it without a check. The panel becomes its parent, and so its owner.
    long_paths_->hide();
    long_paths_->setParent(advanced_panel_);
  }
  advanced_panel_->hide();
  panel_->addWidget(advanced_panel_);

  panel_->addSpacing(12);
  auto* requirements = muted(q(run::requirements_text(windows_)));
  requirements->setObjectName("requirements");
  requirements->setWordWrap(true);
  requirements->setMaximumWidth(730);
  // Without an alignment the layout gives a wrapped label its width first and then the
  // height for that width; an aligned one gets its narrow preferred width and is clipped.
  panel_->addWidget(requirements);
  panel_->addSpacing(14);

  auto* heading = new QHBoxLayout;
  phase_ = new QLabel;
  phase_->setObjectName("phase");
  clock_ = muted("");
  clock_->setObjectName("clock");
  heading->addWidget(phase_, 0, Qt::AlignLeft);
  heading->addStretch(1);
  heading->addWidget(clock_, 0, Qt::AlignRight);
  panel_->addLayout(heading);

  panel_->addSpacing(5);
  progress_ = new QProgressBar;
  progress_->setObjectName("progress");
  progress_->setTextVisible(false);
  // With 0 of 1 the bar is empty and at rest. refresh() swaps the range between this and 0 to 0
  // and sets no value.
  progress_->setRange(0, 1);
  progress_->setValue(0);
  panel_->addWidget(progress_);

  panel_->addSpacing(8);
  status_ = new QLabel;
  status_->setObjectName("status");
  // Status text comes from the run and may contain paths or angle brackets, which must be shown as
  // they are.
  status_->setTextFormat(Qt::PlainText);
  status_->setWordWrap(true);
  status_->setMaximumWidth(730);
  panel_->addWidget(status_);  // unaligned, as the requirements above
  panel_->addSpacing(6);

  details_box_ = new QCheckBox("Details");
  details_box_->setObjectName("detailsBox");
  panel_->addWidget(details_box_, 0, Qt::AlignLeft);
  details_ = new QPlainTextEdit;
  details_->setObjectName("details");
  details_->setReadOnly(true);
  details_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  details_->setWordWrapMode(QTextOption::WordWrap);
  // Leaves room for six lines in the size the theme gives this pane, plus 8 pixels. With a line
  // spacing of 14 pixels, for example, that is 6 * 14 + 8 = 92.
  details_->setMinimumHeight(QFontMetrics(QFont("Consolas", 9)).lineSpacing() * 6 + 8);
  details_->hide();
  panel_->addWidget(details_, 1);
  panel_->addStretch(1);  // keeps the action row at the bottom while the pane is hidden

  panel_->addSpacing(14);
  auto* actions = new QHBoxLayout;
  actions->setSpacing(0);
  play_ = new QPushButton("Play");
  open_log_ = new QPushButton("Open Log");
  cancel_ = new QPushButton("Cancel");
  install_ = new QPushButton("Install / Repair");
  play_->setObjectName("play");
  open_log_->setObjectName("openLog");
  cancel_->setObjectName("cancel");
  install_->setObjectName("install");
  actions->addWidget(play_);
  actions->addSpacing(8);
  actions->addWidget(open_log_);
  actions->addStretch(1);
  actions->addWidget(cancel_);
  actions->addSpacing(10);
  actions->addWidget(install_);
  panel_->addLayout(actions);

  // The two check boxes change the layout alone and bypass act(). The buttons below use it, so
  // their effect on the view shows without waiting for the next poll.
  connect(advanced_, &QCheckBox::toggled, this, [this] { toggle_advanced(); });
  connect(details_box_, &QCheckBox::toggled, this, [this] { toggle_details(); });
  connect(install_, &QPushButton::clicked, this, [this] { act([this] { control_->start(); }); });
  connect(cancel_, &QPushButton::clicked, this,
          [this] { act([this] { control_->stop_install(); }); });
  connect(play_, &QPushButton::clicked, this, [this] { act([this] { control_->play_game(); }); });
  connect(open_log_, &QPushButton::clicked, this,
          [this] { act([this] { control_->show_log(); }); });
  connect(long_paths_, &QPushButton::clicked, this,
          [this] { act([this] { control_->enable_long_paths(); }); });
}

// Adds one row to the grid with the starting text for `key`, and stores the field and button at
// the key's index, where refresh(), fields(), field() and browse_button() look for them.
QWidget* SetupWindow::add_folder(QGridLayout* grid, int row, std::string_view key,
                                 const QString& label_text, bool folder) {
  const int index = index_of(key);
  auto* label = new QLabel(label_text);
  auto* field = new QLineEdit(q(index == 0   ? initial_.disc
                                : index == 1 ? initial_.dsr
                                : index == 2 ? initial_.target
                                             : initial_.cache));
  // The key "disc" gives the object names field_disc and browse_disc.
  field->setObjectName(QString("field_") + QString::fromUtf8(key.data(), key.size()));
  auto* browse = new QPushButton("Browse");
  browse->setObjectName(QString("browse_") + QString::fromUtf8(key.data(), key.size()));
  grid->addWidget(label, row, 0, Qt::AlignLeft | Qt::AlignVCenter);
  grid->addWidget(field, row, 2);
  grid->addWidget(browse, row, 4);
  fields_[index] = field;
  browse_[index] = browse;
  (void)folder;  // the run control knows which picker each key takes
  // The lambda keeps `key` as a view, not a copy, so its text must live as long as the button. The
  // string literals passed by build() do.
  connect(browse, &QPushButton::clicked, this, [this, key, field] {
    // A cancelled picker changes nothing.
    if (const auto chosen = control_->browse(key)) field->setText(q(*chosen));
  });
  return field;
}

void SetupWindow::toggle_advanced() {
  advanced_panel_->setVisible(advanced_->isChecked());
  apply_size();
}

void SetupWindow::toggle_details() {
  details_->setVisible(details_box_->isChecked());
  apply_size();
}

// The size follows from the two check boxes alone, so toggling either one replaces a size the user
// has dragged the window to.
void SetupWindow::apply_size() {
  const run::Size size = run::window_size(advanced_->isChecked(), details_box_->isChecked());
  resize(size.width, size.height);
}

// Runs one action on the control and shows the outcome at once. The action may open a message box
// or end in destroy(), which is why refresh() tests destroyed_ again afterwards.
template <typename Action>
void SetupWindow::act(Action action) {
  if (destroyed_) return;
  action();
  refresh();
}

void SetupWindow::poll() {
  // A timer that was already queued can still fire after the window has closed.
  if (destroyed_) return;
  const bool again = control_->poll();
  // This also runs after the last poll, so the final state reaches the screen before polling
  // stops.
  refresh();
  // Rescheduled after the work, so that a message box that the poll opened holds the queue.
  if (again && !destroyed_) QTimer::singleShot(200, this, [this] { poll(); });
}

void SetupWindow::refresh() {
  if (destroyed_) return;
  const run::View& view = control_->view();
  phase_->setText(q(view.phase));
  clock_->setText(q(view.clock));
  status_->setText(q(view.status));
  // Only the text beyond what is already shown is appended, which relies on the details growing at
  // the end. With 120 bytes shown and 150 in the view, substr(120) takes the last 30. Text that
  // has not grown leaves the pane as it is.
  if (view.details.size() > details_shown_) {
    QString tail = q(view.details.substr(details_shown_));
    // appendPlainText() starts a new paragraph by itself, so the closing newline would leave a
    // blank line between two additions. One newline is removed; "a\n\n" keeps its blank line.
    if (tail.endsWith('\n')) tail.chop(1);
    details_->appendPlainText(tail);
    // Counts bytes of the view's own text, including a newline chopped above, and not the
    // characters of the converted QString.
    details_shown_ = view.details.size();
    // Moves to the newest line after an addition, even if the user had scrolled up.
    details_->verticalScrollBar()->setValue(details_->verticalScrollBar()->maximum());
  }
  if (view.progress)
    progress_->setRange(0, 0);  // the moving block
  else
    progress_->setRange(0, 1);
  install_->setEnabled(view.controls.install);
  cancel_->setEnabled(view.controls.cancel);
  play_->setEnabled(view.controls.play);
  open_log_->setEnabled(view.controls.open_log);
  for (int i = 0; i < 4; ++i) {
    fields_[i]->setEnabled(view.controls.fields);
    browse_[i]->setEnabled(view.controls.fields);
  }
  long_paths_->setEnabled(view.controls.fields);
}

// Reads the texts as they stand at the moment of the call, untrimmed and in the order of KEYS.
run::Fields SetupWindow::fields() const {
  return {fields_[0]->text().toStdString(), fields_[1]->text().toStdString(),
          fields_[2]->text().toStdString(), fields_[3]->text().toStdString()};
}

void SetupWindow::show_manual(const ManualRequest& request) {
  // One manual dialog exists at a time; a new request replaces the one on show.
  dismiss_manual();
  manual_ = new ManualDialog(
      this, request, [this] { act([this] { control_->resume_manual(); }); },
      [this] { act([this] { control_->stop_install(); }); }, control_->settings().open_file,
      *dialogs_);
}

void SetupWindow::dismiss_manual() {
  if (!manual_) return;
  ManualDialog* dialog = manual_.data();
  // Cleared before the dialog is hidden, so manual_dialog() reports none at once although the
  // object lives on until the event loop deletes it.
  manual_.clear();
  dialog->hide();
  dialog->deleteLater();  // it may be in the middle of its own button's signal
}

ManualDialog* SetupWindow::manual_dialog() const {
  return manual_.data();
}

void SetupWindow::destroy() {
  dismiss_manual();
  // Must be set before close(), which calls closeEvent(); there the flag accepts the event without
  // asking the control again. It also turns off polls and actions that are still queued.
  destroyed_ = true;
  hide();
  close();
}

QLineEdit* SetupWindow::field(std::string_view key) const {
  return fields_[index_of(key)];
}

QPushButton* SetupWindow::browse_button(std::string_view key) const {
  return browse_[index_of(key)];
}

void SetupWindow::closeEvent(QCloseEvent* event) {
  // A true answer from the control lets the window go now. The test of destroyed_ comes first, so
  // a close that began in destroy() does not call back into the control.
  if (destroyed_ || control_->close()) {
    destroyed_ = true;
    dismiss_manual();
    event->accept();
    return;
  }
  // A run is active: it is being cancelled and the window closes when it has ended.
  event->ignore();
  // Shows the state the control took on when asked to close, without waiting for the next poll.
  refresh();
}

int show(const CommandLineOptions& args, const std::filesystem::path& application_folder,
         const std::string& steam_folder) {
  // Static, so the text outlives the application object made from it below.
  static QByteArray platforms;
  platforms = platform_list(/*allow_offscreen=*/true);
  const char* const no_display =
      "gloamreach-setup: the setup window needs a desktop session, and none can be reached.\n"
      "Use --unattended with --disc, --dsr, --destination and --cache to install without one.\n";
  // This has to be settled before the application is created, because Qt aborts the process when
  // it can load no platform plugin.
  if (platforms == "none") {
    if (platform::has_standard_error()) std::cerr << no_display << std::flush;
    return 1;
  }
  const std::unique_ptr<QApplication> application = make_application(platforms);
  // Reaching the offscreen fallback means that no display answered; asked for by name, it
  // is the tests' headless screen.
  if (headless_platform() && !platforms.startsWith("offscreen") &&
      !platforms.startsWith("minimal")) {
    if (platform::has_standard_error()) std::cerr << no_display << std::flush;
    return 1;
  }
  const std::filesystem::path icon = data_folder() / "assets" / "setup-icon.png";
  // Declared after the application and so destroyed before it; a widget may not outlive its
  // QApplication.
  SetupWindow window(run::default_settings(args, application_folder), steam_folder, icon);
  window.show();
  application->exec();
  // Zero means that the window was shown and closed, not that an installation succeeded. The
  // outcome of a run is not reported here.
  return 0;
}

}  // namespace gr::window
