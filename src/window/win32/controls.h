// The window's theme and the pieces that the setup window and the manual dialog share: colours,
// fonts for one DPI, buttons and check boxes that we draw ourselves, DPI helpers and the icon.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

namespace gr::window::win32 {

inline constexpr COLORREF BACKGROUND = RGB(0x19, 0x19, 0x19);
inline constexpr COLORREF TEXT_COLOUR = RGB(0xec, 0xe6, 0xd7);
inline constexpr COLORREF FIELD = RGB(0x29, 0x29, 0x29);
inline constexpr COLORREF FIELD_TEXT = RGB(0xff, 0xff, 0xff);
inline constexpr COLORREF BUTTON = RGB(0x37, 0x33, 0x2b);
inline constexpr COLORREF BUTTON_HOVER = RGB(0x51, 0x47, 0x33);
inline constexpr COLORREF BUTTON_DISABLED = RGB(0x25, 0x25, 0x25);
inline constexpr COLORREF ACCENT = RGB(0xd4, 0xbc, 0x82);
inline constexpr COLORREF MUTED = RGB(0xb7, 0xb0, 0xa2);
inline constexpr COLORREF DETAILS = RGB(0x10, 0x10, 0x10);
inline constexpr COLORREF DETAILS_TEXT = RGB(0xc6, 0xc2, 0xb8);

// Fonts and brushes for one DPI; made again when the window moves to a screen of another DPI.
class Theme {
 public:
  explicit Theme(UINT dpi);
  ~Theme();
  Theme(const Theme&) = delete;
  Theme& operator=(const Theme&) = delete;

  UINT dpi() const { return dpi_; }
  // A length in 96-DPI pixels in this DPI's pixels.
  int px(int logical) const { return ::MulDiv(logical, static_cast<int>(dpi_), 96); }

  HFONT text = nullptr;   // Segoe UI 10
  HFONT bold = nullptr;   // Segoe UI 10 bold: the phase
  HFONT title = nullptr;  // Georgia 26 bold
  HFONT mono = nullptr;   // Consolas 9: the details pane
  HBRUSH background = nullptr;
  HBRUSH field = nullptr;
  HBRUSH details = nullptr;

 private:
  UINT dpi_;
};

// The size of `text` in `font` on one line.
SIZE text_extent(HFONT font, const std::wstring& text);
// The height of `text` in `font` wrapped at word boundaries within `width`.
int wrapped_height(HFONT font, const std::wstring& text, int width);
// The height of one line of `font`.
int line_height(HFONT font);

// The process sees every monitor's own DPI (a manifest says so too; this covers a program
// started without it).
void become_dpi_aware();
// The DPI of the monitor that `window` is on (96 where the system cannot say).
UINT dpi_of(HWND window);
// The frame that a window of `style` adds around its client area at `dpi`.
RECT frame_of(DWORD style, DWORD ex_style, UINT dpi);

// Buttons drawn by the window (BS_OWNERDRAW): they remember whether the pointer is on them, a
// check box remembers its state (BM_GETCHECK and BM_SETCHECK answer as a real one's), and Enter
// presses a focused push button as Space does.
HWND make_button(HWND parent, int id, const wchar_t* text, bool check_box);
bool is_checked(HWND check_box);
void set_checked(HWND check_box, bool checked);
// Draws one of them for WM_DRAWITEM.
void draw_button(const DRAWITEMSTRUCT& item, const Theme& theme);
// The size of a push button with `text` at the theme's DPI.
SIZE button_size(const Theme& theme, const std::wstring& text);
// The size of a check box with `text`.
SIZE check_box_size(const Theme& theme, const std::wstring& text);

// A text field in the theme's look: the edit control sits inside a box that its parent paints,
// with 6 pixels of padding and a one-pixel frame that turns gold while the field has the focus.
int field_height(const Theme& theme);
void place_field(HWND edit, const RECT& box, const Theme& theme);
void paint_field(HDC dc, HWND edit, const Theme& theme, COLORREF inside);

// Moves a child control to `x`, `y` with `width` by `height` in its parent, where it is not
// there already, and has it painted afresh there (no bits copied from its old place).
void move_to(HWND control, int x, int y, int width, int height);

// A child control of `parent` with an id, the theme's text font and the given style.
HWND make_control(HWND parent, const wchar_t* window_class, int id, DWORD style,
                  const std::wstring& text = {});

// The program's icon at `size` pixels: resource 1 of the executable, else the PNG file
// `fallback`. Null when neither exists. The caller destroys it.
HICON load_icon(const std::filesystem::path& fallback, int size);

// A window's text as UTF-8, and UTF-8 text as a window's.
std::string text_of(HWND window);
void set_text(HWND window, const std::string& text);

}  // namespace gr::window::win32
