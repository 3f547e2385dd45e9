// The dialog in which the user installs an application by hand and then continues.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "core/manual_request.h"
#include "core/run/run_control.h"
#include "window/win32/controls.h"

namespace gr::window::win32 {

// Control ids of the dialog, for tests that drive it by message.
enum ManualControl : int {
  MANUAL_MESSAGE = 201,
  MANUAL_URL = 202,
  MANUAL_OPEN = 203,
  MANUAL_CANCEL = 204,
  MANUAL_CONTINUE = 205,
  MANUAL_NOTE = 206,
};

class ManualDialog {
 public:
  // Shown at once above `owner`, whose controls the owner locks meanwhile; it never closes
  // itself. Closing it through its close button or Escape runs `on_cancel`, as its note says.
  // `open_url` opens the address in the browser and says whether that worked; when it did not,
  // `dialogs` tells the user to copy it.
  ManualDialog(HWND owner, const ManualRequest& info, std::function<void()> on_continue,
               std::function<void()> on_cancel, std::function<bool(const std::string&)> open_url,
               run::Dialogs& dialogs);
  ~ManualDialog();
  ManualDialog(const ManualDialog&) = delete;
  ManualDialog& operator=(const ManualDialog&) = delete;

  HWND handle() const { return window_; }
  HWND url_field() const { return url_; }
  HWND open_button() const { return open_; }
  HWND continue_button() const { return continue_; }
  HWND cancel_button() const { return cancel_; }
  // Hides the dialog for good: its buttons do nothing from now on.
  void retire();

 private:
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
  void apply_theme();
  void layout(bool resize);
  void open_link();

  ManualRequest info_;
  std::function<void()> on_continue_;
  std::function<void()> on_cancel_;
  std::function<bool(const std::string&)> open_url_;
  run::Dialogs& dialogs_;
  std::unique_ptr<Theme> theme_;
  bool retired_ = false;
  HWND window_ = nullptr;
  HWND message_ = nullptr;
  HWND url_ = nullptr;
  HWND open_ = nullptr;
  HWND cancel_ = nullptr;
  HWND continue_ = nullptr;
  HWND note_ = nullptr;
  HICON icons_[2] = {};
};

// The window class of the dialog; registered once.
inline constexpr const wchar_t* MANUAL_DIALOG_CLASS = L"GloamreachManualDialog";

}  // namespace gr::window::win32
