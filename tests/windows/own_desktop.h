// Test programs whose windows need a screen: the Wine suite's own desktop has none, so such a
// program runs its tests on a desktop of its own, on the private virtual X display that
// with_display.sh gives it. own_desktop.cc holds the program's main(), which makes the desktop
// and starts the program again on it.
//
// Here too: what the tests of a real program's window need to find it and press its buttons
// from this process.
#pragma once

#include <windows.h>

#include <string>

#include "windows/programs.h"

namespace gr::test {

// The desktop that this test process runs on; programs that a test starts must run on it too.
std::wstring& own_desktop();

// The top-level window of `window_class` that `program` (started on the test's desktop) shows,
// once it is visible; null when the program ends first or shows none within two minutes.
HWND shown_window(const Started& program, const wchar_t* window_class);

// The control `id` among the descendants of `window`, or null.
HWND descendant(HWND window, int id);
// The text of a window or control of this or of another process, as UTF-8.
std::string window_text(HWND window);
// A click of the button `id` inside `window`, as it reaches the button's parent: from another
// process, BM_CLICK would depend on which window holds the mouse capture and the focus.
void press(HWND window, int id);

}  // namespace gr::test
