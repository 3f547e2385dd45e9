/*
 * Chooses the Qt platforms to try, creates the application and holds back the messages Qt emits
 * meanwhile. make_application() collects these in a static list, and release_startup_messages()
 * later drops them or hands them to the handler that was installed before. Once the application
 * exists, headless_platform() tells whether the platform that started has no screen.
 */
#include "window/qt/display.h"

#include <QGuiApplication>
#include <QString>
#include <cstdio>
#include <vector>

namespace gr::window {

#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
QByteArray platform_list(bool) {
  return {};
}
#else
QByteArray platform_list(bool allow_offscreen) {
  const QByteArray requested = qgetenv("QT_QPA_PLATFORM");
  if (!requested.isEmpty()) {
    const bool headless = requested.startsWith("offscreen") || requested.startsWith("minimal");
    if (headless) return allow_offscreen ? requested : QByteArray("none");
    return requested + ";offscreen";
  }
  const bool x11 = !qgetenv("DISPLAY").isEmpty();
  const bool wayland = !qgetenv("WAYLAND_DISPLAY").isEmpty();
  if (!x11 && !wayland) return "none";
  if (wayland && qgetenv("XDG_SESSION_TYPE") == "wayland") return "wayland;xcb;offscreen";
  return x11 ? "xcb;wayland;offscreen" : "wayland;offscreen";
}
#endif

namespace {

struct HeldMessage {
  QtMsgType type;
  QByteArray category;
  QString text;
};

std::vector<HeldMessage>& held() {
  static std::vector<HeldMessage> messages;
  return messages;
}

QtMessageHandler& passed_on() {
  static QtMessageHandler handler = nullptr;
  return handler;
}

void hold(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  // The context's pointers may not outlive this call, so the category is copied; a null one
  // becomes "default".
  held().push_back({type, QByteArray(context.category ? context.category : "default"), text});
}

}  // namespace

void release_startup_messages(bool pass_on) {
  std::vector<HeldMessage> messages;
  // The swap empties the shared list even when the messages are dropped, so a second call finds
  // none of them.
  messages.swap(held());
  if (!pass_on) return;
  for (const HeldMessage& message : messages) {
    const QMessageLogContext context(nullptr, 0, nullptr, message.category.constData());
    if (passed_on())
      passed_on()(message.type, context, message.text);
    else
      std::fprintf(stderr, "%s\n", message.text.toLocal8Bit().constData());
  }
}

std::unique_ptr<QApplication> make_application(QByteArray& platforms) {
  static char program[] = "gloamreach-setup";
  static char option[] = "-platform";
  static char* argv[] = {program, option, nullptr, nullptr};
  static int argc = 1;
  if (!platforms.isEmpty()) {
    // QApplication keeps using argc and argv, hence the statics; `platforms` must outlive it
    // unchanged, as argv[2] points into its buffer.
    argv[2] = platforms.data();
    argc = 3;
  }
  held().clear();
  passed_on() = qInstallMessageHandler(hold);
  auto application = std::make_unique<QApplication>(argc, argv);
  // Puts the earlier handler back, so later messages are no longer held.
  qInstallMessageHandler(passed_on());
  return application;
}

bool headless_platform() {
  const QString platform = QGuiApplication::platformName();
  return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

}  // namespace gr::window
