// The setup window with the system's own controls: its look, fields, panels and pickers.
// Everything that happens after it is built belongs to the run control, which this window
// shows and forwards its buttons to.
#pragma once

#include <windows.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/run/run_control.h"
#include "window/win32/controls.h"
#include "window/win32/manual_dialog.h"
#include "window/window.h"

namespace gr::window::win32 {

// Control ids, for tests that drive the window by message. The fields, Browse buttons and
// labels are in the order disc, dsr, target, cache.
enum SetupControl : int {
  FIELD_FIRST = 101,   // 101 to 104
  BROWSE_FIRST = 111,  // 111 to 114
  LABEL_FIRST = 121,   // 121 to 124
  ADVANCED_BOX = 131,
  DETAILS_BOX = 132,
  LONG_PATHS_BUTTON = 133,
  PLAY_BUTTON = 141,
  OPEN_LOG_BUTTON = 142,
  CANCEL_BUTTON = 143,
  INSTALL_BUTTON = 144,
  PHASE_LABEL = 151,
  CLOCK_LABEL = 152,
  STATUS_LABEL = 153,
  PROGRESS_BAR = 154,
  DETAILS_PANE = 155,
  TITLE_LABEL = 161,
  SUBTITLE_LABEL = 162,
  INSTRUCTION_LABEL = 163,
  HINT_LABEL = 164,
  REQUIREMENTS_LABEL = 165,
};

// The window class of the setup window.
inline constexpr const wchar_t* SETUP_WINDOW_CLASS = L"GloamreachSetupWindow";

class SetupWindow : public run::Window {
 public:
  // `dialogs` answers message boxes and pickers; none means the system's own. The window is
  // built hidden; `open` shows it.
  SetupWindow(run::Settings settings, const std::string& steam_folder,
              const std::filesystem::path& icon_file, run::Dialogs* dialogs = nullptr);
  ~SetupWindow() override;
  SetupWindow(const SetupWindow&) = delete;
  SetupWindow& operator=(const SetupWindow&) = delete;

  // Shows the window in the size of its check boxes, inside the screen, with the focus on the
  // first field.
  void open();
  // Routes a message of the thread's loop through the keyboard handling of the window and its
  // prompt (Tab, Space, Enter, Escape); true when it was handled and must not be dispatched.
  bool dialog_message(MSG& message);

  run::RunControl& control() { return *control_; }

  // run::Window
  run::Fields fields() const override;
  void show_manual(const ManualRequest& request) override;
  void dismiss_manual() override;
  void show_view(const run::View& view) override;
  void point_to(std::string_view key) override;
  void destroy() override;

  HWND handle() const { return window_; }
  HWND field(std::string_view key) const;
  HWND browse_button(std::string_view key) const;
  HWND label(std::string_view key) const;
  HWND advanced_box() const { return advanced_; }
  HWND details_box() const { return details_box_; }
  HWND details() const { return details_; }
  HWND phase_label() const { return phase_; }
  HWND clock_label() const { return clock_; }
  HWND status_label() const { return status_; }
  HWND progress_bar() const { return progress_; }
  HWND play_button() const { return play_; }
  HWND open_log_button() const { return open_log_; }
  HWND install_button() const { return install_; }
  HWND cancel_button() const { return cancel_; }
  HWND long_path_button() const { return long_paths_; }
  // Whether the progress bar's block moves.
  bool progress_moving() const { return moving_; }
  ManualDialog* manual_dialog() const { return manual_.get(); }
  bool destroyed() const { return destroyed_; }

 private:
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle_message(UINT message, WPARAM wparam, LPARAM lparam);
  static LRESULT CALLBACK page_procedure(HWND page, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT page_message(UINT message, WPARAM wparam, LPARAM lparam);
  // Places the part above the action row in a page `width` wide and `height` high, scrolled by
  // `offset`; returns the height that it needs.
  int place_page(int width, int height, int offset);
  void scroll_to(int offset);
  void scroll_into_view(HWND control);
  void build();
  void add_folder(int index, const wchar_t* label, const std::string& text);
  void apply_theme();
  void layout();
  void apply_size();
  void command(int id, int code);
  void toggle_advanced();
  void toggle_details();
  void poll();
  void refresh();
  void apply(const run::View& view);
  void paint(HDC dc);
  void paint_progress(const DRAWITEMSTRUCT& item);
  template <typename Action>
  void act(Action action);

  std::unique_ptr<run::Dialogs> own_dialogs_;
  run::Dialogs* dialogs_ = nullptr;
  std::unique_ptr<run::RunControl> control_;
  run::Fields initial_;
  std::filesystem::path icon_file_;
  bool windows_ = false;
  bool destroyed_ = false;
  bool locked_ = false;  // the manual prompt holds the input
  bool moving_ = false;
  int block_ = 0;  // the moving block's position, in steps
  std::size_t details_shown_ = 0;
  run::View shown_;
  int scroll_ = 0;  // how far the page is scrolled, in pixels
  int page_height_ = 0;
  run::Size minimum_{760, 590};  // 96-DPI pixels, for WM_GETMINMAXINFO
  std::unique_ptr<Theme> theme_;
  HICON header_icon_ = nullptr;
  HICON icons_[2] = {};   // big and small
  HWND focus_ = nullptr;  // the control that gets the focus back when the window is activated

  HWND window_ = nullptr;
  // Everything above the action row. On a screen too small for it, even with the details pane
  // at its smallest, it scrolls while the action row stays in sight.
  HWND page_ = nullptr;
  HWND fields_[4] = {};
  HWND browse_[4] = {};
  HWND labels_[4] = {};
  HWND title_ = nullptr;
  HWND subtitle_ = nullptr;
  HWND instruction_ = nullptr;
  HWND advanced_ = nullptr;
  HWND hint_ = nullptr;
  HWND long_paths_ = nullptr;
  HWND requirements_ = nullptr;
  HWND phase_ = nullptr;
  HWND clock_ = nullptr;
  HWND progress_ = nullptr;
  HWND status_ = nullptr;
  HWND details_box_ = nullptr;
  HWND details_ = nullptr;
  HWND play_ = nullptr;
  HWND open_log_ = nullptr;
  HWND cancel_ = nullptr;
  HWND install_ = nullptr;
  RECT icon_place_{};
  std::unique_ptr<ManualDialog> manual_;
  std::vector<std::unique_ptr<ManualDialog>> retired_;  // hidden, destroyed at the next message
};

// Runs the thread's message loop for `window` until the window has been destroyed.
void run_loop(SetupWindow& window);

}  // namespace gr::window::win32
