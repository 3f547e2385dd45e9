#include "window/qt/setup_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QSpacerItem>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <initializer_list>
#include <iostream>

#include "base/text.h"
#include "core/application.h"
#include "core/run/default_settings.h"
#include "platform/program.h"
#include "window/qt/display.h"
#include "window/qt/manual_dialog.h"
#include "window/qt/qt_dialogs.h"

namespace gr::window {

namespace {

constexpr std::array<std::string_view, 4> KEYS = {"disc", "dsr", "target", "cache"};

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
QLineEdit { background-color: #292929; color: #ffffff; padding: 6px; border: 1px solid #292929; }
QLineEdit:focus { border-color: #d4bc82; }
QLineEdit:disabled { color: #b7b0a2; }
QPushButton { background-color: #37332b; padding: 7px 14px; border: 1px solid #37332b; }
QPushButton:hover:enabled { background-color: #514733; border-color: #514733; }
QPushButton:focus { border-color: #d4bc82; }
QPushButton:disabled { background-color: #252525; color: #b7b0a2; border-color: #37332b; }
QCheckBox { spacing: 8px; selection-background-color: #d4bc82; }
QCheckBox::indicator { width: 13px; height: 13px; background-color: #292929;
                       border: 1px solid #b7b0a2; }
QCheckBox::indicator:checked { background-color: #d4bc82; border-color: #d4bc82; }
QCheckBox:focus { color: #d4bc82; }
QCheckBox::indicator:focus { border-color: #d4bc82; }
QLabel#title { font-family: Georgia; font-size: 26pt; font-weight: bold; color: #d4bc82; }
QLabel[muted="true"] { color: #b7b0a2; }
QLabel#phase { font-family: "Segoe UI"; font-size: 10pt; font-weight: bold; color: #d4bc82; }
QPlainTextEdit#details { background-color: #101010; color: #c6c2b8; border: none;
                         font-family: Consolas; font-size: 9pt; }
QScrollBar#pageScroll:vertical { background-color: #191919; width: 10px; margin: 0; border: none; }
QScrollBar#pageScroll::handle:vertical { background-color: #37332b; min-height: 32px; }
QScrollBar#pageScroll::handle:vertical:hover { background-color: #514733; }
QScrollBar#pageScroll::add-line:vertical, QScrollBar#pageScroll::sub-line:vertical {
  height: 0; border: none; background: none; }
QScrollBar#pageScroll::add-page:vertical, QScrollBar#pageScroll::sub-page:vertical {
  background: none; }
)";

// The theme's Windows fonts, where they are missing, fall back to what fontconfig offers.
void add_font_fallbacks() {
  QFont::insertSubstitutions("Segoe UI", {"DejaVu Sans", "Liberation Sans", "Sans Serif"});
  QFont::insertSubstitutions("Georgia", {"DejaVu Serif", "Liberation Serif", "Serif"});
  QFont::insertSubstitutions("Consolas", {"DejaVu Sans Mono", "Liberation Mono", "Monospace"});
}

// The part of the window above the action row. Its scroll area gives it the height that it
// reports for its width; Qt's own answer would be the preferred height (wrapped labels make it
// ask), and the page would scroll where the details pane could still give up height.
class Page : public QWidget {
 public:
  int heightForWidth(int width) const override {
    return layout() ? layout()->totalMinimumHeightForWidth(width) : QWidget::heightForWidth(width);
  }
};

QLabel* muted(const QString& text) {
  auto* label = new QLabel(text);
  label->setProperty("muted", true);
  return label;
}

// The busy bar, drawn here: a block a quarter of the bar wide runs from the left edge out at
// the right, one step every 12 ms. The style's own busy animation would wake the program at the
// screen's rate and keep doing so after the run; this timer runs only while the bar moves.
class MovingBar : public QProgressBar {
 public:
  MovingBar() {
    setTextVisible(false);
    setRange(0, 1);
    setValue(0);
    step_.setInterval(12);
    connect(&step_, &QTimer::timeout, this, [this] {
      ++block_;
      update();
    });
  }

  void set_moving(bool moving) {
    if (moving == step_.isActive()) return;
    setRange(0, moving ? 0 : 1);  // told to screen readers as busy or idle
    block_ = 0;
    if (moving)
      step_.start();
    else
      step_.stop();
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0x29, 0x29, 0x29));
    if (!step_.isActive()) return;
    const int width = rect().width();
    const int block = std::max(1, width / 4);
    const int left = (block_ * 3) % (width + block) - block;
    painter.fillRect(QRect(left, 1, block, height() - 2).intersected(rect()),
                     QColor(0xd4, 0xbc, 0x82));
  }

 private:
  QTimer step_{this};
  int block_ = 0;
};

// A grid of folder rows as add_folder fills them: the label, a 12-pixel gap, the field that
// takes the spare width, a 10-pixel gap and the Browse button; `row_spacing` between rows.
QGridLayout* folder_grid(QGridLayout* grid, int row_spacing) {
  grid->setHorizontalSpacing(0);
  grid->setVerticalSpacing(row_spacing);
  grid->setColumnStretch(2, 1);
  grid->setColumnMinimumWidth(1, 12);
  grid->setColumnMinimumWidth(3, 10);
  return grid;
}

// Gives the grids' label columns the width of their widest label.
void share_label_column(std::initializer_list<QGridLayout*> grids) {
  int label_width = 0;
  for (QGridLayout* grid : grids)
    for (int row = 0; row < grid->rowCount(); ++row)
      if (QLayoutItem* item = grid->itemAtPosition(row, 0); item && item->widget())
        label_width = std::max(label_width, item->widget()->sizeHint().width());
  for (QGridLayout* grid : grids) grid->setColumnMinimumWidth(0, label_width);
}

}  // namespace

SetupWindow::SetupWindow(run::Settings settings, const std::string& steam_folder,
                         const std::filesystem::path& icon_file, run::Dialogs* dialogs) {
  if (!dialogs) {
    own_dialogs_ = std::make_unique<QtDialogs>(this);
    dialogs = own_dialogs_.get();
  }
  dialogs_ = dialogs;
  windows_ = settings.windows;
  initial_ = run::initial_fields(settings.args, steam_folder, run::this_desktop());
  control_ = std::make_unique<run::RunControl>(std::move(settings), *this, *dialogs_);
  build(icon_file);
  control_->target_changed();
  refresh();
  apply_size();
  if (control_->offer_long_paths())
    QTimer::singleShot(500, this, [this] { act([this] { control_->enable_long_paths(); }); });
  QTimer::singleShot(0, this, [this] { poll(); });
}

SetupWindow::~SetupWindow() {
  delete manual_.data();
  control_.reset();
}

void SetupWindow::build(const std::filesystem::path& icon_file) {
  const QIcon icon(QString::fromStdString(utf8_text(icon_file)));
  dress_window(icon);
  QVBoxLayout* column = add_page();
  add_header(icon);
  add_fields();
  add_progress();
  column->addSpacing(14);
  column->addLayout(action_row());
  connect_controls();
}

void SetupWindow::dress_window(const QIcon& icon) {
  add_font_fallbacks();
  setObjectName("setupWindow");
  setWindowTitle("Gloamreach Setup");
  setWindowIcon(icon);
  setStyleSheet(THEME);
  setMinimumSize(760, 590);
  resize(800, 610);
}

QVBoxLayout* SetupWindow::add_page() {
  // Everything lives in one body, so that the manual prompt can lock it while the window
  // itself still hears the window manager's close button.
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  body_ = new QWidget;
  body_->setObjectName("body");
  outer->addWidget(body_);
  auto* column = new QVBoxLayout(body_);
  column->setContentsMargins(0, 0, 0, 24);
  column->setSpacing(0);
  // On a screen too small for everything, even with the details pane at its smallest, the part
  // above the action row scrolls; its fields keep their height and the actions stay in sight.
  scroll_ = new QScrollArea;
  scroll_->setObjectName("page");
  scroll_->setFrameShape(QFrame::NoFrame);
  // Only the controls take the focus: the page would be a stop of its own in the Tab order.
  scroll_->setFocusPolicy(Qt::NoFocus);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll_->verticalScrollBar()->setObjectName("pageScroll");
  auto* page = new Page;
  page->setObjectName("pageContent");
  panel_ = new QVBoxLayout(page);
  panel_->setContentsMargins(24, 24, 24, 0);
  panel_->setSpacing(0);
  // In the window from the start, so that its widgets measure themselves in the theme's fonts.
  scroll_->setWidget(page);
  column->addWidget(scroll_, 1);
  return column;
}

void SetupWindow::add_header(const QIcon& icon) {
  // Icon, title and subtitle.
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
}

void SetupWindow::add_fields() {
  auto* form = folder_grid(new QGridLayout, 12);  // 6 above and 6 below each row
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
  auto* advanced_grid = folder_grid(new QGridLayout(advanced_panel_), 0);
  advanced_grid->setContentsMargins(0, 0, 0, 0);
  add_folder(advanced_grid, 0, "cache", "Build Folder", true);
  // One label column for the form and the advanced panel, so that all four fields line up.
  share_label_column({form, advanced_grid});
  auto* hint = muted(q(run::build_folder_hint(windows_)));
  hint->setObjectName("hint");
  hint->setContentsMargins(0, 0, 0, 8);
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
    long_paths_->hide();
    long_paths_->setParent(advanced_panel_);
  }
  advanced_panel_->hide();
  panel_->addWidget(advanced_panel_);
}

void SetupWindow::add_progress() {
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
  progress_ = new MovingBar;
  progress_->setObjectName("progress");
  panel_->addWidget(progress_);

  panel_->addSpacing(8);
  status_ = new QLabel;
  status_->setObjectName("status");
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
  // Six lines where the screen has room; on a small screen the pane gives up height first,
  // down to two lines, before anything else is squeezed.
  const int line = QFontMetrics(QFont("Consolas", 9)).lineSpacing();
  details_->setMinimumHeight(line * 2 + 8);
  details_->hide();
  panel_->addWidget(details_, 1);
  // Keeps the action row at the bottom while the pane is hidden; the pane, when shown, takes
  // all of the height that remains.
  filler_ = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding);
  panel_->addItem(filler_);
}

QHBoxLayout* SetupWindow::action_row() {
  auto* actions = new QHBoxLayout;
  actions->setContentsMargins(24, 0, 24, 0);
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
  return actions;
}

void SetupWindow::connect_controls() {
  connect(fields_[2], &QLineEdit::textChanged, this,
          [this] { act([this] { control_->target_changed(); }); });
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

QWidget* SetupWindow::add_folder(QGridLayout* grid, int row, std::string_view key,
                                 const QString& label_text, bool folder) {
  const int index = index_of(key);
  auto* label = new QLabel(label_text);
  auto* field = new QLineEdit(q(index == 0   ? initial_.disc
                                : index == 1 ? initial_.dsr
                                : index == 2 ? initial_.target
                                             : initial_.cache));
  field->setObjectName(QString("field_") +
                       QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())));
  auto* browse = new QPushButton("Browse");
  browse->setObjectName(QString("browse_") +
                        QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())));
  grid->addWidget(label, row, 0, Qt::AlignLeft | Qt::AlignVCenter);
  grid->addWidget(field, row, 2);
  grid->addWidget(browse, row, 4);
  fields_[index] = field;
  browse_[index] = browse;
  (void)folder;  // the run control knows which picker each key takes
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
  const bool shown = details_box_->isChecked();
  details_->setVisible(shown);
  filler_->changeSize(0, 0, QSizePolicy::Minimum,
                      shown ? QSizePolicy::Fixed : QSizePolicy::Expanding);
  panel_->invalidate();
  apply_size();
}

void SetupWindow::apply_size() {
  const run::Size wanted = run::window_size(advanced_->isChecked(), details_box_->isChecked());
  QScreen* const on = screen() ? screen() : QGuiApplication::primaryScreen();
  if (!on) {
    resize(wanted.width, wanted.height);
    return;
  }
  const QRect area = on->availableGeometry();
  // The frame is known once the window manager has framed the window; before that, leave
  // room for a common title bar.
  QMargins frame(0, 32, 0, 0);
  if (isVisible() && frameGeometry() != geometry())
    frame = QMargins(geometry().left() - frameGeometry().left(),
                     geometry().top() - frameGeometry().top(),
                     frameGeometry().right() - geometry().right(),
                     frameGeometry().bottom() - geometry().bottom());
  const run::Size room{area.width() - frame.left() - frame.right(),
                       area.height() - frame.top() - frame.bottom()};
  const run::Size minimum = run::minimum_window(room);
  setMinimumSize(minimum.width, minimum.height);
  const run::Size size = run::fit_window(wanted, room);
  resize(size.width, size.height);
  if (isVisible()) {
    const QRect outside = frameGeometry();
    const run::Point corner =
        run::keep_inside({outside.x(), outside.y(), size.width + frame.left() + frame.right(),
                          size.height + frame.top() + frame.bottom()},
                         {area.x(), area.y(), area.width(), area.height()});
    if (corner.x != outside.x() || corner.y != outside.y()) move(corner.x, corner.y);
  }
}

void SetupWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (placed_) return;  // a window restored by the player keeps the size it had
  placed_ = true;
  apply_size();
}

template <typename Action>
void SetupWindow::act(Action action) {
  if (destroyed_) return;
  action();
  refresh();
}

void SetupWindow::poll() {
  if (destroyed_) return;
  const bool again = control_->poll();
  refresh();
  // Rescheduled after the work, so that a message box that the poll opened holds the queue.
  if (again && !destroyed_) QTimer::singleShot(200, this, [this] { poll(); });
}

void SetupWindow::refresh() {
  apply(control_->view());
}

void SetupWindow::show_view(const run::View& view) {
  apply(view);
  // Painted now: a message box follows and must stand over what it reports.
  if (!destroyed_ && isVisible()) repaint();
}

void SetupWindow::apply(const run::View& view) {
  if (destroyed_) return;
  phase_->setText(q(view.phase));
  clock_->setText(q(view.clock));
  status_->setText(q(view.status));
  if (view.details.size() > details_shown_) {
    QString tail = q(view.details.substr(details_shown_));
    if (tail.endsWith('\n')) tail.chop(1);
    details_->appendPlainText(tail);
    details_shown_ = view.details.size();
    details_->verticalScrollBar()->setValue(details_->verticalScrollBar()->maximum());
  }
  static_cast<MovingBar*>(progress_)->set_moving(view.progress);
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

void SetupWindow::point_to(std::string_view key) {
  if (key == "cache" && !advanced_->isChecked()) advanced_->setChecked(true);
  field(key)->setFocus(Qt::OtherFocusReason);
}

run::Fields SetupWindow::fields() const {
  return {fields_[0]->text().toStdString(), fields_[1]->text().toStdString(),
          fields_[2]->text().toStdString(), fields_[3]->text().toStdString()};
}

void SetupWindow::show_manual(const ManualRequest& request) {
  dismiss_manual();
  // The prompt holds the player's input; the window's own close button still works.
  body_->setEnabled(false);
  manual_ = new ManualDialog(
      this, request, [this] { act([this] { control_->resume_manual(); }); },
      [this] { act([this] { control_->stop_install(); }); }, control_->settings().open_file,
      *dialogs_);
}

void SetupWindow::dismiss_manual() {
  body_->setEnabled(true);
  if (!manual_) return;
  ManualDialog* dialog = manual_.data();
  manual_.clear();
  dialog->hide();
  dialog->deleteLater();  // it may be in the middle of its own button's signal
}

ManualDialog* SetupWindow::manual_dialog() const {
  return manual_.data();
}

void SetupWindow::destroy() {
  dismiss_manual();
  destroyed_ = true;
  // Closed while still visible: Qt ends its event loop when the last visible window closes,
  // and a window hidden first would leave the program running without one.
  close();
  emit finished();
}

QLineEdit* SetupWindow::field(std::string_view key) const {
  return fields_[index_of(key)];
}

QPushButton* SetupWindow::browse_button(std::string_view key) const {
  return browse_[index_of(key)];
}

void SetupWindow::closeEvent(QCloseEvent* event) {
  if (destroyed_ || control_->close()) {
    const bool first = !destroyed_;
    destroyed_ = true;
    dismiss_manual();
    event->accept();
    if (first) emit finished();
    return;
  }
  // A run is active: it is being cancelled and the window closes when it has ended.
  event->ignore();
  refresh();
}

int show(const CommandLineOptions& args, const std::filesystem::path& application_folder,
         const std::string& steam_folder) {
  static QByteArray platforms;
  platforms = platform_list(/*allow_offscreen=*/true);
  const char* const no_display =
      "gloamreach-setup: the setup window needs a desktop session, and none can be reached.\n"
      "Use --unattended with --disc, --dsr, --destination and --cache to install without one.\n";
  if (platforms == "none") {
    if (platform::has_standard_error()) std::cerr << no_display << std::flush;
    return 1;
  }
  const std::unique_ptr<QApplication> application = make_application(platforms);
  // Reaching the offscreen fallback means that no display answered; asked for by name, it
  // is the tests' headless screen.
  if (headless_platform() && !platforms.startsWith("offscreen") &&
      !platforms.startsWith("minimal")) {
    // The sentence above says what is wrong; the plugins' own complaints would bury it.
    release_startup_messages(false);
    if (platform::has_standard_error()) std::cerr << no_display << std::flush;
    return 1;
  }
  release_startup_messages(true);
  const std::filesystem::path icon = data_folder() / "assets" / "setup-icon.png";
  SetupWindow window(run::default_settings(args, application_folder), steam_folder, icon);
  window.show();
  // The program ends with its window, whatever other top-level window Qt still counts.
  QObject::connect(&window, &SetupWindow::finished, application.get(), &QApplication::quit,
                   Qt::QueuedConnection);
  application->exec();
  return 0;
}

}  // namespace gr::window
