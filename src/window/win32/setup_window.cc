/*
 * Builds the setup window and keeps it in step with the run control, which does the actual work.
 * Buttons, timers and other messages arrive in handle_message() and call control_; afterwards its
 * current view goes to apply(), which changes the controls where they differ from the view shown
 * before. The form sits on a child page that can scroll and hands its controls' messages on to the
 * window, while the action buttons stay below it. Calls into control_ can open boxes with message
 * loops of their own, during which the window may be closed, so destroyed_ is tested again after
 * them. show() ties this together: create, open, run the loop until the window is gone.
 */
#include "window/win32/setup_window.h"

// after windows.h
#include <dwmapi.h>
#include <uxtheme.h>

#include <algorithm>
#include <array>
#include <iostream>

#include "core/application.h"
#include "core/run/default_settings.h"
#include "platform/program.h"
#include "platform/windows/win_text.h"
#include "window/win32/dialogs.h"

namespace gr::window::win32 {

namespace {

using platform::widen;

// The position of a key is the index of its label, field and Browse button and the offset of their
// ids. The add_folder() calls in build() and the order in fields() have to follow the same
// sequence.
constexpr std::array<std::string_view, 4> KEYS = {"disc", "dsr", "target", "cache"};
// Both styles also go into frame_of(), so the computed frame matches the window that was created.
constexpr DWORD STYLE = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
constexpr DWORD EX_STYLE = WS_EX_CONTROLPARENT;

constexpr const wchar_t* PAGE_CLASS = L"GloamreachSetupPage";
constexpr UINT_PTR POLL_TIMER = 1;
constexpr UINT_PTR PROGRESS_TIMER = 2;
constexpr UINT_PTR LONG_PATH_TIMER = 3;
constexpr UINT RETIRE_MESSAGE = WM_APP + 1;  // destroys the retired manual prompts

// An unknown key gives 0, the disc row.
int index_of(std::string_view key) {
  for (std::size_t i = 0; i < KEYS.size(); ++i)
    if (KEYS[i] == key) return static_cast<int>(i);
  return 0;
}

// Text for an edit control, whose lines end in CR LF.
std::wstring edit_text(const std::string& text) {
  std::wstring result;
  for (const wchar_t c : widen(text)) {
    // A line feed gets a carriage return unless one precedes it: "a\nb" becomes "a\r\nb", and
    // "a\r\nb" stays as it is.
    if (c == L'\n' && (result.empty() || result.back() != L'\r')) result += L'\r';
    result += c;
  }
  return result;
}

void register_class() {
  // Runs once per process. Both classes start with the default procedure, and build() swaps in the
  // real ones once the object's pointer is stored in the window.
  static const bool registered = [] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    window_class.lpszClassName = SETUP_WINDOW_CLASS;
    if (!::RegisterClassExW(&window_class)) return false;
    window_class.lpszClassName = PAGE_CLASS;
    return ::RegisterClassExW(&window_class) != 0;
  }();
  (void)registered;
}

// The details pane is read-only but a multi-line edit wants every key, Tab included: it gives
// Tab back, so that the keyboard moves on to the buttons below.
WNDPROC details_original = nullptr;
// The original procedure handles every message first. Only its answer to WM_GETDLGCODE is changed,
// by clearing the two bits that claim Tab; the others stay, so the arrow keys still work in the
// pane.
LRESULT CALLBACK details_procedure(HWND pane, UINT message, WPARAM wparam, LPARAM lparam) {
  const LRESULT result = ::CallWindowProcW(details_original, pane, message, wparam, lparam);
  if (message == WM_GETDLGCODE) return result & ~(DLGC_WANTALLKEYS | DLGC_WANTTAB);
  return result;
}

// Fills a window with its background colour, as WM_ERASEBKGND asks.
LRESULT erase(HWND window, HDC dc, HBRUSH background) {
  RECT client;
  ::GetClientRect(window, &client);
  ::FillRect(dc, &client, background);
  return 1;
}

// A double-click in Explorer gives the program a console of its own, which the window does not
// need; a console shared with a command prompt stays.
void leave_own_console() {
  DWORD processes[2];
  // The function returns how many processes share the console, even when the array is too small
  // for them. A result of 1 is this program alone; started from a command prompt it is at least 2.
  if (::GetConsoleWindow() && ::GetConsoleProcessList(processes, 2) == 1) ::FreeConsole();
}

}  // namespace

SetupWindow::SetupWindow(run::Settings settings, const std::string& steam_folder,
                         const std::filesystem::path& icon_file, run::Dialogs* dialogs)
    : icon_file_(icon_file) {
  if (!dialogs) {
    // Asked anew for each box: the manual prompt while it is open, else this window, and no owner
    // once the window is destroyed.
    own_dialogs_ = std::make_unique<Dialogs>([this]() -> HWND {
      if (manual_ && manual_->handle()) return manual_->handle();
      return destroyed_ ? nullptr : window_;
    });
    dialogs = own_dialogs_.get();
  }
  dialogs_ = dialogs;
  // What is needed from settings is read here, since it is moved into the control two lines below.
  windows_ = settings.windows;
  initial_ = run::initial_fields(settings.args, steam_folder, run::this_desktop());
  control_ = std::make_unique<run::RunControl>(std::move(settings), *this, *dialogs_);
  build();
  // Without a window, handle() stays null and show() reports it; nothing below may touch the
  // controls.
  if (!window_) return;
  // Tells the control about the preset installation folder, as a change typed into the field
  // would.
  control_->target_changed();
  refresh();
  ::SetTimer(window_, POLL_TIMER, USER_TIMER_MINIMUM, nullptr);
}

SetupWindow::~SetupWindow() {
  // The prompts go first, because their callbacks call control_. The control goes next, while the
  // window and the dialogs that it was given still exist.
  manual_.reset();
  retired_.clear();
  control_.reset();
  if (window_ && ::IsWindow(window_)) {
    // Gone with its owner, without ending the thread's loop.
    ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    if (page_) ::SetWindowLongPtrW(page_, GWLP_USERDATA, 0);
    ::DestroyWindow(window_);
  }
  // Destroyed after the window, which shows them until its end.
  for (HICON icon : {header_icon_, icons_[0], icons_[1]})
    if (icon) ::DestroyIcon(icon);
}

void SetupWindow::build() {
  register_class();
  // A provisional size; open() has apply_size() set the real one before the window is shown.
  window_ = ::CreateWindowExW(EX_STYLE, SETUP_WINDOW_CLASS, L"Gloamreach Setup", STYLE,
                              CW_USEDEFAULT, CW_USEDEFAULT, 800, 610, nullptr, nullptr,
                              ::GetModuleHandleW(nullptr), nullptr);
  if (!window_) return;
  ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  ::SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&procedure));
  // A dark title bar where Windows offers one (attribute 20: Windows 10 20H1 and later).
  const BOOL dark = TRUE;
  ::DwmSetWindowAttribute(window_, 20, &dark, sizeof dark);
  theme_ = std::make_unique<Theme>(dpi_of(window_));
  // Created empty and sized by layout(). It carries WS_EX_CONTROLPARENT so that the Tab key finds
  // the controls inside it.
  page_ = ::CreateWindowExW(WS_EX_CONTROLPARENT, PAGE_CLASS, L"",
                            WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_VSCROLL, 0, 0, 0, 0,
                            window_, nullptr, ::GetModuleHandleW(nullptr), nullptr);
  ::SetWindowLongPtrW(page_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  ::SetWindowLongPtrW(page_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&page_procedure));
  ::ShowScrollBar(page_, SB_VERT, FALSE);
  ::SetWindowTheme(page_, L"DarkMode_Explorer", nullptr);

  // Created top to bottom, which is the order of the Tab key.
  const DWORD label = WS_VISIBLE | SS_LEFT | SS_NOPREFIX;
  title_ = make_control(page_, L"STATIC", TITLE_LABEL, label, L"Gloamreach");
  subtitle_ =
      make_control(page_, L"STATIC", SUBTITLE_LABEL, label, L"Firstlight Demo  /  Quillmark");
  instruction_ = make_control(page_, L"STATIC", INSTRUCTION_LABEL, label,
                              L"Choose your game files and an installation folder.");
  // The first argument is the row's position in KEYS.
  add_folder(0, L"Twilight Princess Image", initial_.disc);
  add_folder(1, L"Dark Souls Remastered", initial_.dsr);
  add_folder(2, L"Installation Folder", initial_.target);
  advanced_ = make_button(page_, ADVANCED_BOX, L"Advanced", true);
  ::ShowWindow(advanced_, SW_SHOWNA);
  add_folder(3, L"Build Folder", initial_.cache);
  // Created without WS_VISIBLE: the hint belongs to the Advanced part, which starts closed.
  hint_ = make_control(page_, L"STATIC", HINT_LABEL, SS_LEFT | SS_NOPREFIX,
                       widen(run::build_folder_hint(windows_)));
  long_paths_ = make_button(page_, LONG_PATHS_BUTTON, L"Enable Windows Long Paths", false);
  // The build folder's row starts hidden to match the unticked box; toggle_advanced() shows it.
  for (HWND control : {labels_[3], fields_[3], browse_[3]}) ::ShowWindow(control, SW_HIDE);
  requirements_ = make_control(page_, L"STATIC", REQUIREMENTS_LABEL, label,
                               widen(run::requirements_text(windows_)));
  phase_ = make_control(page_, L"STATIC", PHASE_LABEL, label);
  clock_ = make_control(page_, L"STATIC", CLOCK_LABEL, WS_VISIBLE | SS_RIGHT | SS_NOPREFIX);
  // Owner-drawn, so each repaint arrives as WM_DRAWITEM and ends in paint_progress().
  progress_ = make_control(page_, L"STATIC", PROGRESS_BAR, WS_VISIBLE | SS_OWNERDRAW);
  status_ = make_control(page_, L"STATIC", STATUS_LABEL, label);
  details_box_ = make_button(page_, DETAILS_BOX, L"Details", true);
  ::ShowWindow(details_box_, SW_SHOWNA);
  details_ = make_control(page_, L"EDIT", DETAILS_PANE,
                          WS_TABSTOP | WS_VSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL);
  ::SendMessageW(details_, EM_SETLIMITTEXT, 0, 0);  // the text of every run, however long
  // A dark scroll bar where Windows has the dark theme (Windows 10 1809 and later).
  ::SetWindowTheme(details_, L"DarkMode_Explorer", nullptr);
  details_original = reinterpret_cast<WNDPROC>(
      ::SetWindowLongPtrW(details_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&details_procedure)));
  // Children of the window and not of the page, so that they stay in sight while the page scrolls.
  play_ = make_button(window_, PLAY_BUTTON, L"Play", false);
  open_log_ = make_button(window_, OPEN_LOG_BUTTON, L"Open Log", false);
  cancel_ = make_button(window_, CANCEL_BUTTON, L"Cancel", false);
  install_ = make_button(window_, INSTALL_BUTTON, L"Install / Repair", false);
  for (HWND button : {play_, open_log_, cancel_, install_}) ::ShowWindow(button, SW_SHOWNA);
  apply_theme();
}

// Makes one row of the form. Creating the field before its button gives the Tab order, and
// command() gets the index back by subtracting the first id.
void SetupWindow::add_folder(int index, const wchar_t* label, const std::string& text) {
  labels_[index] = make_control(page_, L"STATIC", LABEL_FIRST + index,
                                WS_VISIBLE | SS_LEFT | SS_NOPREFIX, label);
  fields_[index] = make_control(page_, L"EDIT", FIELD_FIRST + index,
                                WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL, widen(text));
  browse_[index] = make_button(page_, BROWSE_FIRST + index, L"Browse", false);
  ::ShowWindow(browse_[index], SW_SHOWNA);
}

void SetupWindow::apply_theme() {
  // Used for the first theme and again after each change of DPI. The controls are told not to
  // redraw for the new font, since a layout that repaints them follows.
  const Theme& t = *theme_;
  for (HWND control :
       {subtitle_,  instruction_, labels_[0],  labels_[1], labels_[2],    labels_[3], fields_[0],
        fields_[1], fields_[2],   fields_[3],  hint_,      requirements_, clock_,     status_,
        advanced_,  details_box_, long_paths_, play_,      open_log_,     cancel_,    install_,
        browse_[0], browse_[1],   browse_[2],  browse_[3]})
    ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(t.text), FALSE);
  ::SendMessageW(title_, WM_SETFONT, reinterpret_cast<WPARAM>(t.title), FALSE);
  ::SendMessageW(phase_, WM_SETFONT, reinterpret_cast<WPARAM>(t.bold), FALSE);
  ::SendMessageW(details_, WM_SETFONT, reinterpret_cast<WPARAM>(t.mono), FALSE);

  // The icon of the window, in the sizes of this DPI, and the header's image.
  for (HICON icon : {header_icon_, icons_[0], icons_[1]})
    if (icon) ::DestroyIcon(icon);
  // Loaded at the exact pixel size for this DPI: at 144 DPI the three sizes are 96, 48 and 24. A
  // null icon is possible, and paint() then leaves the place empty.
  header_icon_ = load_icon(icon_file_, t.px(64));
  icons_[0] = load_icon(icon_file_, t.px(32));
  icons_[1] = load_icon(icon_file_, t.px(16));
  ::SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icons_[0]));
  ::SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icons_[1]));
}

// Places everything on the page from the top down, shifted up by the scroll offset, and returns
// the height that the page needs without that shift. layout() calls it more than once, so apart
// from moving controls and storing icon_place_ it keeps no state.
int SetupWindow::place_page(int width, int height, int offset) {
  const Theme& t = *theme_;
  const int pad = t.px(24);
  const int inner = std::max(0, width - 2 * pad);
  const int line = line_height(t.text);
  const int wrap = std::min(inner, t.px(730));
  // With 24 pixels of padding and an offset of 50, the first row starts at -26, above the visible
  // edge.
  int y = pad - offset;

  // The header: the icon, and beside it the title over the subtitle.
  const int icon = t.px(64);
  const int title_height = line_height(t.title);
  // The higher of icon and titles sets the height, and the other is centred in it. For an icon of
  // 64 and titles of 57 pixels, the titles start (64 - 57) / 2 = 3 lower.
  const int header = std::max(icon, title_height + line);
  icon_place_ = {pad, y + (header - icon) / 2, pad + icon, y + (header - icon) / 2 + icon};
  const int titles_left = pad + icon + t.px(14);
  const int titles_top = y + (header - title_height - line) / 2;
  const int titles_width = std::max(0, pad + inner - titles_left);
  move_to(title_, titles_left, titles_top, titles_width, title_height);
  move_to(subtitle_, titles_left, titles_top + title_height, titles_width, line);
  y += header + t.px(18);

  move_to(instruction_, pad, y, inner, line);
  y += line + t.px(10);

  // The form: one label column for all four rows, so that the fields line up.
  int label_width = 0;
  for (HWND label : labels_) {
    // Reads the label back from its control. At most 63 characters and the terminator fit, and the
    // string is then cut to the length that was copied.
    std::wstring text(64, L'\0');
    text.resize(static_cast<std::size_t>(::GetWindowTextW(label, text.data(), 64)));
    label_width = std::max(label_width, static_cast<int>(text_extent(t.text, text).cx));
  }
  const SIZE browse = button_size(t, L"Browse");
  const int field = field_height(t);
  // The row is as high as the higher of field and button, and each part is centred in it.
  const int row_height = std::max(field, static_cast<int>(browse.cy));
  const auto row = [&](int index, int top) {
    move_to(labels_[index], pad, top + (row_height - line) / 2, label_width, line);
    const int field_left = pad + label_width + t.px(12);
    const int browse_left = pad + inner - browse.cx;
    const int field_top = top + (row_height - field) / 2;
    // The right edge is held at or beyond the left one, so a very narrow window gives an empty
    // field and not a negative width.
    place_field(
        fields_[index],
        {field_left, field_top, std::max(field_left, browse_left - t.px(10)), field_top + field},
        t);
    move_to(browse_[index], browse_left, top + (row_height - browse.cy) / 2, browse.cx, browse.cy);
  };
  for (int index = 0; index < 3; ++index) {
    row(index, y);
    // Gaps stand between the three rows; after the last one the fixed space below takes over.
    y += row_height + (index < 2 ? t.px(12) : 0);
  }

  y += t.px(5);
  const SIZE advanced = check_box_size(t, L"Advanced");
  move_to(advanced_, pad, y, advanced.cx, advanced.cy);
  y += advanced.cy;
  // Hidden controls take no height, so everything below moves up when the Advanced part is closed.
  if (is_checked(advanced_)) {
    row(3, y);
    y += row_height;
    const int hint = wrapped_height(t.text, widen(run::build_folder_hint(windows_)), inner);
    move_to(hint_, pad, y, inner, hint);
    y += hint + t.px(8);
    if (windows_) {
      const SIZE button = button_size(t, L"Enable Windows Long Paths");
      move_to(long_paths_, pad, y, button.cx, button.cy);
      y += button.cy + t.px(6);
    }
  }

  y += t.px(12);
  const int requirements = wrapped_height(t.text, widen(run::requirements_text(windows_)), wrap);
  move_to(requirements_, pad, y, wrap, requirements);
  y += requirements + t.px(14);

  // The phase at the left, the clock at the right.
  const int heading = std::max(line_height(t.bold), line);
  // Measured with a long sample and not the current time, so the clock's place does not shift as
  // the time changes.
  const int clock = text_extent(t.text, L"Elapsed 0000:00:00").cx;
  move_to(phase_, pad, y, std::max(0, inner - clock), heading);
  move_to(clock_, pad + inner - clock, y, clock, heading);
  y += heading + t.px(5);
  const int bar = t.px(22);
  move_to(progress_, pad, y, inner, bar);
  y += bar + t.px(8);
  // The height follows the status in shown_, which is why apply() stores the new view before it
  // calls layout().
  const int status = wrapped_height(t.text, widen(shown_.status), wrap);
  move_to(status_, pad, y, wrap, status);
  y += status + t.px(6);
  const SIZE details = check_box_size(t, L"Details");
  move_to(details_box_, pad, y, details.cx, details.cy);
  y += details.cy;

  // The details pane takes the height that remains, down to a few lines; below that the page
  // scrolls.
  const int smallest = is_checked(details_box_) ? 3 * line_height(t.mono) : 0;
  // y already includes the offset, so subtracting both gives the room below the pane's unscrolled
  // top. With that top at 500, a height of 520 and a minimum of 48, 20 remain and the pane gets
  // 48; the return value is 548, so the page scrolls. An offset of 28 gives y = 472 and the same
  // results.
  const int pane = std::max(smallest, height - offset - y);
  move_to(details_, pad, y, inner, pane);
  return y + offset + smallest;
}

void SetupWindow::layout() {
  // Size messages can arrive before build() has made the theme, and there is nothing to place
  // after destroy().
  if (!theme_ || destroyed_) return;
  const Theme& t = *theme_;
  RECT client;
  ::GetClientRect(window_, &client);
  const int pad = t.px(24);
  const int inner = std::max(0, static_cast<int>(client.right) - 2 * pad);

  // The action row at the bottom; the page takes the height above it.
  const SIZE play = button_size(t, L"Play");
  const SIZE open_log = button_size(t, L"Open Log");
  const SIZE cancel = button_size(t, L"Cancel");
  const SIZE install = button_size(t, L"Install / Repair");
  // Measured up from the bottom edge: with a client height of 610, buttons of 30 and padding of 24
  // at 96 DPI, the row starts at 556 and the page gets 542.
  const int actions = std::max(0, static_cast<int>(client.bottom - play.cy) - pad);
  page_height_ = std::max(0, actions - t.px(14));
  move_to(page_, 0, 0, client.right, page_height_);
  // A first pass without scrolling, at the full width, finds out whether everything fits.
  int needed = place_page(client.right, page_height_, 0);
  const bool scrolls = needed > page_height_;
  ::ShowScrollBar(page_, SB_VERT, scrolls);
  if (scrolls) {
    // Narrower by the scroll bar, so wrapped texts may need more height.
    RECT room;
    ::GetClientRect(page_, &room);
    needed = place_page(room.right, page_height_, scroll_);
    // The greatest useful offset: a page that needs 700 with 600 in sight can scroll by 100. When
    // the window has grown or the page has shrunk, an older offset of 150 is cut to 100 and the
    // page placed again.
    const int most = std::max(0, needed - page_height_);
    if (scroll_ > most) {
      scroll_ = most;
      place_page(room.right, page_height_, scroll_);
    }
  } else {
    scroll_ = 0;
  }
  // The range includes its last value, hence needed - 1. For 700 and a page of 600 the range is 0
  // to 699, and the bar stops at 699 - 600 + 1 = 100, the same limit as above.
  SCROLLINFO bar{sizeof bar,
                 SIF_RANGE | SIF_PAGE | SIF_POS,
                 0,
                 std::max(0, needed - 1),
                 static_cast<UINT>(page_height_),
                 scroll_,
                 0};
  ::SetScrollInfo(page_, SB_VERT, &bar, TRUE);
  move_to(play_, pad, actions, play.cx, play.cy);
  move_to(open_log_, pad + play.cx + t.px(8), actions, open_log.cx, open_log.cy);
  move_to(install_, pad + inner - install.cx, actions, install.cx, install.cy);
  move_to(cancel_, pad + inner - install.cx - t.px(10) - cancel.cx, actions, cancel.cx, cancel.cy);
  ::InvalidateRect(window_, nullptr, TRUE);
  ::InvalidateRect(page_, nullptr, TRUE);
}

// Moves the page to an offset, cut to the range that layout() last gave the scroll bar, so callers
// may pass values beyond either end.
void SetupWindow::scroll_to(int offset) {
  SCROLLINFO bar{sizeof bar, SIF_RANGE | SIF_PAGE, 0, 0, 0, 0, 0};
  ::GetScrollInfo(page_, SB_VERT, &bar);
  const int most = std::max(0, bar.nMax + 1 - static_cast<int>(bar.nPage));
  offset = std::clamp(offset, 0, most);
  // At an end of the page nothing moves, and the full layout and repaint are spared.
  if (offset == scroll_) return;
  scroll_ = offset;
  layout();
}

// Scrolls the page so that `control` is in sight, as Tab or a box that points at it needs.
void SetupWindow::scroll_into_view(HWND control) {
  // Only direct children of the page can scroll out of sight; the action buttons are not among
  // them.
  if (!control || ::GetParent(control) != page_) return;
  RECT box;
  ::GetWindowRect(control, &box);
  ::MapWindowPoints(nullptr, page_, reinterpret_cast<POINT*>(&box), 2);
  const int margin = theme_->px(12);
  // Moves by the least that shows the control with its margin. On a page of 500 with a margin of
  // 12, a control from 480 to 510 needs 510 - 500 + 12 = 22 more. The std::min keeps the top in
  // sight when the control is higher than the page.
  if (box.top < margin)
    scroll_to(scroll_ + box.top - margin);
  else if (box.bottom > page_height_ - margin)
    scroll_to(scroll_ + std::min(box.top - margin, box.bottom - page_height_ + margin));
}

// Gives the window the size that belongs to the ticked boxes, as far as the monitor allows. open()
// calls it before the window is shown, and both toggles call it after they have changed what is
// visible.
void SetupWindow::apply_size() {
  if (destroyed_) return;
  const run::Size wanted = run::window_size(is_checked(advanced_), is_checked(details_box_));
  MONITORINFO monitor{sizeof monitor, {}, {}, 0};
  ::GetMonitorInfoW(::MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST), &monitor);
  const RECT& work = monitor.rcWork;
  const UINT dpi = theme_->dpi();
  const RECT frame = frame_of(STYLE, EX_STYLE, dpi);
  const int frame_width = frame.right - frame.left;
  const int frame_height = frame.bottom - frame.top;
  // The sizes are 96-DPI pixels: the screen's room is measured in them too.
  const auto logical = [dpi](int pixels) { return ::MulDiv(pixels, 96, static_cast<int>(dpi)); };
  // The frame is taken off first, because the wanted sizes are those of the client area. At 144
  // DPI, 1440 remaining pixels count as 960.
  const run::Size room{logical(work.right - work.left - frame_width),
                       logical(work.bottom - work.top - frame_height)};
  // Stored before the window is resized, since WM_GETMINMAXINFO reads it to limit the size.
  minimum_ = run::minimum_window(room);
  const run::Size size = run::fit_window(wanted, room);
  const int width = theme_->px(size.width) + frame_width;
  const int height = theme_->px(size.height) + frame_height;
  // A maximised window is restored first, so that the size below applies to a normal window.
  if (::IsZoomed(window_)) ::ShowWindow(window_, SW_RESTORE);
  RECT outer;
  ::GetWindowRect(window_, &outer);
  const run::Rect area{work.left, work.top, work.right - work.left, work.bottom - work.top};
  // A new window is centred; an open one moves only as far as the screen needs.
  const run::Point corner =
      ::IsWindowVisible(window_)
          ? run::keep_inside({outer.left, outer.top, width, height}, area)
          : run::keep_inside({area.x + (area.width - width) / 2,
                              area.y + (area.height - height) / 2, width, height},
                             area);
  ::SetWindowPos(window_, nullptr, corner.x, corner.y, width, height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  // Called directly, because WM_SIZE comes only when the size has changed, while the visible
  // controls may have changed without that.
  layout();
}

void SetupWindow::open() {
  if (!window_ || destroyed_) return;
  // Before the window is shown, since apply_size() centres it only while it is hidden.
  apply_size();
  ::ShowWindow(window_, SW_SHOW);
  ::UpdateWindow(window_);
  ::SetFocus(fields_[0]);
  // The offer comes by a timer half a second later, when the window stands and the message loop is
  // running.
  if (control_->offer_long_paths()) ::SetTimer(window_, LONG_PATH_TIMER, 500, nullptr);
}

// Returns true when the dialog keys have dealt with the message; the caller must then not dispatch
// it again. The manual prompt is asked first, so that Tab, Enter and Escape work in it while it is
// open.
bool SetupWindow::dialog_message(MSG& message) {
  if (manual_ && manual_->handle() && ::IsDialogMessageW(manual_->handle(), &message)) return true;
  if (destroyed_ || !window_ || !::IsDialogMessageW(window_, &message)) return false;
  // The keyboard's focus stays in sight on a page that scrolls.
  if (message.message == WM_KEYDOWN && message.wParam == VK_TAB && !destroyed_)
    scroll_into_view(::GetFocus());
  return true;
}

// Runs one action of the control and then shows its outcome. The action may open a box, and the
// window may be destroyed before it returns, hence the second test.
template <typename Action>
void SetupWindow::act(Action action) {
  if (destroyed_) return;
  action();
  if (!destroyed_) refresh();
}

void SetupWindow::command(int id, int code) {
  if (id >= FIELD_FIRST && id < FIELD_FIRST + 4) {
    // The page paints the frames around the fields, so it has to repaint when the focus enters or
    // leaves one.
    if (code == EN_SETFOCUS || code == EN_KILLFOCUS) ::InvalidateRect(page_, nullptr, FALSE);
    // Only the installation folder, the row at index 2, is reported while it is being typed; the
    // other fields cause no call here.
    if (code == EN_CHANGE && id == FIELD_FIRST + 2) act([this] { control_->target_changed(); });
    return;
  }
  if (code != BN_CLICKED) return;
  if (id >= BROWSE_FIRST && id < BROWSE_FIRST + 4) {
    const int index = id - BROWSE_FIRST;
    // A cancelled picker changes nothing.
    if (const auto chosen = control_->browse(KEYS[static_cast<std::size_t>(index)]))
      set_text(fields_[index], *chosen);
    return;
  }
  switch (id) {
    case ADVANCED_BOX:
      // The window draws these check boxes itself and also has to flip their state on a click,
      // before the toggle reads it.
      set_checked(advanced_, !is_checked(advanced_));
      toggle_advanced();
      break;
    case DETAILS_BOX:
      set_checked(details_box_, !is_checked(details_box_));
      toggle_details();
      break;
    case INSTALL_BUTTON:
      act([this] { control_->start(); });
      break;
    case CANCEL_BUTTON:
      act([this] { control_->stop_install(); });
      break;
    case PLAY_BUTTON:
      act([this] { control_->play_game(); });
      break;
    case OPEN_LOG_BUTTON:
      act([this] { control_->show_log(); });
      break;
    case LONG_PATHS_BUTTON:
      act([this] { control_->enable_long_paths(); });
      break;
    default:
      break;
  }
}

void SetupWindow::toggle_advanced() {
  const bool shown = is_checked(advanced_);
  for (HWND control : {labels_[3], fields_[3], browse_[3], hint_})
    ::ShowWindow(control, shown ? SW_SHOWNA : SW_HIDE);
  ::ShowWindow(long_paths_, shown && windows_ ? SW_SHOWNA : SW_HIDE);
  // If the focus was on a control that is now hidden, the Advanced box takes it, so that the
  // keyboard is not left on something invisible.
  if (!shown && !::IsWindowVisible(::GetFocus())) ::SetFocus(advanced_);
  apply_size();
}

void SetupWindow::toggle_details() {
  const bool shown = is_checked(details_box_);
  ::ShowWindow(details_, shown ? SW_SHOWNA : SW_HIDE);
  if (!shown && ::GetFocus() == details_) ::SetFocus(details_box_);
  // Opens at the newest line, where text added in the meantime ends.
  if (shown) ::SendMessageW(details_, WM_VSCROLL, SB_BOTTOM, 0);
  apply_size();
}

void SetupWindow::poll() {
  if (destroyed_) return;
  // True asks for another poll in 200 ms; false leaves the timer off. The poll may open a box or
  // lead to the end of the window, so destroyed_ is tested before anything is shown.
  const bool again = control_->poll();
  if (destroyed_) return;
  refresh();
  // Rescheduled after the work, so that a message box that the poll opened holds the queue.
  if (again) ::SetTimer(window_, POLL_TIMER, 200, nullptr);
}

void SetupWindow::refresh() {
  apply(control_->view());
}

void SetupWindow::show_view(const run::View& view) {
  apply(view);
  // Painted now: a message box follows and must stand over what it reports.
  if (!destroyed_ && ::IsWindowVisible(window_))
    ::RedrawWindow(window_, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
}

// Brings the controls to the given view and touches only what differs, so that frequent polls do
// not make the texts flicker. It also applies the manual prompt's lock, which is not part of the
// view.
void SetupWindow::apply(const run::View& view) {
  if (destroyed_ || !window_) return;
  if (view.phase != shown_.phase) set_text(phase_, view.phase);
  if (view.clock != shown_.clock) set_text(clock_, view.clock);
  // An empty control counts as changed too, so the first status is written and laid out even if it
  // equals the initial value in shown_.
  const bool status_changed = view.status != shown_.status || text_of(status_).empty();
  if (status_changed) set_text(status_, view.status);
  // The details are taken to grow only at their end, so only the new part is added: with 100 bytes
  // shown and 130 in the view, the last 30. details_shown_ counts bytes of the view's text, not
  // characters of the pane, which holds extra carriage returns.
  if (view.details.size() > details_shown_) {
    const std::wstring tail = edit_text(view.details.substr(details_shown_));
    // Selecting the empty range at the end makes the replacement an insertion there, and the
    // earlier text stays.
    const LRESULT end = ::GetWindowTextLengthW(details_);
    ::SendMessageW(details_, EM_SETSEL, static_cast<WPARAM>(end), end);
    ::SendMessageW(details_, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(tail.c_str()));
    ::SendMessageW(details_, EM_SCROLLCARET, 0, 0);
    details_shown_ = view.details.size();
  }
  if (view.progress != moving_) {
    moving_ = view.progress;
    if (moving_)
      ::SetTimer(window_, PROGRESS_TIMER, 12, nullptr);
    else
      ::KillTimer(window_, PROGRESS_TIMER);
    // Each run of the bar starts with the block just outside the left edge.
    block_ = 0;
    ::InvalidateRect(progress_, nullptr, FALSE);
  }
  const run::Controls& c = view.controls;
  const bool open = !locked_;  // the manual prompt holds the input
  // The view says what the run allows, and the lock overrides it: while the manual prompt is open,
  // every control listed here is disabled.
  const std::pair<HWND, bool> states[] = {
      {install_, open && c.install},
      {cancel_, open && c.cancel},
      {play_, open && c.play},
      {open_log_, open && c.open_log},
      {fields_[0], open && c.fields},
      {fields_[1], open && c.fields},
      {fields_[2], open && c.fields},
      {fields_[3], open && c.fields},
      {browse_[0], open && c.fields},
      {browse_[1], open && c.fields},
      {browse_[2], open && c.fields},
      {browse_[3], open && c.fields},
      {long_paths_, open && c.fields},
      {advanced_, open},
      {details_box_, open},
      {details_, open},
  };
  const HWND focus = ::GetFocus();
  for (const auto& [control, enabled] : states)
    if ((::IsWindowEnabled(control) != FALSE) != enabled) ::EnableWindow(control, enabled);
  // A control that lost the focus by being locked hands it on, so that the keyboard still works.
  if (open && focus && ::IsChild(window_, focus) && !::IsWindowEnabled(focus))
    ::SetFocus(::GetNextDlgTabItem(window_, focus, FALSE));
  // Stored before layout(), which measures the status text from it. A status can wrap to another
  // number of lines, so a changed one moves everything below it.
  shown_ = view;
  if (status_changed) layout();
}

void SetupWindow::paint(HDC dc) {
  // The edit controls sit inside boxes that the page paints, so their frames are drawn here and
  // not by the controls.
  for (HWND field : fields_) paint_field(dc, field, *theme_, FIELD);
  if (header_icon_)
    ::DrawIconEx(dc, icon_place_.left, icon_place_.top, header_icon_,
                 icon_place_.right - icon_place_.left, icon_place_.bottom - icon_place_.top, 0,
                 nullptr, DI_NORMAL);
}

void SetupWindow::paint_progress(const DRAWITEMSTRUCT& item) {
  HDC dc = item.hDC;
  const RECT& rect = item.rcItem;
  ::SetDCBrushColor(dc, FIELD);
  ::FillRect(dc, &rect, static_cast<HBRUSH>(::GetStockObject(DC_BRUSH)));
  if (!moving_) return;
  // A block a quarter of the bar wide that runs from the left edge out at the right, one step
  // every 12 ms.
  const int width = rect.right - rect.left;
  const int block = std::max(1, width / 4);
  const int step = std::max(1, theme_->px(3));
  // The position wraps after the bar's width plus the block's. With a bar of 400, a block of 100
  // and a step of 3, the left edge starts at -100, is at 50 after 50 ticks and at 398 after 166,
  // and returns to -99 at tick 167.
  const int left = rect.left + (block_ * step) % (width + block) - block;
  // Cut to the bar's edges, so the block slides in and out; while it is fully outside, nothing is
  // left to fill.
  RECT moving{std::max(static_cast<int>(rect.left), left), rect.top + 1,
              std::min(static_cast<int>(rect.right), left + block), rect.bottom - 1};
  ::SetDCBrushColor(dc, ACCENT);
  if (moving.right > moving.left)
    ::FillRect(dc, &moving, static_cast<HBRUSH>(::GetStockObject(DC_BRUSH)));
}

void SetupWindow::point_to(std::string_view key) {
  // The build folder's field is hidden while Advanced is unticked, and a hidden field cannot
  // usefully take the focus, so that part is opened first.
  if (key == "cache" && !is_checked(advanced_)) {
    set_checked(advanced_, true);
    toggle_advanced();
  }
  ::SetFocus(field(key));
  scroll_into_view(field(key));
}

// The order must be that of KEYS: disc, dsr, target, cache.
run::Fields SetupWindow::fields() const {
  return {text_of(fields_[0]), text_of(fields_[1]), text_of(fields_[2]), text_of(fields_[3])};
}

void SetupWindow::show_manual(const ManualRequest& request) {
  // At most one prompt is open; an earlier one is retired first, which also lifts its lock.
  dismiss_manual();
  // The prompt holds the player's input; the window's own close button still works.
  locked_ = true;
  // Passing the view that is already shown changes no text; it only disables the controls under
  // the new lock.
  apply(shown_);
  // Both answers run through act(), so the window shows the new state after the control has dealt
  // with them.
  manual_ = std::make_unique<ManualDialog>(
      window_, request, [this] { act([this] { control_->resume_manual(); }); },
      [this] { act([this] { control_->stop_install(); }); }, control_->settings().open_file,
      *dialogs_);
}

void SetupWindow::dismiss_manual() {
  const bool was_locked = locked_;
  locked_ = false;
  if (was_locked) apply(shown_);  // unlocked before the window is active again
  if (!manual_) return;
  // Read before the prompt is hidden, because hiding it passes the activation on to another
  // window.
  const bool active = ::GetActiveWindow() == manual_->handle();
  // Hidden now and destroyed later: it may be in the middle of its own button's message.
  manual_->retire();
  // Kept alive here until RETIRE_MESSAGE clears the list.
  retired_.push_back(std::move(manual_));
  if (destroyed_) return;
  ::PostMessageW(window_, RETIRE_MESSAGE, 0, 0);
  if (active) ::SetActiveWindow(window_);
}

void SetupWindow::destroy() {
  if (destroyed_) return;
  // While destroyed_ is still false, so that the prompt is put away with the window still usable.
  dismiss_manual();
  // Set before DestroyWindow, whose WM_DESTROY arrives during the call and posts the quit message
  // only if this is true.
  destroyed_ = true;
  for (UINT_PTR timer : {POLL_TIMER, PROGRESS_TIMER, LONG_PATH_TIMER}) ::KillTimer(window_, timer);
  ::DestroyWindow(window_);
}

HWND SetupWindow::field(std::string_view key) const {
  return fields_[index_of(key)];
}

HWND SetupWindow::browse_button(std::string_view key) const {
  return browse_[index_of(key)];
}

HWND SetupWindow::label(std::string_view key) const {
  return labels_[index_of(key)];
}

LRESULT CALLBACK SetupWindow::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* setup = reinterpret_cast<SetupWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  // No object is attached while build() is still setting up the window or after the destructor has
  // cleared the pointer.
  if (!setup) return ::DefWindowProcW(window, message, wparam, lparam);
  return setup->handle_message(message, wparam, lparam);
}

// The page carries the same pointer as the window, so both procedures lead to one object.
LRESULT CALLBACK SetupWindow::page_procedure(HWND page, UINT message, WPARAM wparam,
                                             LPARAM lparam) {
  auto* setup = reinterpret_cast<SetupWindow*>(::GetWindowLongPtrW(page, GWLP_USERDATA));
  if (!setup) return ::DefWindowProcW(page, message, wparam, lparam);
  return setup->page_message(message, wparam, lparam);
}

LRESULT SetupWindow::page_message(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    // The controls on the page tell their parent; the window answers for them.
    case WM_COMMAND:
    case WM_DRAWITEM:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC:
      return handle_message(message, wparam, lparam);
    case WM_ERASEBKGND:
      return erase(page_, reinterpret_cast<HDC>(wparam), theme_->background);
    case WM_PAINT: {
      PAINTSTRUCT paint_info;
      HDC dc = ::BeginPaint(page_, &paint_info);
      paint(dc);
      ::EndPaint(page_, &paint_info);
      return 0;
    }
    case WM_VSCROLL: {
      SCROLLINFO bar{sizeof bar, SIF_ALL, 0, 0, 0, 0, 0};
      ::GetScrollInfo(page_, SB_VERT, &bar);
      const int line = line_height(theme_->text);
      int offset = scroll_;
      switch (LOWORD(wparam)) {
        case SB_LINEUP:
          offset -= line;
          break;
        case SB_LINEDOWN:
          offset += line;
          break;
        case SB_PAGEUP:
          offset -= static_cast<int>(bar.nPage);
          break;
        case SB_PAGEDOWN:
          offset += static_cast<int>(bar.nPage);
          break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION:
          // The 32-bit position from GetScrollInfo; the message itself carries only 16 bits of it.
          offset = bar.nTrackPos;
          break;
        case SB_TOP:
          offset = 0;
          break;
        case SB_BOTTOM:
          // Beyond the greatest offset, but scroll_to() cuts it back.
          offset = bar.nMax;
          break;
        default:
          break;
      }
      scroll_to(offset);
      return 0;
    }
    case WM_MOUSEWHEEL:
      // Three lines for each notch. With lines of 17 pixels, a notch of 120 gives 120 * 3 * 17 /
      // 120 = 51, and finer steps of a precise wheel give their share. Turning away from the user
      // is positive and moves the page up.
      scroll_to(scroll_ -
                GET_WHEEL_DELTA_WPARAM(wparam) * 3 * line_height(theme_->text) / WHEEL_DELTA);
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(page_, message, wparam, lparam);
}

// Answers for the window and, through page_message(), for the controls on the page as well.
LRESULT SetupWindow::handle_message(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_TIMER:
      if (wparam == POLL_TIMER) {
        // One poll at a time: a message box that it opens runs its own loop.
        ::KillTimer(window_, POLL_TIMER);
        poll();
      } else if (wparam == PROGRESS_TIMER) {
        // One step of the animation. The bar is repainted without erasing, as paint_progress()
        // fills all of it.
        ++block_;
        ::InvalidateRect(progress_, nullptr, FALSE);
      } else if (wparam == LONG_PATH_TIMER) {
        ::KillTimer(window_, LONG_PATH_TIMER);
        act([this] { control_->enable_long_paths(); });
      }
      return 0;
    case RETIRE_MESSAGE:
      // Destroys the prompts that dismiss_manual() has put aside.
      retired_.clear();
      return 0;
    case WM_COMMAND:
      command(LOWORD(wparam), HIWORD(wparam));
      return 0;
    case WM_DRAWITEM: {
      const auto& item = *reinterpret_cast<const DRAWITEMSTRUCT*>(lparam);
      if (item.CtlID == PROGRESS_BAR)
        paint_progress(item);
      else
        draw_button(item, *theme_);
      return TRUE;
    }
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(wparam);
      const HWND control = reinterpret_cast<HWND>(lparam);
      // The read-only pane asks with the message for static controls, so both messages share this
      // code and the control's handle decides.
      if (control == details_) {
        ::SetTextColor(dc, DETAILS_TEXT);
        ::SetBkColor(dc, DETAILS);
        return reinterpret_cast<LRESULT>(theme_->details);
      }
      if (std::find(std::begin(fields_), std::end(fields_), control) != std::end(fields_)) {
        // A locked field greys its text, as every disabled control does.
        ::SetTextColor(dc, message == WM_CTLCOLOREDIT ? FIELD_TEXT : MUTED);
        ::SetBkColor(dc, FIELD);
        return reinterpret_cast<LRESULT>(theme_->field);
      }
      COLORREF colour = TEXT_COLOUR;
      if (control == title_ || control == phase_) colour = ACCENT;
      if (control == subtitle_ || control == hint_ || control == requirements_ || control == clock_)
        colour = MUTED;
      ::SetTextColor(dc, colour);
      ::SetBkColor(dc, BACKGROUND);
      return reinterpret_cast<LRESULT>(theme_->background);
    }
    case WM_ERASEBKGND:
      return erase(window_, reinterpret_cast<HDC>(wparam), theme_->background);
    case WM_SIZE:
      layout();
      return 0;
    case WM_GETMINMAXINFO: {
      // Until build() has made the theme there is no DPI to compute with, and the default limits
      // apply.
      if (!theme_) break;
      const RECT frame = frame_of(STYLE, EX_STYLE, theme_->dpi());
      auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
      // minimum_ is a client size at 96 DPI, while Windows wants the outer size in real pixels,
      // frame included.
      limits->ptMinTrackSize.x = theme_->px(minimum_.width) + frame.right - frame.left;
      limits->ptMinTrackSize.y = theme_->px(minimum_.height) + frame.bottom - frame.top;
      return 0;
    }
    case WM_DPICHANGED: {
      // The fonts and icons are replaced before the resize, so that the layout it triggers already
      // measures with them. The call to layout() covers a suggested size equal to the present one,
      // which brings no WM_SIZE.
      theme_ = std::make_unique<Theme>(HIWORD(wparam));
      apply_theme();
      const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
      ::SetWindowPos(window_, nullptr, suggested->left, suggested->top,
                     suggested->right - suggested->left, suggested->bottom - suggested->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
      layout();
      return 0;
    }
    case WM_ACTIVATE:
      // The focus comes back where it was when a message box or another program closes.
      if (LOWORD(wparam) == WA_INACTIVE) {
        const HWND focus = ::GetFocus();
        // Remembers only controls of this window, so that activation can give the focus back to
        // one of them.
        if (focus && ::IsChild(window_, focus)) focus_ = focus;
      } else {
        // Else the first control that can take it, so that the keyboard works at once.
        HWND focus = focus_;
        if (!focus || !::IsWindowVisible(focus) || !::IsWindowEnabled(focus))
          focus = ::GetNextDlgTabItem(window_, nullptr, FALSE);
        if (focus) {
          ::SetFocus(focus);
          // The default handling is skipped, since it would put the focus on the window itself and
          // undo the line above.
          return 0;
        }
      }
      break;
    case WM_CLOSE:
      // The control decides: true lets the window go at once.
      if (destroyed_ || control_->close()) {
        destroy();
      } else {
        // A run is active: it is being cancelled and the window closes when it has ended.
        refresh();
      }
      return 0;
    case WM_DESTROY:
      // The program ends with its window.
      if (destroyed_) ::PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return ::DefWindowProcW(window_, message, wparam, lparam);
}

// Ends on the quit message, for which GetMessageW returns 0, and also on its error value of -1.
void run_loop(SetupWindow& window) {
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    // A message that the dialog keys have used must not be dispatched a second time.
    if (window.dialog_message(message)) continue;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
}

}  // namespace gr::window::win32

namespace gr::window {

// Returns the program's exit code: 0 after the window has closed, whatever the run's outcome, and
// 1 if it could not be created.
int show(const CommandLineOptions& args, const std::filesystem::path& application_folder,
         const std::string& steam_folder) {
  win32::leave_own_console();
  // Has to come before the first window is created, since the theme is made for the DPI that the
  // window reports.
  win32::become_dpi_aware();
  win32::SetupWindow window(run::default_settings(args, application_folder), steam_folder,
                            data_folder() / "assets" / "setup-icon.png");
  if (!window.handle()) {
    // Only where the system has no desktop, such as Wine without a display.
    const std::string message =
        "The setup window could not be created.\nTo install without it, run the setup from a "
        "command prompt with --unattended; --help lists every option.";
    // A program started without a console has no error stream to write to, so the message then
    // goes into a box.
    if (platform::has_standard_error())
      std::cerr << "gloamreach-setup: " << message << std::endl;
    else
      platform::show_error("Gloamreach Setup", message);
    return 1;
  }
  window.open();
  win32::run_loop(window);
  return 0;
}

// Works without a setup window. The DPI setting comes first here too, so that Windows does not
// scale the box as a bitmap.
bool show_error_box(const std::string& title, const std::string& message) {
  win32::become_dpi_aware();
  platform::show_error(title, message);
  return true;
}

}  // namespace gr::window
