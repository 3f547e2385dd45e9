#include "platform/child_process.h"

#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <memory>

#include "base/failures.h"
#include "platform/command_line.h"
#include "platform/system_error.h"
#include "platform/windows/handle.h"
#include "platform/windows/win_text.h"

namespace gr::platform {

namespace {

[[noreturn]] void fail_last(const char* what, const fs::path& path = {}) {
  throw_last_platform(what, path);
}

// An inheritable copy of a handle of this process.
void inheritable_copy(HANDLE source, Handle& copy) {
  HANDLE self = GetCurrentProcess();
  if (!DuplicateHandle(self, source, self, copy.out(), 0, TRUE, DUPLICATE_SAME_ACCESS))
    fail_last("Cannot prepare the tool's handles");
}

// The setup's own standard input, or, when it has none (a windowed program), the read end of
// an empty pipe whose write end is already closed, so that a tool that reads sees the end.
void standard_input(Handle& input) {
  HANDLE own = GetStdHandle(STD_INPUT_HANDLE);
  if (own && own != INVALID_HANDLE_VALUE) {
    HANDLE self = GetCurrentProcess();
    if (DuplicateHandle(self, own, self, input.out(), 0, TRUE, DUPLICATE_SAME_ACCESS)) return;
  }
  Handle write_end;
  if (!CreatePipe(input.out(), write_end.out(), nullptr, 0)) fail_last("Cannot create a pipe");
  write_end.reset();
  if (!SetHandleInformation(input.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT))
    fail_last("Cannot create a pipe");
}

// Only the listed handles reach the child, whatever else in the setup is inheritable.
class InheritList {
 public:
  explicit InheritList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    buffer_.resize(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(buffer_.data());
    if (!InitializeProcThreadAttributeList(list_, 1, 0, &size)) {
      list_ = nullptr;
      fail_last("Cannot prepare the tool's handles");
    }
    if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                   handles_.size() * sizeof(HANDLE), nullptr, nullptr))
      fail_last("Cannot prepare the tool's handles");
  }
  ~InheritList() {
    if (list_) DeleteProcThreadAttributeList(list_);
  }
  InheritList(const InheritList&) = delete;
  InheritList& operator=(const InheritList&) = delete;
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<HANDLE> handles_;
  std::vector<char> buffer_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

}  // namespace

struct ChildProcess::State {
  HANDLE job = nullptr;
  HANDLE process = nullptr;
  DWORD pid = 0;
  fs::path program;
  std::optional<std::int64_t> code;
  bool ended = false;
};

ChildProcess::ChildProcess(const std::vector<std::string>& command, const fs::path& cwd,
                           const std::map<std::string, std::string>& env, const File& log,
                           Errors errors)
    : state_(std::make_unique<State>()) {
  if (command.empty()) throw CannotSupervise();
  state_->program = fs::path(widen(command.front()));

  state_->job = CreateJobObjectW(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
  std::memset(&limits, 0, sizeof limits);
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  try {
    if (!state_->job) fail_last("Cannot create a job for the tool");
    if (!SetInformationJobObject(state_->job, JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits))
      fail_last("Cannot create a job for the tool");

    std::wstring line = widen(windows_command_line(command));
    std::wstring block = environment_block(env);
    std::wstring folder = cwd.wstring();

    Handle output, input, error_output;
    inheritable_copy(reinterpret_cast<HANDLE>(log.native_handle()), output);
    standard_input(input);
    std::vector<HANDLE> inherited{input.get(), output.get()};
    if (errors == Errors::discarded) {
      SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
      error_output.reset(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     &inheritable, OPEN_EXISTING, 0, nullptr));
      if (error_output.get() == INVALID_HANDLE_VALUE) {
        error_output.reset();
        fail_last("Cannot prepare the tool's handles");
      }
      inherited.push_back(error_output.get());
    }
    InheritList inherit(inherited);

    STARTUPINFOEXW startup;
    std::memset(&startup, 0, sizeof startup);
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input.get();
    startup.StartupInfo.hStdOutput = output.get();
    startup.StartupInfo.hStdError = errors == Errors::discarded ? error_output.get() : output.get();
    startup.lpAttributeList = inherit.get();

    // Suspended until it belongs to the job, so nothing it starts can escape the job. The
    // block is UTF-16 and the handle list travels in the extended start-up record.
    const DWORD flags = CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT |
                        EXTENDED_STARTUPINFO_PRESENT;
    PROCESS_INFORMATION info;
    std::memset(&info, 0, sizeof info);
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, flags, block.data(),
                        folder.empty() ? nullptr : folder.c_str(), &startup.StartupInfo, &info))
      fail_last("Cannot start program", state_->program);
    state_->process = info.hProcess;
    state_->pid = info.dwProcessId;
    Handle first_thread(info.hThread);  // the walk below resumes the child's thread

    if (!AssignProcessToJobObject(state_->job, state_->process))
      fail_last("Cannot put the tool into its job", state_->program);

    Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    if (snapshot.get() == INVALID_HANDLE_VALUE) fail_last("Cannot list the tool's threads");
    THREADENTRY32 entry;
    std::memset(&entry, 0, sizeof entry);
    entry.dwSize = sizeof entry;
    bool resumed = false;
    for (BOOL more = Thread32First(snapshot.get(), &entry); more;
         more = Thread32Next(snapshot.get(), &entry)) {
      if (entry.th32OwnerProcessID == state_->pid) {
        Handle thread(OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID));
        if (!thread.get()) fail_last("Cannot resume the tool", state_->program);
        if (ResumeThread(thread.get()) == static_cast<DWORD>(-1))
          fail_last("Cannot resume the tool", state_->program);
        resumed = true;
        break;
      }
      entry.dwSize = sizeof entry;
    }
    if (!resumed) throw CannotSupervise();
  } catch (...) {
    try {
      end();
    } catch (...) {
      // The start's own failure is the one to report.
    }
    throw;
  }
}

ChildProcess::~ChildProcess() {
  try {
    end();
  } catch (...) {
    // Another failure or a cancellation is on its way; it takes precedence.
  }
}

std::optional<std::int64_t> ChildProcess::poll() {
  if (state_->code || !state_->process) return state_->code;
  DWORD wait = WaitForSingleObject(state_->process, 0);
  if (wait == WAIT_TIMEOUT) return std::nullopt;
  if (wait == WAIT_FAILED) fail_last("Cannot watch program", state_->program);
  DWORD exit_code = 0;
  if (!GetExitCodeProcess(state_->process, &exit_code))
    fail_last("Cannot watch program", state_->program);
  state_->code = static_cast<std::int64_t>(exit_code);  // unsigned 32-bit, as Windows means it
  return state_->code;
}

void ChildProcess::end() {
  if (state_->ended) return;
  state_->ended = true;
  // The only handle to the job: closing it ends every process in it, the tool's descendants
  // included, also after the tool itself exited normally.
  if (state_->job) {
    CloseHandle(state_->job);
    state_->job = nullptr;
  }
  if (!state_->process) return;
  std::error_code failure;
  bool running = true;
  try {
    running = !poll();
  } catch (const PlatformError&) {
    running = true;
  }
  if (running) {
    if (!TerminateProcess(state_->process, 1)) {
      std::error_code refusal = last_error();
      // A process that the closed job is ending refuses a second termination; only one that
      // keeps running is a failure.
      if (WaitForSingleObject(state_->process, 5000) != WAIT_OBJECT_0) failure = refusal;
    }
    if (!failure) WaitForSingleObject(state_->process, INFINITE);
  }
  CloseHandle(state_->process);
  state_->process = nullptr;
  if (failure) throw_platform("Cannot end program", state_->program, failure);
}

std::map<std::string, std::string> environment() {
  std::map<std::string, std::string> env;
  std::unique_ptr<wchar_t, decltype(&FreeEnvironmentStringsW)> strings(GetEnvironmentStringsW(),
                                                                       FreeEnvironmentStringsW);
  if (!strings) return env;
  for (const wchar_t* entry = strings.get(); *entry; entry += std::wcslen(entry) + 1) {
    // Names may begin with "=" (the per-drive folders), so the separator is searched after
    // the first character.
    const wchar_t* equals = std::wcschr(entry + 1, L'=');
    if (!equals) continue;
    env.emplace(narrow(entry, static_cast<std::size_t>(equals - entry)),
                narrow(equals + 1, std::wcslen(equals + 1)));
  }
  return env;
}

}  // namespace gr::platform
