/*
 * Builds the list of Qt platforms to try from the environment, and tells afterwards whether the
 * one in use has no screen. On Windows and macOS the list is empty.
 */
#include "window/display.h"

#include <QGuiApplication>
#include <QString>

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
    // Qt tries the names in order, so landing on "offscreen" means the requested platform did not
    // start.
    return requested + ";offscreen";
  }
  const bool x11 = !qgetenv("DISPLAY").isEmpty();
  const bool wayland = !qgetenv("WAYLAND_DISPLAY").isEmpty();
  if (!x11 && !wayland) return "none";
  if (wayland && qgetenv("XDG_SESSION_TYPE") == "wayland") return "wayland;xcb;offscreen";
  return x11 ? "xcb;wayland;offscreen" : "wayland;offscreen";
}
#endif

bool headless_platform() {
  const QString platform = QGuiApplication::platformName();
  return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

}  // namespace gr::window
