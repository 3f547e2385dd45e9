/*
 * Shows the system's message boxes and open dialogs on behalf of the run control, each owned by
 * the window that owner_ names at that moment. A message box goes through box(), which picks a
 * field to leave in sight, stores it in the thread's placing variables and lets a hook move the
 * box while MessageBoxW is still running. A file or folder choice goes through pick(), which opens
 * COM for the duration of the call and gives back a path, or nothing after a cancel or a failure.
 * A failed picker reports itself through the same box().
 */
#include "window/win32/dialogs.h"

// after windows.h
#include <shobjidl.h>

#include <cwchar>
#include <system_error>

#include "platform/windows/win_text.h"

namespace gr::window::win32 {

namespace {

using platform::narrow;
using platform::widen;

// COM for the pickers on this thread, for as long as one is open.
class ComScope {
 public:
  ComScope()
      : result_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ~ComScope() {
    // S_FALSE, which says that the thread had COM already, counts as success and needs its own
    // CoUninitialize. A failed call must not be balanced, or it would undo an initialisation made
    // by someone else.
    if (SUCCEEDED(result_)) ::CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

 private:
  HRESULT result_;
};

// Releases a COM object on every path.
template <typename Interface>
struct Held {
  Interface* object = nullptr;
  ~Held() {
    if (object) object->Release();
  }
};

BOOL CALLBACK find_marked(HWND child, LPARAM found) {
  // TRUE goes on to the next window and FALSE ends the enumeration, so the first visible marked
  // control wins. EnumChildWindows also visits the children of children.
  if (!::GetPropW(child, KEEP_VISIBLE) || !::IsWindowVisible(child)) return TRUE;
  *reinterpret_cast<HWND*>(found) = child;
  return FALSE;
}

// The field that a box over `owner` leaves in sight: one that the owner marks, else the text
// field that has the focus (the empty one of "Missing Selection").
HWND field_to_keep(HWND owner) {
  HWND marked = nullptr;
  ::EnumChildWindows(owner, &find_marked, reinterpret_cast<LPARAM>(&marked));
  if (marked) return marked;
  const HWND focus = ::GetFocus();
  // Eight characters hold "Edit" with its terminator. A longer class name is cut to seven
  // characters and then fails the comparison, as it should.
  wchar_t name[8] = {};
  if (focus && ::IsChild(owner, focus) && ::IsWindowVisible(focus) &&
      ::GetClassNameW(focus, name, 8) && ::lstrcmpiW(name, L"Edit") == 0 &&
      !(::GetWindowLongW(focus, GWL_STYLE) & ES_MULTILINE))
    return focus;
  return nullptr;
}

// A Windows RECT holds edges, a run::Rect a corner and a size: 10, 20, 110, 70 becomes 10, 20,
// 100, 50.
run::Rect rect_of(const RECT& r) {
  return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

// The box that opens next on this thread, and the field it must leave in sight.
thread_local HWND placing_owner = nullptr;
thread_local HWND placing_field = nullptr;

// Moves the message box as it is activated, once it has its size.
LRESULT CALLBACK place_box_hook(int code, WPARAM wparam, LPARAM lparam) {
  // The hook sees each window that this thread activates, so the class name below picks out the
  // dialog class that message boxes use.
  if (code == HCBT_ACTIVATE && placing_field) {
    const HWND box = reinterpret_cast<HWND>(wparam);
    wchar_t name[8] = {};
    if (::GetClassNameW(box, name, 8) && ::lstrcmpW(name, L"#32770") == 0) {
      RECT shown;
      RECT owner;
      RECT field;
      ::GetWindowRect(box, &shown);
      ::GetWindowRect(placing_owner, &owner);
      ::GetWindowRect(placing_field, &field);
      MONITORINFO monitor{sizeof monitor, {}, {}, 0};
      ::GetMonitorInfoW(::MonitorFromWindow(placing_owner, MONITOR_DEFAULTTONEAREST), &monitor);
      const run::Point corner =
          run::place_box({shown.right - shown.left, shown.bottom - shown.top}, rect_of(owner),
                         rect_of(field), rect_of(monitor.rcWork));
      ::SetWindowPos(box, nullptr, corner.x, corner.y, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      // Placed once per box: a later activation, such as a return from another program, must leave
      // the box where the user has dragged it.
      placing_field = nullptr;
    }
  }
  return ::CallNextHookEx(nullptr, code, wparam, lparam);
}

// Returns the button's id, or 0 when the system could not show the box. With no field to protect,
// no hook is set and the system places the box.
int box(HWND owner, const std::string& title, const std::string& text, UINT kind) {
  const HWND field = owner ? field_to_keep(owner) : nullptr;
  HHOOK hook = nullptr;
  if (field) {
    placing_owner = owner;
    placing_field = field;
    // Set for this thread alone and just before the box opens, because MessageBoxW returns only
    // after the box has closed. If the hook cannot be set, the box still appears, in its usual
    // place.
    hook = ::SetWindowsHookExW(WH_CBT, &place_box_hook, nullptr, ::GetCurrentThreadId());
  }
  const int answer =
      ::MessageBoxW(owner, widen(text).c_str(), widen(title).c_str(), kind | MB_SETFOREGROUND);
  if (hook) ::UnhookWindowsHookEx(hook);
  placing_owner = nullptr;
  placing_field = nullptr;
  return answer;
}

void picker_failed(HWND owner, HRESULT result) {
  box(owner, "Browse",
      "The system's file picker could not be opened. Type the path into the field instead.\n" +
          std::system_category().message(static_cast<int>(result)),
      MB_OK | MB_ICONERROR);
}

// The system's open dialog: a file with `types`, or a folder. No folder is preset, so the
// dialog starts where the system chooses.
std::optional<std::string> pick(HWND owner, const std::wstring* title,
                                const std::vector<COMDLG_FILTERSPEC>& types, bool folder) {
  // Declared before the COM objects, so that it is destroyed after them: every interface must be
  // released before CoUninitialize.
  ComScope com;
  Held<IFileOpenDialog> dialog;
  HRESULT result =
      ::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                         reinterpret_cast<void**>(&dialog.object));
  if (FAILED(result)) {
    picker_failed(owner, result);
    return std::nullopt;
  }
  FILEOPENDIALOGOPTIONS options = 0;
  dialog.object->GetOptions(&options);
  // File system items only, so that the result has a path to ask for below. FOS_NOCHANGEDIR keeps
  // the process's current folder as it was while the user browses.
  options |= FOS_FORCEFILESYSTEM | FOS_NOCHANGEDIR | FOS_PATHMUSTEXIST;
  options |= folder ? FOS_PICKFOLDERS : FOS_FILEMUSTEXIST;
  dialog.object->SetOptions(options);
  if (title) dialog.object->SetTitle(title->c_str());
  if (!types.empty()) {
    dialog.object->SetFileTypes(static_cast<UINT>(types.size()), types.data());
    // The index of file types counts from 1, so this selects the first filter.
    dialog.object->SetFileTypeIndex(1);
  }
  result = dialog.object->Show(owner);
  // A cancel arrives as a failure code, so it is sorted out before the error check and brings up
  // no message.
  if (result == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return std::nullopt;
  Held<IShellItem> item;
  // Each step runs only if the one before succeeded, so result keeps the first failure and one
  // check below covers them all.
  if (SUCCEEDED(result)) result = dialog.object->GetResult(&item.object);
  PWSTR path = nullptr;
  if (SUCCEEDED(result)) result = item.object->GetDisplayName(SIGDN_FILESYSPATH, &path);
  if (FAILED(result)) {
    picker_failed(owner, result);
    return std::nullopt;
  }
  // The shell allocated the path; its text is copied before the memory goes back through
  // CoTaskMemFree.
  std::string chosen = narrow(path, std::wcslen(path));
  ::CoTaskMemFree(path);
  return chosen;
}

}  // namespace

// Replaces each space one for one, so a single space must separate the patterns: two in a row
// would give an empty pattern between two semicolons.
std::string system_patterns(const std::string& patterns) {
  std::string result = patterns;
  for (char& c : result)
    if (c == ' ') c = ';';
  return result;
}

void Dialogs::error(const std::string& title, const std::string& text) {
  box(owner_(), title, text, MB_OK | MB_ICONERROR);
}

void Dialogs::information(const std::string& title, const std::string& text) {
  box(owner_(), title, text, MB_OK | MB_ICONINFORMATION);
}

bool Dialogs::question(const std::string& title, const std::string& text) {
  // Anything but Yes counts as no, including a box that could not be shown.
  return box(owner_(), title, text, MB_YESNO | MB_ICONQUESTION) == IDYES;
}

std::optional<std::string> Dialogs::pick_file(const std::string& title,
                                              const std::vector<Filter>& filters) {
  // The texts outlive the call that reads them.
  std::vector<std::wstring> texts;
  texts.reserve(filters.size() * 2);
  for (const Filter& filter : filters) {
    texts.push_back(widen(filter.name));
    texts.push_back(widen(system_patterns(filter.patterns)));
  }
  std::vector<COMDLG_FILTERSPEC> types;
  // Filter i has its name at 2 * i and its patterns at 2 * i + 1. The entries hold bare pointers,
  // so they are taken only once texts has its final size.
  for (std::size_t i = 0; i < filters.size(); ++i)
    types.push_back({texts[2 * i].c_str(), texts[2 * i + 1].c_str()});
  const std::wstring caption = widen(title);
  return pick(owner_(), &caption, types, false);
}

std::optional<std::string> Dialogs::pick_folder() {
  // Without a title the dialog keeps the system's own caption, and a choice of folders needs no
  // file types.
  return pick(owner_(), nullptr, {}, true);
}

}  // namespace gr::window::win32
