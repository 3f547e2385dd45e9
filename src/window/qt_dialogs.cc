/*
 * Answers message boxes and file pickers with Qt's modal dialogs. A call finds its parent through
 * owner(), blocks until the user has answered, and returns standard strings or a bool, with
 * nullopt for a cancelled picker.
 */
#include "window/qt_dialogs.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QStringList>

namespace gr::window {

namespace {

QString q(const std::string& text) {
  return QString::fromStdString(text);
}

void box(QWidget* owner, QMessageBox::Icon icon, const std::string& title,
         const std::string& text) {
  QMessageBox message(icon, q(title), q(text), QMessageBox::Ok, owner);
  // Qt would otherwise guess the format and could render a path or message that resembles markup
  // as rich text.
  message.setTextFormat(Qt::PlainText);
  message.exec();
}

}  // namespace

QWidget* QtDialogs::owner() const {
  // A box raised over another modal window has to belong to that window, or it could open behind
  // it.
  if (QWidget* modal = QApplication::activeModalWidget()) return modal;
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
  // Two filters are joined as "A (*.a);;B (*.b)", the form that Qt splits at the double semicolon.
  const QString chosen = QFileDialog::getOpenFileName(owner(), q(title), {}, names.join(";;"));
  if (chosen.isEmpty()) return std::nullopt;
  // Qt returns forward slashes; on Windows C:/games/a becomes C:\games\a.
  return QDir::toNativeSeparators(chosen).toStdString();
}

std::optional<std::string> QtDialogs::pick_folder() {
  const QString chosen = QFileDialog::getExistingDirectory(owner());
  if (chosen.isEmpty()) return std::nullopt;
  return QDir::toNativeSeparators(chosen).toStdString();
}

}  // namespace gr::window
