/*
 * Supplies the themed controls of the plain Win32 window: fonts and brushes for one DPI, text
 * measurement, DPI helpers, fields and hand-drawn buttons. make_button() creates an owner-drawn
 * system button, attaches a ButtonState to it as a window property and puts button_procedure() in
 * front of the system's procedure. draw_button() reads that state when the button has to be
 * painted. A field is an ordinary edit control placed inside a larger box by place_field(), and
 * paint_field() draws the box around it. Pixel distances are written unscaled and go through
 * theme.px().
 */
#include "window/win32/controls.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/windows/win_text.h"

namespace gr::window::win32 {

namespace {

// A function of user32 that older Windows versions lack, or null.
template <typename Function>
Function user32_function(const char* name) {
  // This takes no reference on the library, so there is nothing to release.
  const HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
  if (!user32) return nullptr;
  // Through the generic function type, which converts to any other without a warning.
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(::GetProcAddress(user32, name)));
}

// `family` picks the stand-in where the face is missing: a serif for Georgia, a fixed pitch for
// Consolas.
HFONT make_font(const wchar_t* face, int points, int weight, UINT dpi, BYTE family) {
  // The negative height asks for the character height without the internal leading. Ten points at
  // 96 DPI give 10 * 96 / 72 = 13 pixels after rounding, and 20 at 144 DPI.
  return ::CreateFontW(-::MulDiv(points, static_cast<int>(dpi), 72), 0, 0, 0, weight, FALSE, FALSE,
                       FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                       CLEARTYPE_QUALITY, family, face);
}

// What a button of ours remembers beside the system's own button.
struct ButtonState {
  // The system's procedure, which receives the messages that button_procedure() does not answer
  // itself.
  WNDPROC original = nullptr;
  // An owner-drawn button cannot have the check box style as well, so the system keeps no check
  // mark for it. These two flags take over that role.
  bool check_box = false;
  bool checked = false;
  // True from the first mouse move over the button until WM_MOUSELEAVE.
  bool hover = false;
};

constexpr const wchar_t* BUTTON_STATE = L"gr.button";

// Gives null for a window that make_button() did not create. draw_button() tests for that;
// button_procedure() relies on the property being there.
ButtonState* state_of(HWND button) {
  return static_cast<ButtonState*>(::GetPropW(button, BUTTON_STATE));
}

LRESULT CALLBACK button_procedure(HWND button, UINT message, WPARAM wparam, LPARAM lparam) {
  ButtonState* const state = state_of(button);
  // Copied out first, because WM_NCDESTROY deletes the state and the call at the end still needs
  // the procedure.
  const WNDPROC original = state->original;
  switch (message) {
    case WM_MOUSEMOVE:
      if (!state->hover) {
        state->hover = true;
        // The system reports the mouse leaving only on request, and one request covers one
        // departure. It is therefore made again on the first move after each entry.
        TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, button, 0};
        ::TrackMouseEvent(&track);
        ::InvalidateRect(button, nullptr, FALSE);
      }
      break;
    case WM_MOUSELEAVE:
      state->hover = false;
      ::InvalidateRect(button, nullptr, FALSE);
      break;
    case WM_LBUTTONDBLCLK:
      // A drawn button reports a double click apart; a quick second click is a click here.
      message = WM_LBUTTONDOWN;
      break;
    case BM_GETCHECK:
      if (state->check_box) return state->checked ? BST_CHECKED : BST_UNCHECKED;
      break;
    case BM_SETCHECK:
      if (state->check_box) {
        // Sets the mark and asks for a repaint, and no click is reported to the parent. The
        // message ends here because the system's button has no mark to set.
        state->checked = wparam == BST_CHECKED;
        ::InvalidateRect(button, nullptr, FALSE);
        return 0;
      }
      break;
    case WM_GETDLGCODE:
      // Enter reaches a focused push button instead of the dialog manager.
      if (!state->check_box && lparam) {
        // The message being examined; lparam is null when the dialog manager asks in general.
        // Check boxes are left out, so Enter on them keeps its usual dialog meaning. The flag is
        // added to the system's answer and does not replace it.
        const MSG* const key = reinterpret_cast<const MSG*>(lparam);
        if (key->message == WM_KEYDOWN && key->wParam == VK_RETURN)
          return ::CallWindowProcW(original, button, message, wparam, lparam) | DLGC_WANTMESSAGE;
      }
      break;
    case WM_KEYDOWN:
      // BM_CLICK takes the same path as a mouse click, so the parent gets its ordinary
      // notification.
      if (!state->check_box && wparam == VK_RETURN) {
        ::SendMessageW(button, BM_CLICK, 0, 0);
        return 0;
      }
      break;
    // The last message a window receives. The property and the procedure are put back before the
    // state is freed, so nothing can reach freed memory through them.
    case WM_NCDESTROY:
      ::RemovePropW(button, BUTTON_STATE);
      ::SetWindowLongPtrW(button, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original));
      delete state;
      break;
    default:
      break;
  }
  return ::CallWindowProcW(original, button, message, wparam, lparam);
}

// The stock DC brush takes its colour from the device context, so no brush has to be created or
// deleted for a fill.
void fill(HDC dc, const RECT& rect, COLORREF colour) {
  ::SetDCBrushColor(dc, colour);
  ::FillRect(dc, &rect, static_cast<HBRUSH>(::GetStockObject(DC_BRUSH)));
}

// A rectangle of `border` with `inside` within it, the border `width` pixels thick.
void framed(HDC dc, RECT rect, COLORREF border, COLORREF inside, int width) {
  fill(dc, rect, border);
  ::InflateRect(&rect, -width, -width);
  fill(dc, rect, inside);
}

std::wstring window_text(HWND window) {
  // One more character than the text leaves room for the terminator. "Play" gives a buffer of 5;
  // the system returns 4, and the resize below drops the terminator and any excess in the
  // estimate.
  std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(
      ::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

}  // namespace

// Point sizes become pixels here, once, so a window that moves to a screen with another DPI needs
// a new Theme.
Theme::Theme(UINT dpi) : dpi_(dpi) {
  text = make_font(L"Segoe UI", 10, FW_NORMAL, dpi, VARIABLE_PITCH | FF_SWISS);
  bold = make_font(L"Segoe UI", 10, FW_BOLD, dpi, VARIABLE_PITCH | FF_SWISS);
  title = make_font(L"Georgia", 26, FW_BOLD, dpi, VARIABLE_PITCH | FF_ROMAN);
  mono = make_font(L"Consolas", 9, FW_NORMAL, dpi, FIXED_PITCH | FF_MODERN);
  background = ::CreateSolidBrush(BACKGROUND);
  field = ::CreateSolidBrush(FIELD);
  details = ::CreateSolidBrush(DETAILS);
}

Theme::~Theme() {
  // A font or brush that could not be created is null and is skipped. Controls use these handles
  // without copying them, so the theme has to outlive the controls it dresses.
  for (HGDIOBJ object :
       {static_cast<HGDIOBJ>(text), static_cast<HGDIOBJ>(bold), static_cast<HGDIOBJ>(title),
        static_cast<HGDIOBJ>(mono), static_cast<HGDIOBJ>(background), static_cast<HGDIOBJ>(field),
        static_cast<HGDIOBJ>(details)})
    if (object) ::DeleteObject(object);
}

SIZE text_extent(HFONT font, const std::wstring& text) {
  SIZE size{0, 0};
  HDC dc = ::GetDC(nullptr);
  // The old font is selected back before the context is released, as the shared screen context
  // must not keep a font that the theme may delete.
  const HGDIOBJ old = ::SelectObject(dc, font);
  ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  ::SelectObject(dc, old);
  ::ReleaseDC(nullptr, dc);
  return size;
}

int wrapped_height(HFONT font, const std::wstring& text, int width) {
  // Empty text still takes one line, so a label does not collapse while it has nothing to say.
  if (text.empty()) return line_height(font);
  // The right edge sets the wrapping width. DT_CALCRECT draws nothing and moves the bottom edge
  // down to fit the wrapped text.
  RECT rect{0, 0, width, 0};
  HDC dc = ::GetDC(nullptr);
  const HGDIOBJ old = ::SelectObject(dc, font);
  ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rect,
              DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EDITCONTROL);
  ::SelectObject(dc, old);
  ::ReleaseDC(nullptr, dc);
  return rect.bottom - rect.top;
}

int line_height(HFONT font) {
  TEXTMETRICW metrics{};
  HDC dc = ::GetDC(nullptr);
  const HGDIOBJ old = ::SelectObject(dc, font);
  ::GetTextMetricsW(dc, &metrics);
  ::SelectObject(dc, old);
  ::ReleaseDC(nullptr, dc);
  // Ascent plus descent, without the extra leading a font may suggest between lines.
  return metrics.tmHeight;
}

// Has to run before the first window is created, since the process's DPI awareness is settled by
// then. It tries per-monitor awareness first and falls back to one DPI for the whole system.
void become_dpi_aware() {
  using SetContext = BOOL(WINAPI*)(HANDLE);
  // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2 (Windows 10 1703 and later).
  if (const auto set = user32_function<SetContext>("SetProcessDpiAwarenessContext")) {
    if (set(reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-4)))) return;
    // Refused when the manifest has set it already, which is as good.
    if (::GetLastError() == ERROR_ACCESS_DENIED) return;
  }
  ::SetProcessDPIAware();
}

UINT dpi_of(HWND window) {
  using GetDpi = UINT(WINAPI*)(HWND);
  // Looked up on the first call and kept, also when the function is missing and the result is
  // null.
  static const auto get = user32_function<GetDpi>("GetDpiForWindow");
  if (get && window)
    if (const UINT dpi = get(window)) return dpi;
  // Reached without a window, without the function or when it returns 0. The screen's DPI serves
  // then, and 96, the unscaled value, if even that cannot be read.
  HDC dc = ::GetDC(nullptr);
  const int dpi = dc ? ::GetDeviceCaps(dc, LOGPIXELSY) : 96;
  if (dc) ::ReleaseDC(nullptr, dc);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

RECT frame_of(DWORD style, DWORD ex_style, UINT dpi) {
  using Adjust = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
  static const auto adjust = user32_function<Adjust>("AdjustWindowRectExForDpi");
  // Starting from an empty client area leaves the frame itself. Left and top come out zero or
  // negative, so a frame of 8 pixels at each side gives -8 and 8, and right - left is the width to
  // add.
  RECT rect{0, 0, 0, 0};
  if (!adjust || !adjust(&rect, style, FALSE, ex_style, dpi))
    ::AdjustWindowRectEx(&rect, style, FALSE, ex_style);
  return rect;
}

// Takes parent coordinates. A control that is already in place is left alone, so repeating a
// layout causes no flicker; one that moves is redrawn in full.
void move_to(HWND control, int x, int y, int width, int height) {
  RECT now;
  ::GetWindowRect(control, &now);
  ::MapWindowPoints(nullptr, ::GetParent(control), reinterpret_cast<POINT*>(&now), 2);
  if (now.left == x && now.top == y && now.right - now.left == width &&
      now.bottom - now.top == height)
    return;
  ::SetWindowPos(control, nullptr, x, y, width, height,
                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOCOPYBITS);
  ::InvalidateRect(control, nullptr, TRUE);
}

int field_height(const Theme& theme) {
  // At 96 DPI a line of 17 pixels gives 17 + 14 = 31. The 7 above and below match the inset in
  // place_field(), which leaves the edit control about one line of text.
  return line_height(theme.text) + theme.px(2 * 7);
}

void place_field(HWND edit, const RECT& box, const Theme& theme) {
  // With an inset of 7, a box of 300 by 31 holds an edit control of 286 by 17.
  const int inset = theme.px(7);
  move_to(edit, box.left + inset, box.top + inset, box.right - box.left - 2 * inset,
          box.bottom - box.top - 2 * inset);
}

void paint_field(HDC dc, HWND edit, const Theme& theme, COLORREF inside) {
  if (!::IsWindowVisible(edit)) return;
  RECT box;
  ::GetWindowRect(edit, &box);
  ::MapWindowPoints(nullptr, ::GetParent(edit), reinterpret_cast<POINT*>(&box), 2);
  // Undoes the inset of place_field() to find the box again, so the two values must stay equal.
  // The frame lies outside the edit control, and `dc` must therefore belong to its parent.
  const int inset = theme.px(7);
  ::InflateRect(&box, inset, inset);
  // Without the focus the border has the colour of the inside and cannot be seen. The line is at
  // least one pixel thick, even if scaling rounds it to 0.
  framed(dc, box, ::GetFocus() == edit ? ACCENT : inside, inside, std::max(1, theme.px(1)));
}

HWND make_control(HWND parent, const wchar_t* window_class, int id, DWORD style,
                  const std::wstring& text) {
  // The control starts with no size and, unless `style` says otherwise, hidden; move_to() gives it
  // its place. For a child window the menu argument carries the control's id.
  HWND control = ::CreateWindowExW(0, window_class, text.c_str(), WS_CHILD | style, 0, 0, 0, 0,
                                   parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                   ::GetModuleHandleW(nullptr), nullptr);
  return control;
}

HWND make_button(HWND parent, int id, const wchar_t* text, bool check_box) {
  HWND button = make_control(parent, L"BUTTON", id, WS_TABSTOP | BS_OWNERDRAW, text);
  if (!button) return nullptr;
  auto* state = new ButtonState;
  // The property must be attached before the procedure is replaced, because button_procedure()
  // reads it on its first message. From here on the window owns the state and frees it in
  // WM_NCDESTROY.
  state->check_box = check_box;
  ::SetPropW(button, BUTTON_STATE, state);
  state->original = reinterpret_cast<WNDPROC>(
      ::SetWindowLongPtrW(button, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&button_procedure)));
  return button;
}

bool is_checked(HWND check_box) {
  return ::SendMessageW(check_box, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

// The mark changes through this message alone. button_procedure() does not flip it on a click, so
// whoever handles the click has to call this.
void set_checked(HWND check_box, bool checked) {
  ::SendMessageW(check_box, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

void draw_button(const DRAWITEMSTRUCT& item, const Theme& theme) {
  const ButtonState* const state = state_of(item.hwndItem);
  if (!state) return;
  const bool disabled = (item.itemState & ODS_DISABLED) != 0;
  // A disabled button shows no focus, even if the system reports one.
  const bool focus = (item.itemState & ODS_FOCUS) != 0 && !disabled;
  const bool pressed = (item.itemState & ODS_SELECTED) != 0;
  HDC dc = item.hDC;
  const RECT rect = item.rcItem;
  const std::wstring text = window_text(item.hwndItem);
  const int line = std::max(1, theme.px(1));
  const HGDIOBJ old_font = ::SelectObject(dc, theme.text);
  ::SetBkMode(dc, TRANSPARENT);
  if (!state->check_box) {
    const COLORREF inside = disabled                    ? BUTTON_DISABLED
                            : (state->hover || pressed) ? BUTTON_HOVER
                                                        : BUTTON;
    // The focus shows as a gold frame, as the fields' does.
    const COLORREF border = focus ? ACCENT : disabled ? BUTTON : inside;
    framed(dc, rect, border, inside, line);
    ::SetTextColor(dc, disabled ? MUTED : TEXT_COLOUR);
    RECT inner = rect;
    ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &inner,
                DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  } else {
    fill(dc, rect, BACKGROUND);
    const int box = theme.px(13);
    // Centres the square: in a row of 21 pixels a box of 13 starts (21 - 13) / 2 = 4 pixels down.
    const int top = rect.top + (rect.bottom - rect.top - box) / 2;
    const RECT indicator{rect.left, top, rect.left + box, top + box};
    const COLORREF border = focus || state->checked ? ACCENT : MUTED;
    // A checked box is filled with the accent colour; no tick is drawn.
    framed(dc, indicator, border, state->checked ? ACCENT : FIELD, line);
    ::SetTextColor(dc, disabled ? MUTED : focus ? ACCENT : TEXT_COLOUR);
    RECT label{indicator.right + theme.px(8), rect.top, rect.right, rect.bottom};
    ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &label,
                DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  }
  ::SelectObject(dc, old_font);
}

SIZE button_size(const Theme& theme, const std::wstring& text) {
  // At 96 DPI, text of 40 by 17 pixels gives a button of 40 + 30 = 70 by 17 + 16 = 33.
  const SIZE extent = text_extent(theme.text, text);
  // 14 pixels left and right, 7 above and below, and the one-pixel frame.
  return {extent.cx + theme.px(2 * 14 + 2), line_height(theme.text) + theme.px(2 * 7 + 2)};
}

SIZE check_box_size(const Theme& theme, const std::wstring& text) {
  const SIZE extent = text_extent(theme.text, text);
  // The 13 and the 8 are the square and the gap that draw_button() uses, and must change with
  // them. Two pixels are left over after the text.
  return {theme.px(13 + 8) + extent.cx + theme.px(2), line_height(theme.text) + theme.px(4)};
}

HICON load_icon(const std::filesystem::path& fallback, int size) {
  // The program's own icon resource comes first and the file is read only when there is none.
  // Either way the icon is not shared, so the caller owns it.
  if (auto* icon = static_cast<HICON>(::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1),
                                                   IMAGE_ICON, size, size, LR_DEFAULTCOLOR)))
    return icon;
  // The system reads PNG images as icon data.
  std::ifstream file(fallback, std::ios::binary);
  std::vector<BYTE> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // A missing, unreadable or empty file ends up here, and the caller gets null.
  if (bytes.empty()) return nullptr;
  return ::CreateIconFromResourceEx(bytes.data(), static_cast<DWORD>(bytes.size()), TRUE,
                                    0x00030000, size, size, LR_DEFAULTCOLOR);
}

std::string text_of(HWND window) {
  const std::wstring text = window_text(window);
  return platform::narrow(text.data(), text.size());
}

void set_text(HWND window, const std::string& text) {
  ::SetWindowTextW(window, platform::widen(text).c_str());
}

}  // namespace gr::window::win32
