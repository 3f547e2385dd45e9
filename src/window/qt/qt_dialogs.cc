#include "window/qt/qt_dialogs.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>
#include <QStringList>

namespace gr::window {

namespace {

QString q(const std::string& text) {
  return QString::fromStdString(text);
}

run::Rect rect_of(const QRect& r) {
  return {r.x(), r.y(), r.width(), r.height()};
}

// A box leaves the field it refers to in sight: one that its owner marks (the address the
// player must copy), else the field that has the focus (the empty one of "Missing Selection").
void keep_field_visible(QMessageBox& message, QWidget* owner) {
  if (!owner) return;
  QWidget* field = nullptr;
  for (QWidget* child : owner->findChildren<QWidget*>())
    if (child->property("keepVisible").toBool() && child->isVisible()) field = child;
  if (!field && qobject_cast<QLineEdit*>(owner->focusWidget()) && owner->focusWidget()->isVisible())
    field = owner->focusWidget();
  QScreen* const screen = owner->screen();
  if (!field || !screen) return;
  message.adjustSize();
  // The window manager frames the box only after it has been placed: until then, count the
  // frame that the owner's window has, and place the box's inside below that frame.
  QRect box = message.frameGeometry();
  QMargins frame;
  if (box == message.geometry()) {
    const QWidget* top = owner->window();
    frame = QMargins(top->geometry().left() - top->frameGeometry().left(),
                     top->geometry().top() - top->frameGeometry().top(),
                     top->frameGeometry().right() - top->geometry().right(),
                     top->frameGeometry().bottom() - top->geometry().bottom());
    box = box.marginsAdded(frame);
  }
  const QRect shown(field->mapToGlobal(QPoint(0, 0)), field->size());
  const run::Point corner =
      run::place_box({box.width(), box.height()}, rect_of(owner->frameGeometry()), rect_of(shown),
                     rect_of(screen->availableGeometry()));
  message.move(corner.x + frame.left(), corner.y + frame.top());
}

void box(QWidget* owner, QMessageBox::Icon icon, const std::string& title,
         const std::string& text) {
  QMessageBox message(icon, q(title), q(text), QMessageBox::Ok, owner);
  message.setTextFormat(Qt::PlainText);
  message.show();
  keep_field_visible(message, owner);
  message.exec();
}

}  // namespace

QWidget* QtDialogs::owner() const {
  if (QWidget* modal = QApplication::activeModalWidget()) return modal;
  // A dialog open in front of the owner (the manual prompt) owns the box.
  if (owner_)
    for (QDialog* dialog : owner_->findChildren<QDialog*>(Qt::FindDirectChildrenOnly))
      if (dialog->isVisible()) return dialog;
  return owner_.data();
}

void QtDialogs::error(const std::string& title, const std::string& text) {
  box(owner(), QMessageBox::Critical, title, text);
}

void QtDialogs::information(const std::string& title, const std::string& text) {
  box(owner(), QMessageBox::Information, title, text);
}

bool QtDialogs::question(const std::string& title, const std::string& text) {
  QMessageBox message(QMessageBox::Question, q(title), q(text), QMessageBox::Yes | QMessageBox::No,
                      owner());
  message.setTextFormat(Qt::PlainText);
  return message.exec() == QMessageBox::Yes;
}

std::optional<std::string> QtDialogs::pick_file(const std::string& title,
                                                const std::vector<Filter>& filters) {
  QStringList names;
  for (const Filter& filter : filters) names << q(filter.name + " (" + filter.patterns + ")");
  const QString chosen = QFileDialog::getOpenFileName(owner(), q(title), {}, names.join(";;"));
  if (chosen.isEmpty()) return std::nullopt;
  return QDir::toNativeSeparators(chosen).toStdString();
}

std::optional<std::string> QtDialogs::pick_folder() {
  const QString chosen = QFileDialog::getExistingDirectory(owner());
  if (chosen.isEmpty()) return std::nullopt;
  return QDir::toNativeSeparators(chosen).toStdString();
}

}  // namespace gr::window
