// The private staging folder on Windows: an access list of its own for the system, the
// administrators and the current user.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/secure_folder.h"
#include "support/temp_dir.h"

namespace gr {
namespace {

namespace fs = std::filesystem;

// Releases memory that the Windows security calls allocate with LocalAlloc. As a unique_ptr
// deleter it also covers the early return of a failed ASSERT.
struct LocalDeleter {
  void operator()(void* p) const { ::LocalFree(p); }
};

// Text form of a SID, which can outlive the buffer or descriptor the PSID points into and can be
// compared in a set. A SID that cannot be converted becomes "?", which matches no real one.
std::wstring sid_text(PSID sid) {
  LPWSTR text = nullptr;
  if (!::ConvertSidToStringSidW(sid, &text)) return L"?";
  std::unique_ptr<void, LocalDeleter> owned(text);
  return text;
}

std::wstring current_user() {
  HANDLE token = nullptr;
  ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token);
  // Asked twice: the call without a buffer fails but reports the size needed, the second fills a
  // buffer of that size.
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  ::CloseHandle(token);
  // The SID pointer leads into `buffer`, so the text is made while the buffer still lives.
  return sid_text(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
}

// True when a folder created with a protected access list of its own reads it back so. Some
// systems (Wine) keep only POSIX permissions and report an access list made from them.
bool keeps_access_lists(const fs::path& probe) {
  PSECURITY_DESCRIPTOR raw = nullptr;
  // A protected list (P) with one entry: full file access (FA) for the built-in administrators
  // (BA), inherited by files and folders (OICI).
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;OICI;FA;;;BA)",
                                                              SDDL_REVISION_1, &raw, nullptr))
    return false;
  std::unique_ptr<void, LocalDeleter> written(raw);
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), raw, FALSE};
  if (!::CreateDirectoryW(probe.c_str(), &attributes)) return false;
  PSECURITY_DESCRIPTOR read = nullptr;
  if (::GetNamedSecurityInfoW(probe.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, nullptr, nullptr, &read) != ERROR_SUCCESS)
    return false;
  std::unique_ptr<void, LocalDeleter> owned(read);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  return ::GetSecurityDescriptorControl(read, &control, &revision) && (control & SE_DACL_PROTECTED);
}

TEST(WindowsSecureFolder, OwnAccessListForSystemAdministratorsAndUser) {
  test::TempDir dir;
  // The probe has a name of its own, so "staging" is still free for the call under test.
  if (!keeps_access_lists(dir / "probe")) GTEST_SKIP() << "this system keeps no access lists";
  const fs::path folder = dir / "staging";
  ASSERT_TRUE(platform::create_private_folder(folder));
  EXPECT_FALSE(platform::create_private_folder(folder));  // the name is taken

  // `dacl` points into the descriptor that `raw` receives; `descriptor` has to live until the loop
  // is done.
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR raw = nullptr;
  ASSERT_EQ(::GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, &dacl, nullptr, &raw),
            ERROR_SUCCESS);
  std::unique_ptr<void, LocalDeleter> descriptor(raw);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(::GetSecurityDescriptorControl(raw, &control, &revision));
  EXPECT_TRUE(control & SE_DACL_PROTECTED) << "entries of the parent folder would apply";
  // A null list would grant everyone full access, and the loop below reads through the pointer.
  ASSERT_NE(dacl, nullptr);

  std::set<std::wstring> granted;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    ASSERT_TRUE(::GetAce(dacl, i, &ace));
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    // Each kind of entry starts with the same header. Only after this check do Mask and SidStart
    // have the meaning used below.
    ASSERT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(allowed->Header.AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE),
              OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
    EXPECT_EQ(allowed->Mask & FILE_ALL_ACCESS, static_cast<DWORD>(FILE_ALL_ACCESS));
    granted.insert(sid_text(&allowed->SidStart));
  }
  // Local System, the Administrators group and the user. A set ignores the order of the entries; a
  // repeated account would count once.
  EXPECT_EQ(granted, (std::set<std::wstring>{L"S-1-5-18", L"S-1-5-32-544", current_user()}));
}

TEST(WindowsSecureFolder, AMissingParentIsAPlatformError) {
  test::TempDir dir;
  // A missing parent throws, while a name already taken returns false.
  EXPECT_ANY_THROW(platform::create_private_folder(dir / "missing/staging"));
}

}  // namespace
}  // namespace gr
