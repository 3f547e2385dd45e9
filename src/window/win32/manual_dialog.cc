/*
 * Shows the prompt that asks the user to install something by hand, and passes the answer to its
 * owner through callbacks. The constructor creates the window and its controls, lays them out,
 * centres the result over the owner and shows it. From then on messages reach handle() by way of
 * procedure(), which finds the object in the window's user data. The window does not close on its
 * own: a button, Escape or the close button runs a callback, the owner answers by calling
 * retire(), and the destructor destroys the window later.
 */
#include "window/win32/manual_dialog.h"

#include <algorithm>

#include "platform/windows/win_text.h"
#include "window/win32/dialogs.h"

namespace gr::window::win32 {

namespace {

using platform::widen;

// Used both to create the window and to compute its frame in layout(); the two must agree, or the
// client area would not come out at the size that the controls need.
constexpr DWORD STYLE = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;

void register_class() {
  // A local static runs this once per process; registering the same class name again would fail.
  static const bool registered = [] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    // Messages that arrive during CreateWindowExW find no object yet, so the class starts with the
    // default procedure. The constructor puts in its own after it has stored the pointer.
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    window_class.lpszClassName = MANUAL_DIALOG_CLASS;
    return ::RegisterClassExW(&window_class) != 0;
  }();
  (void)registered;
}

}  // namespace

ManualDialog::ManualDialog(HWND owner, const ManualRequest& info, std::function<void()> on_continue,
                           std::function<void()> on_cancel,
                           std::function<bool(const std::string&)> open_url, run::Dialogs& dialogs)
    : info_(info),
      on_continue_(std::move(on_continue)),
      on_cancel_(std::move(on_cancel)),
      open_url_(std::move(open_url)),
      dialogs_(dialogs) {
  register_class();
  theme_ = std::make_unique<Theme>(dpi_of(owner));
  // The size of 100 by 100 is a placeholder; layout() sets the real one before the window is
  // shown.
  window_ = ::CreateWindowExW(WS_EX_CONTROLPARENT | WS_EX_DLGMODALFRAME, MANUAL_DIALOG_CLASS,
                              widen(info.title).c_str(), STYLE, CW_USEDEFAULT, CW_USEDEFAULT, 100,
                              100, owner, nullptr, ::GetModuleHandleW(nullptr), nullptr);
  // Without a window handle() stays null and no control exists, so the owner has to check handle()
  // before it uses the dialog.
  if (!window_) return;
  ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  ::SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&procedure));

  // Top to bottom, which is also the order of the Tab key.
  message_ = make_control(window_, L"STATIC", MANUAL_MESSAGE, WS_VISIBLE | SS_LEFT | SS_NOPREFIX,
                          widen(info.message));
  // Read-only rather than disabled, so that the user can still tab to the address, select it and
  // copy it.
  url_ = make_control(window_, L"EDIT", MANUAL_URL,
                      WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL | ES_READONLY, widen(info.url));
  ::SetPropW(url_, KEEP_VISIBLE, reinterpret_cast<HANDLE>(1));  // boxes about it leave it in sight
  open_ = make_button(window_, MANUAL_OPEN, L"Open Blender Download", false);
  cancel_ = make_button(window_, MANUAL_CANCEL, L"Cancel Setup", false);
  continue_ = make_button(window_, MANUAL_CONTINUE, L"Continue", false);
  const std::string note(run::MANUAL_CLOSE_NOTE);
  note_ = make_control(window_, L"STATIC", MANUAL_NOTE, WS_VISIBLE | SS_LEFT | SS_NOPREFIX,
                       widen(note));
  for (HWND button : {open_, cancel_, continue_}) ::ShowWindow(button, SW_SHOWNA);

  // The setup window's icon on this child window too.
  icons_[0] = reinterpret_cast<HICON>(::SendMessageW(owner, WM_GETICON, ICON_BIG, 0));
  // Borrowed handles: the owner made them and destroys them, so the destructor here leaves them
  // alone.
  icons_[1] = reinterpret_cast<HICON>(::SendMessageW(owner, WM_GETICON, ICON_SMALL, 0));
  if (icons_[0]) ::SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icons_[0]));
  if (icons_[1])
    ::SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icons_[1]));

  // Fonts first, then the size, then the position: the centring below reads the outer size that
  // layout() has just set.
  apply_theme();
  layout(true);
  // Centred over the setup window, inside the screen.
  RECT outer;
  RECT over;
  ::GetWindowRect(window_, &outer);
  ::GetWindowRect(owner, &over);
  MONITORINFO monitor{sizeof monitor, {}, {}, 0};
  ::GetMonitorInfoW(::MonitorFromWindow(owner, MONITOR_DEFAULTTONEAREST), &monitor);
  // To centre, half of what the owner has over goes to each side. For an owner from 100 to 900 and
  // a width of 580, the left edge is (100 + 900 - 580) / 2 = 210, which leaves 110 on both sides.
  const int width = outer.right - outer.left;
  const int height = outer.bottom - outer.top;
  const run::Point corner = run::keep_inside(
      {(over.left + over.right - width) / 2, (over.top + over.bottom - height) / 2, width, height},
      {monitor.rcWork.left, monitor.rcWork.top, monitor.rcWork.right - monitor.rcWork.left,
       monitor.rcWork.bottom - monitor.rcWork.top});
  ::SetWindowPos(window_, nullptr, corner.x, corner.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  ::ShowWindow(window_, SW_SHOW);
  ::SetFocus(continue_);
}

ManualDialog::~ManualDialog() {
  // The system destroys an owned window together with its owner, so it may be gone already.
  // Otherwise the user data is cleared first, so that the messages of DestroyWindow go to the
  // default procedure and not to an object in mid-destruction.
  if (window_ && ::IsWindow(window_)) {
    ::RemovePropW(url_, KEEP_VISIBLE);
    ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    ::DestroyWindow(window_);
  }
}

// Only hides and sets a flag, because the call can come out of a callback that handle() is still
// running; the object has to outlive that call.
void ManualDialog::retire() {
  retired_ = true;
  if (window_) ::ShowWindow(window_, SW_HIDE);
}

void ManualDialog::apply_theme() {
  for (HWND control : {message_, url_, open_, cancel_, continue_, note_})
    ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(theme_->text), FALSE);
}

// Measures all texts at the current theme, then places the rows from the top down, with y as the
// top of the next row. With resize set, the window is then fitted around them.
void ManualDialog::layout(bool resize) {
  const Theme& t = *theme_;
  const int pad = t.px(20);
  const int wrap = t.px(540);
  TEXTMETRICW metrics{};
  HDC dc = ::GetDC(nullptr);
  // The former font goes back into the screen's device context before that is released.
  const HGDIOBJ old = ::SelectObject(dc, t.text);
  ::GetTextMetricsW(dc, &metrics);
  ::SelectObject(dc, old);
  ::ReleaseDC(nullptr, dc);
  // The address field is 78 characters wide; the panel is as wide as its widest row.
  const SIZE open = button_size(t, L"Open Blender Download");
  const SIZE cancel = button_size(t, L"Cancel Setup");
  const SIZE go_on = button_size(t, L"Continue");
  // The three buttons and 24 pixels of gaps at 96 DPI. Cancel Setup stands 8 from Continue, so at
  // least 16 remain between it and the download button.
  const int row = open.cx + cancel.cx + go_on.cx + t.px(3 * 8);
  // The 14 pixels are the field's padding of 6 and frame of 1 on both sides. With an average
  // character of 7 pixels at 96 DPI the field needs 7 * 78 + 14 = 560, more than the 540 of the
  // texts.
  const int width = std::max({wrap, static_cast<int>(metrics.tmAveCharWidth) * 78 + t.px(14), row});
  const std::string note(run::MANUAL_CLOSE_NOTE);
  // The texts wrap at 540 logical pixels even when the panel is wider, so they must be measured
  // with the same width that move_to gives them.
  const int message_height = wrapped_height(t.text, widen(info_.message), wrap);
  const int note_height = wrapped_height(t.text, widen(note), wrap);

  int y = pad;
  move_to(message_, pad, y, wrap, message_height);
  y += message_height + t.px(12);
  place_field(url_, {pad, y, pad + width, y + field_height(t)}, t);
  y += field_height(t) + t.px(14);
  move_to(open_, pad, y, open.cx, open.cy);
  // Placed from the right edge inwards, so extra width goes between the download button and the
  // other two.
  move_to(continue_, pad + width - go_on.cx, y, go_on.cx, go_on.cy);
  move_to(cancel_, pad + width - go_on.cx - t.px(8) - cancel.cx, y, cancel.cx, cancel.cy);
  y += open.cy + t.px(10);
  move_to(note_, pad, y, wrap, note_height);
  y += note_height + pad;
  if (resize) {
    // The difference of the two edges is the frame on both sides together: a left of -3 and a
    // right of 3 add 6 to the width.
    const RECT frame = frame_of(STYLE, WS_EX_CONTROLPARENT | WS_EX_DLGMODALFRAME, t.dpi());
    ::SetWindowPos(window_, nullptr, 0, 0, width + 2 * pad + frame.right - frame.left,
                   y + frame.bottom - frame.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  ::InvalidateRect(window_, nullptr, TRUE);
}

void ManualDialog::open_link() {
  run::open_download_link(open_url_, info_.url, dialogs_);
}

LRESULT CALLBACK ManualDialog::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* dialog = reinterpret_cast<ManualDialog*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  // No object is attached before the constructor stores it or after the destructor clears it.
  if (!dialog) return ::DefWindowProcW(window, message, wparam, lparam);
  return dialog->handle(message, wparam, lparam);
}

LRESULT ManualDialog::handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    // The window class has no background brush, so the background is filled here, and 1 tells
    // Windows that it is done.
    case WM_ERASEBKGND: {
      RECT client;
      ::GetClientRect(window_, &client);
      ::FillRect(reinterpret_cast<HDC>(wparam), &client, theme_->background);
      return 1;
    }
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = ::BeginPaint(window_, &paint);
      paint_field(dc, url_, *theme_, FIELD);
      ::EndPaint(window_, &paint);
      return 0;
    }
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(wparam);
      const HWND control = reinterpret_cast<HWND>(lparam);
      // A read-only edit control asks for its colours with the message for static controls, so the
      // address field is told apart here. The returned brushes stay the theme's.
      if (control == url_) {
        ::SetTextColor(dc, FIELD_TEXT);
        ::SetBkColor(dc, FIELD);
        return reinterpret_cast<LRESULT>(theme_->field);
      }
      ::SetTextColor(dc, control == note_ ? MUTED : TEXT_COLOUR);
      ::SetBkColor(dc, BACKGROUND);
      return reinterpret_cast<LRESULT>(theme_->background);
    }
    case WM_DRAWITEM:
      draw_button(*reinterpret_cast<const DRAWITEMSTRUCT*>(lparam), *theme_);
      return TRUE;
    case WM_COMMAND: {
      const int id = LOWORD(wparam);
      const int code = HIWORD(wparam);
      // The frame of the address field is painted by this window, so a change of focus has to
      // repaint it. This comes before the test of retired_, since it calls no one outside.
      if (id == MANUAL_URL && (code == EN_SETFOCUS || code == EN_KILLFOCUS)) {
        ::InvalidateRect(window_, nullptr, FALSE);
        return 0;
      }
      if (retired_) return 0;
      // The callbacks may retire this dialog; nothing here is touched after them.
      if (id == MANUAL_OPEN && code == BN_CLICKED) {
        open_link();
      } else if (id == MANUAL_CONTINUE && code == BN_CLICKED) {
        on_continue_();
      } else if ((id == MANUAL_CANCEL && code == BN_CLICKED) || id == IDCANCEL) {
        // Escape arrives as IDCANCEL through the dialog keys.
        on_cancel_();
      }
      return 0;
    }
    case WM_CLOSE:
      // The owner destroys the dialog; the close button only asks it to.
      if (!retired_) on_cancel_();
      return 0;
    case WM_DPICHANGED: {
      // The controls must get the new theme's fonts before they are measured and painted again. Of
      // the suggested rectangle only the corner is used, because layout() works out the size from
      // the texts.
      theme_ = std::make_unique<Theme>(HIWORD(wparam));
      apply_theme();
      const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
      ::SetWindowPos(window_, nullptr, suggested->left, suggested->top, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      layout(true);
      return 0;
    }
    default:
      break;
  }
  return ::DefWindowProcW(window_, message, wparam, lparam);
}

}  // namespace gr::window::win32
