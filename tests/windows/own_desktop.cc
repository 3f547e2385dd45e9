#include "windows/own_desktop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "base/text.h"
#include "platform/command_line.h"
#include "platform/windows/win_text.h"

namespace gr::test {

std::wstring& own_desktop() {
  static std::wstring name;
  return name;
}

HWND shown_window(const Started& program, const wchar_t* window_class) {
  // A window is built hidden, its controls first, and found once it is shown.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  for (;;) {
    for (HWND found = nullptr;
         (found = ::FindWindowExW(nullptr, found, window_class, nullptr)) != nullptr;) {
      DWORD owner = 0;
      ::GetWindowThreadProcessId(found, &owner);
      if (owner == program.id() && ::IsWindowVisible(found)) return found;
    }
    if (!program.running() || std::chrono::steady_clock::now() > deadline) return nullptr;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

HWND descendant(HWND window, int id) {
  std::pair<int, HWND> search{id, nullptr};
  ::EnumChildWindows(
      window,
      [](HWND child, LPARAM data) -> BOOL {
        auto* wanted = reinterpret_cast<std::pair<int, HWND>*>(data);
        if (::GetDlgCtrlID(child) != wanted->first) return TRUE;
        wanted->second = child;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.second;
}

std::string window_text(HWND window) {
  if (!window) return "(no window)";
  // Asked by message: for another process's window, GetWindowText gives only the name the
  // window was made with, not what an edit control holds now.
  const auto ask = [&](UINT message, WPARAM size, LPARAM buffer) {
    DWORD_PTR answer = 0;
    ::SendMessageTimeoutW(window, message, size, buffer, SMTO_ABORTIFHUNG, 5'000, &answer);
    return static_cast<std::size_t>(answer);
  };
  std::wstring text(ask(WM_GETTEXTLENGTH, 0, 0) + 1, L'\0');
  text.resize(ask(WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data())));
  return platform::narrow(text.data(), text.size());
}

void press(HWND window, int id) {
  const HWND button = descendant(window, id);
  if (!button) throw std::runtime_error("no button " + std::to_string(id));
  ::SendMessageW(::GetParent(button), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(button));
}

}  // namespace gr::test

// The windows of these tests live on a desktop of their own, named for this process, whose
// first window brings up Wine's desktop process on the private X display. The program starts
// itself again on that desktop and returns the copy's exit code: a process takes its display
// driver from the desktop it first touches, and the system DLLs that a window links (uxtheme
// among them) touch it before main() runs.
int main(int argc, char** argv) {
  constexpr const wchar_t* ON_DESKTOP = L"GR_WINDOW_TEST_DESKTOP";
  std::wstring& name = gr::test::own_desktop();
  name.resize(256);
  name.resize(::GetEnvironmentVariableW(ON_DESKTOP, name.data(), 256));
  if (!name.empty()) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
  }

  name = L"gr-window-tests-" + std::to_wstring(::GetCurrentProcessId());
  // Wine shows a named desktop as a screen of the size its settings give (the default is
  // smaller than the window's tallest size): as large as the private X display.
  constexpr const wchar_t* SIZES = L"Software\\Wine\\Explorer\\Desktops";
  const std::wstring size = L"1280x1024";
  ::RegSetKeyValueW(HKEY_CURRENT_USER, SIZES, name.c_str(), REG_SZ, size.c_str(),
                    static_cast<DWORD>((size.size() + 1) * sizeof(wchar_t)));
  HDESK desktop = ::CreateDesktopW(name.c_str(), nullptr, nullptr, 0, GENERIC_ALL, nullptr);
  if (!desktop) {
    std::fprintf(stderr, "cannot make a desktop for the window tests: error %lu\n",
                 ::GetLastError());
    return 1;
  }
  ::SetEnvironmentVariableW(ON_DESKTOP, name.c_str());
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.lpDesktop = name.data();
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION copy{};
  DWORD code = 1;
  if (::CreateProcessW(nullptr, ::GetCommandLineW(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                       &startup, &copy)) {
    ::WaitForSingleObject(copy.hProcess, INFINITE);
    ::GetExitCodeProcess(copy.hProcess, &code);
    ::CloseHandle(copy.hThread);
    ::CloseHandle(copy.hProcess);
  } else {
    std::fprintf(stderr, "cannot start the window tests on their desktop: error %lu\n",
                 ::GetLastError());
  }
  ::CloseDesktop(desktop);
  ::RegDeleteKeyValueW(HKEY_CURRENT_USER, SIZES, name.c_str());
  return static_cast<int>(code);
}
