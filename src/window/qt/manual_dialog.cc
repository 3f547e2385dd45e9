#include "window/qt/manual_dialog.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace gr::window {

ManualDialog::ManualDialog(QWidget* parent, const ManualRequest& info,
                           std::function<void()> on_continue, std::function<void()> on_cancel,
                           std::function<bool(const std::string&)> open_url, run::Dialogs& dialogs)
    : QDialog(parent),
      info_(info),
      on_cancel_(std::move(on_cancel)),
      open_url_(std::move(open_url)),
      dialogs_(dialogs) {
  setObjectName("manualDialog");
  setWindowTitle(QString::fromStdString(info.title));
  if (parent) setWindowIcon(parent->windowIcon());

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 20, 20, 20);
  layout->setSpacing(0);

  auto* message = new QLabel(QString::fromStdString(info.message));
  message->setObjectName("manualMessage");
  message->setTextFormat(Qt::PlainText);
  message->setWordWrap(true);
  message->setFixedWidth(540);
  message->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  layout->addWidget(message);
  layout->addSpacing(12);

  url_ = new QLineEdit(QString::fromStdString(info.url));
  url_->setObjectName("manualUrl");
  url_->setReadOnly(true);
  url_->setProperty("keepVisible", true);  // message boxes about it leave it in sight
  url_->setMinimumWidth(QFontMetrics(url_->font()).averageCharWidth() * 78);
  layout->addWidget(url_);
  layout->addSpacing(14);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(0);
  open_ = new QPushButton("Open Blender Download");
  cancel_ = new QPushButton("Cancel Setup");
  continue_ = new QPushButton("Continue");
  for (QPushButton* button : {open_, cancel_, continue_}) button->setAutoDefault(false);
  buttons->addWidget(open_);
  buttons->addStretch(1);
  buttons->addWidget(cancel_);
  buttons->addSpacing(8);
  buttons->addWidget(continue_);
  layout->addLayout(buttons);
  layout->addSpacing(10);

  // Escape and the close button end the pause as Cancel Setup does; the player is told so.
  auto* note = new QLabel(QString::fromUtf8(run::MANUAL_CLOSE_NOTE.data(),
                                            static_cast<int>(run::MANUAL_CLOSE_NOTE.size())));
  note->setObjectName("manualCloseNote");
  note->setProperty("muted", true);
  note->setWordWrap(true);
  note->setFixedWidth(540);
  layout->addWidget(note);

  connect(open_, &QPushButton::clicked, this, [this] { open_link(); });
  connect(continue_, &QPushButton::clicked, this,
          [on_continue = std::move(on_continue)] { on_continue(); });
  connect(cancel_, &QPushButton::clicked, this, [this] { on_cancel_(); });

  layout->setSizeConstraint(QLayout::SetFixedSize);  // no resizing in either direction
  // Not modal: the owner locks its own controls instead, so that the window manager's close
  // button on the owner still reaches it (a modal dialog would swallow it).
  show();
}

void ManualDialog::reject() {
  on_cancel_();
}

void ManualDialog::closeEvent(QCloseEvent* event) {
  // The owner destroys the dialog; the close button only asks it to.
  event->ignore();
  on_cancel_();
}

void ManualDialog::open_link() {
  run::open_download_link(open_url_, info_.url, dialogs_);
}

}  // namespace gr::window
