// Message boxes and pickers of the system: the dialogs the run control asks for in the real
// window on Windows.
#pragma once

#include <windows.h>

#include <functional>

#include "core/run/run_control.h"

namespace gr::window::win32 {

class Dialogs : public run::Dialogs {
 public:
  // `owner` names the window that owns each box and picker at the moment it opens (the manual
  // prompt while it is open, else the setup window).
  explicit Dialogs(std::function<HWND()> owner) : owner_(std::move(owner)) {}
  void error(const std::string& title, const std::string& text) override;
  void information(const std::string& title, const std::string& text) override;
  bool question(const std::string& title, const std::string& text) override;
  std::optional<std::string> pick_file(const std::string& title,
                                       const std::vector<Filter>& filters) override;
  std::optional<std::string> pick_folder() override;

 private:
  std::function<HWND()> owner_;
};

// The window property by which a control asks message boxes of its window to leave it in sight
// (the address that the player must copy).
inline constexpr const wchar_t* KEEP_VISIBLE = L"gr.keep-visible";

// A picker's filter patterns as the system's dialog takes them: "*.iso *.gcm" is "*.iso;*.gcm".
std::string system_patterns(const std::string& patterns);

}  // namespace gr::window::win32
