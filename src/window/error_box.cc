#include "window/error_box.h"

#include <QApplication>
#include <QByteArray>
#include <QMessageBox>
#include <QString>
#include <QWidget>
#include <memory>

namespace gr::window {

namespace {

// Qt's default platform aborts the process when it cannot reach a display, so on systems with
// X11 or Wayland the display is checked first, and the platform list ends with "offscreen":
// reaching that fallback means that no display answered.
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
QByteArray platform_list() {
  return {};
}
#else
QByteArray platform_list() {
  const QByteArray requested = qgetenv("QT_QPA_PLATFORM");
  if (!requested.isEmpty()) {
    // A box on a platform without a screen could never be answered.
    if (requested.startsWith("offscreen") || requested.startsWith("minimal")) return "none";
    return requested + ";offscreen";
  }
  const bool x11 = !qgetenv("DISPLAY").isEmpty();
  const bool wayland = !qgetenv("WAYLAND_DISPLAY").isEmpty();
  if (!x11 && !wayland) return "none";
  if (wayland && qgetenv("XDG_SESSION_TYPE") == "wayland") return "wayland;xcb;offscreen";
  return x11 ? "xcb;wayland;offscreen" : "wayland;offscreen";
}
#endif

}  // namespace

bool show_error_box(const std::string& title, const std::string& message) {
  std::unique_ptr<QApplication> application;
  if (!QApplication::instance()) {
    static QByteArray platforms;
    platforms = platform_list();
    if (platforms == "none") return false;
    static char program[] = "gloamreach-setup";
    static char option[] = "-platform";
    static char* argv[] = {program, option, nullptr, nullptr};
    static int argc = 1;
    if (!platforms.isEmpty()) {
      argv[2] = platforms.data();
      argc = 3;
    }
    application = std::make_unique<QApplication>(argc, argv);
  }
  const QString platform = QGuiApplication::platformName();
  if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) return false;

  QWidget owner;
  owner.setWindowTitle(QString::fromStdString(title));
  QMessageBox box(QMessageBox::Critical, QString::fromStdString(title),
                  QString::fromStdString(message), QMessageBox::Ok, &owner);
  box.setTextFormat(Qt::PlainText);
  box.exec();
  return true;
}

}  // namespace gr::window
