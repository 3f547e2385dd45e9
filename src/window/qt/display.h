// Finding a display before Qt is started: Qt's default platform aborts the process when no
// display answers.
#pragma once

#include <QApplication>
#include <QByteArray>
#include <memory>

namespace gr::window {

// The value for Qt's -platform option: empty for Qt's own choice (Windows, macOS), "none" when
// no display can be reached, else a list that ends with "offscreen", so that reaching that
// fallback means that no display answered. `allow_offscreen` keeps an offscreen platform that
// the user asked for explicitly (QT_QPA_PLATFORM), as tests do.
QByteArray platform_list(bool allow_offscreen);

// A QApplication on `platforms` (platform_list), which must outlive it. What Qt says while it
// looks for a display (plugins that cannot connect) is held back until
// release_startup_messages decides.
std::unique_ptr<QApplication> make_application(QByteArray& platforms);

// Passes Qt's held start-up messages on as Qt would have printed them, or drops them when the
// program says itself that no display answered.
void release_startup_messages(bool pass_on);

// True when the running application's platform shows nothing on a screen.
bool headless_platform();

}  // namespace gr::window
