#include "platform/game_process.h"

#include <windows.h>

#include "base/failures.h"
#include "base/text.h"
#include "platform/command_line.h"
#include "platform/system_error.h"
#include "platform/windows/handle.h"
#include "platform/windows/win_text.h"

namespace gr::platform {

namespace {

// An inheritable handle for the child's standard output or error, created or emptied.
HANDLE create_log(const fs::path& path) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) throw_last_platform("Cannot create log file", path);
  return handle;
}

// An inheritable copy of the launcher's standard input, or null when it has none.
HANDLE inherited_input() {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (!input || input == INVALID_HANDLE_VALUE) return nullptr;
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), input, GetCurrentProcess(), &copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS))
    return nullptr;
  return copy;
}

// Every process attached to the console receives its Ctrl-C and Ctrl-Break, the engine
// included, which decides for itself. The launcher only outlives them, so that it keeps the
// installation's lock until the engine ends. Closing the console, logging off and shutting
// down still end it: Windows ends those processes whatever a handler answers.
BOOL WINAPI outlive_console_stop(DWORD event) {
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE;
}

// For its lifetime, Ctrl-C and Ctrl-Break do not end the launcher; afterwards the handlers
// that came before answer them again. A handler routine, unlike the console's ignore flag,
// is not inherited, so the engine gets these events with its own handling.
class OutliveConsoleStops {
 public:
  OutliveConsoleStops() : added_(SetConsoleCtrlHandler(outlive_console_stop, TRUE) != FALSE) {}
  ~OutliveConsoleStops() {
    if (added_) SetConsoleCtrlHandler(outlive_console_stop, FALSE);
  }
  OutliveConsoleStops(const OutliveConsoleStops&) = delete;
  OutliveConsoleStops& operator=(const OutliveConsoleStops&) = delete;

 private:
  bool added_;
};

}  // namespace

int run_game(const GameStart& start) {
  const fs::path program = utf8_path(start.arguments.at(0));
  Handle output(create_log(start.output_log));
  Handle error(create_log(start.error_log));
  Handle input(inherited_input());

  std::wstring command_line = widen(windows_command_line(start.arguments));
  std::wstring environment = environment_block(start.environment);

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input.get();
  startup.hStdOutput = output.get();
  startup.hStdError = error.get();

  // Added before the engine starts: a Ctrl-C in between would otherwise end the launcher and
  // leave the engine running without the lock.
  OutliveConsoleStops stops;
  PROCESS_INFORMATION process{};
  // The Unicode flag only says how the environment block is encoded; the engine gets no
  // window or console flags of its own.
  if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                      CREATE_UNICODE_ENVIRONMENT, environment.data(), start.working_folder.c_str(),
                      &startup, &process))
    throw_last_platform("Cannot start the game engine", program);
  Handle child(process.hProcess);
  Handle thread(process.hThread);

  if (WaitForSingleObject(child.get(), INFINITE) == WAIT_FAILED)
    throw_last_platform("Cannot wait for the game engine", program);
  DWORD code = 0;
  if (!GetExitCodeProcess(child.get(), &code))
    throw_last_platform("Cannot read the game engine's exit code", program);
  // Kept bit for bit: an exit code such as 0x80190193 reaches the caller unchanged.
  return static_cast<int>(code);
}

}  // namespace gr::platform
