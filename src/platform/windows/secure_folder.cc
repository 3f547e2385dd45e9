#include "platform/secure_folder.h"

#include <windows.h>
// sddl.h needs the declarations of windows.h first.
#include <sddl.h>

#include <memory>
#include <string>

#include "base/failures.h"
#include "platform/system_error.h"

namespace gr::platform {

namespace {

struct LocalDeleter {
  void operator()(void* p) const { LocalFree(p); }
};

struct HandleCloser {
  void operator()(HANDLE h) const { CloseHandle(h); }
};

// The current user's SID in its text form ("S-1-5-21-...").
std::wstring current_user_sid() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw))
    throw_last_platform("Cannot read the current user", {});
  std::unique_ptr<void, HandleCloser> token(raw);
  DWORD size = 0;
  GetTokenInformation(raw, TokenUser, nullptr, 0, &size);
  if (size == 0) throw_last_platform("Cannot read the current user", {});
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[size]);
  if (!GetTokenInformation(raw, TokenUser, buffer.get(), size, &size))
    throw_last_platform("Cannot read the current user", {});
  auto* user = reinterpret_cast<TOKEN_USER*>(buffer.get());
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(user->User.Sid, &text))
    throw_last_platform("Cannot read the current user", {});
  std::unique_ptr<void, LocalDeleter> owned(text);
  return std::wstring(text);
}

}  // namespace

bool create_private_folder(const fs::path& path) {
  // D:P protects the list from inheriting the parent's entries; OICI passes each entry on to
  // files and folders created inside. FA is full access.
  const std::wstring sddl =
      L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" + current_user_sid() + L")";
  PSECURITY_DESCRIPTOR raw = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &raw,
                                                            nullptr))
    throw_last_platform("Cannot prepare folder permissions", path);
  std::unique_ptr<void, LocalDeleter> descriptor(raw);
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof attributes;
  attributes.lpSecurityDescriptor = raw;
  attributes.bInheritHandle = FALSE;
  if (!CreateDirectoryW(path.c_str(), &attributes)) {
    if (GetLastError() == ERROR_ALREADY_EXISTS) return false;
    throw_last_platform("Cannot create folder", path);
  }
  return true;
}

}  // namespace gr::platform
