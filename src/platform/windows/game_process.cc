#include "platform/game_process.h"

#include <windows.h>

#include <algorithm>
#include <cwctype>

#include "core/failures.h"
#include "core/process.h"
#include "platform/system_error.h"

namespace gr::platform {

namespace {

std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

// A handle closed on every path.
class Handle {
 public:
  explicit Handle(HANDLE handle = nullptr) : handle_(handle) {}
  ~Handle() {
    if (handle_ && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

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

// "NAME=VALUE\0...\0\0", ordered by upper-cased name as Windows keeps its own blocks.
std::wstring environment_block(const std::map<std::string, std::string>& environment) {
  std::vector<std::pair<std::wstring, std::wstring>> entries;
  for (const auto& [name, value] : environment) entries.emplace_back(wide(name), wide(value));
  auto upper = [](std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(c));
    return text;
  };
  std::stable_sort(entries.begin(), entries.end(),
                   [&](const auto& a, const auto& b) { return upper(a.first) < upper(b.first); });
  std::wstring block;
  for (const auto& [name, value] : entries) {
    block += name;
    block += L'=';
    block += value;
    block += L'\0';
  }
  if (entries.empty()) block += L'\0';
  block += L'\0';
  return block;
}

}  // namespace

int run_game(const GameStart& start) {
  const fs::path program(std::u8string(start.arguments.at(0).begin(), start.arguments.at(0).end()));
  Handle output(create_log(start.output_log));
  Handle error(create_log(start.error_log));
  Handle input(inherited_input());

  std::wstring command_line = wide(windows_command_line(start.arguments));
  std::wstring environment = environment_block(start.environment);

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input.get();
  startup.hStdOutput = output.get();
  startup.hStdError = error.get();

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
