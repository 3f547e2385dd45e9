#include "window/window.h"

#include "window/qt/display.h"

#include <QApplication>
#include <QByteArray>
#include <QMessageBox>
#include <QString>
#include <QWidget>
#include <memory>

namespace gr::window {

bool show_error_box(const std::string& title, const std::string& message) {
  std::unique_ptr<QApplication> application;
  if (!QApplication::instance()) {
    static QByteArray platforms;
    platforms = platform_list(/*allow_offscreen=*/false);
    if (platforms == "none") return false;
    application = make_application(platforms);
  }
  // Without a display the caller writes the message to standard error itself, and Qt's
  // complaints about the display would only bury it.
  const bool headless = headless_platform();
  if (application) release_startup_messages(!headless);
  if (headless) return false;

  QWidget owner;
  owner.setWindowTitle(QString::fromStdString(title));
  QMessageBox box(QMessageBox::Critical, QString::fromStdString(title),
                  QString::fromStdString(message), QMessageBox::Ok, &owner);
  box.setTextFormat(Qt::PlainText);
  box.exec();
  return true;
}

}  // namespace gr::window
