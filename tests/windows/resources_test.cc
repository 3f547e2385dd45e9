// The programs' resources as Windows itself reads them: the version through the version API,
// the manifest through an activation context built from the executable, and the setup's icon
// at each of its sizes through the icon loader.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/text.h"
#include "core/build_info.h"
#include "core/probe.h"
#include "platform/program.h"
#include "platform/windows/win_text.h"

namespace gr {
namespace {

namespace fs = std::filesystem;
using platform::narrow;

fs::path beside(const std::string& name) {
  return platform::executable_path().parent_path() / name;
}

struct Program {
  std::string file;
  std::string description;
};

std::string PrintToString(const Program& program) {
  return program.file;
}

class ProgramResources : public ::testing::TestWithParam<Program> {
 protected:
  fs::path path() const { return beside(GetParam().file); }
};

// One string of the version resource's U.S. English table, or "(none)".
std::string version_string(const std::vector<char>& data, const std::wstring& name) {
  void* value = nullptr;
  UINT length = 0;
  const std::wstring key = L"\\StringFileInfo\\040904B0\\" + name;
  if (!::VerQueryValueW(data.data(), key.c_str(), &value, &length) || length == 0) return "(none)";
  const auto* text = static_cast<const wchar_t*>(value);
  // The length counts the terminating NUL.
  return narrow(text, wcsnlen(text, length));
}

TEST_P(ProgramResources, VersionNamesTheProjectVersionAndTheCommit) {
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(path().c_str(), &ignored);
  ASSERT_GT(size, 0u) << "no version resource in " << utf8_text(path());
  std::vector<char> data(size);
  ASSERT_TRUE(::GetFileVersionInfoW(path().c_str(), 0, size, data.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(::VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  ASSERT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  std::ostringstream numbers;
  numbers << HIWORD(fixed->dwFileVersionMS) << "." << LOWORD(fixed->dwFileVersionMS) << "."
          << HIWORD(fixed->dwFileVersionLS);
  EXPECT_EQ(numbers.str(), PROJECT_VERSION);
  EXPECT_EQ(LOWORD(fixed->dwFileVersionLS), 0);
  EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
  EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

  EXPECT_EQ(version_string(data, L"FileVersion"), PROJECT_VERSION);
  // The same version and commit as the program itself prints: the resource was made from the
  // build of this very executable.
  const std::string product = version_string(data, L"ProductVersion");
  std::string printed = probe({utf8_text(path()), "--version"});
  while (!printed.empty() && (printed.back() == '\n' || printed.back() == '\r')) printed.pop_back();
  EXPECT_EQ(printed, utf8_text(path().stem()) + " " + product);
  EXPECT_EQ(product.rfind(std::string(PROJECT_VERSION) + " (commit ", 0), 0u) << product;
  EXPECT_EQ(product,
            std::string(PROJECT_VERSION) + " (commit " + version_string(data, L"Commit") + ")");
  EXPECT_EQ(version_string(data, L"ProductName"), "Gloamreach");
  EXPECT_EQ(version_string(data, L"FileDescription"), GetParam().description);
  EXPECT_EQ(version_string(data, L"OriginalFilename"), GetParam().file);
}

// An activation context made from the executable's manifest, as Windows makes one when the
// program starts; released with the test.
struct ActivationContext {
  explicit ActivationContext(const fs::path& program) {
    ACTCTXW request{};
    request.cbSize = sizeof(request);
    request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    request.lpSource = program.c_str();
    request.lpResourceName = MAKEINTRESOURCEW(1);
    handle = ::CreateActCtxW(&request);
  }
  ~ActivationContext() {
    if (handle != INVALID_HANDLE_VALUE) ::ReleaseActCtx(handle);
  }
  ActivationContext(const ActivationContext&) = delete;
  ActivationContext& operator=(const ActivationContext&) = delete;

  // A setting of the manifest's windowsSettings, as Windows reads it, or "(none)".
  std::string setting(const wchar_t* space, const wchar_t* name) const {
    wchar_t value[256] = {};
    SIZE_T written = 0;
    if (!::QueryActCtxSettingsW(0, handle, space, name, value, 256, &written)) return "(none)";
    return narrow(value, wcsnlen(value, 256));
  }

  template <typename Info>
  std::vector<char> query(ACTIVATION_CONTEXT_INFO_CLASS kind, const void* subject = nullptr) const {
    SIZE_T needed = 0;
    ::QueryActCtxW(0, handle, const_cast<void*>(subject), kind, nullptr, 0, &needed);
    std::vector<char> data(std::max<SIZE_T>(needed, sizeof(Info)));
    if (!::QueryActCtxW(0, handle, const_cast<void*>(subject), kind, data.data(), data.size(),
                        &needed))
      data.clear();
    return data;
  }

  HANDLE handle = INVALID_HANDLE_VALUE;
};

constexpr const wchar_t* SETTINGS_2005 = L"http://schemas.microsoft.com/SMI/2005/WindowsSettings";
constexpr const wchar_t* SETTINGS_2016 = L"http://schemas.microsoft.com/SMI/2016/WindowsSettings";

TEST_P(ProgramResources, ManifestAsWindowsReadsIt) {
  // A manifest that Windows cannot read, or whose common controls it cannot find, stops the
  // program before it starts ("side-by-side configuration is incorrect").
  const ActivationContext context(path());
  ASSERT_NE(context.handle, INVALID_HANDLE_VALUE)
      << "no usable manifest in " << utf8_text(path()) << ", error " << ::GetLastError();

  EXPECT_EQ(context.setting(SETTINGS_2016, L"longPathAware"), "true");
  EXPECT_EQ(context.setting(SETTINGS_2016, L"dpiAwareness"), "PerMonitorV2, PerMonitor");
  EXPECT_EQ(context.setting(SETTINGS_2005, L"dpiAware"), "true/pm");

  const std::vector<char> level = context.query<ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION>(
      RunlevelInformationInActivationContext);
  ASSERT_FALSE(level.empty());
  const auto* run_level =
      reinterpret_cast<const ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION*>(level.data());
  EXPECT_EQ(run_level->RunLevel, ACTCTX_RUN_LEVEL_AS_INVOKER);
  EXPECT_EQ(run_level->UiAccess, 0u);

  // The element's layout grew with later SDKs; each starts with its GUID and its type, and the
  // identifier of Windows 10 and 11 must be among them.
  const std::vector<char> compatibility =
      context.query<ACTIVATION_CONTEXT_COMPATIBILITY_INFORMATION>(
          CompatibilityInformationInActivationContext);
  ASSERT_FALSE(compatibility.empty());
  DWORD count = 0;
  std::memcpy(&count, compatibility.data(), sizeof(count));
  ASSERT_EQ(count, 1u);
  const GUID windows_10{
      0x8e0f7a12, 0xbfb3, 0x4fe8, {0xb9, 0xa5, 0x48, 0xfd, 0x50, 0xa1, 0x5a, 0x9a}};
  bool found = false;
  for (std::size_t at = sizeof(DWORD); at + sizeof(GUID) <= compatibility.size(); at += 4)
    found = found || std::memcmp(compatibility.data() + at, &windows_10, sizeof(GUID)) == 0;
  EXPECT_TRUE(found) << "the manifest does not name Windows 10 and 11";

  // The program's own assembly is number 1; its dependency, common controls 6, number 2.
  const DWORD second = 2;
  const std::vector<char> assembly =
      context.query<ACTIVATION_CONTEXT_ASSEMBLY_DETAILED_INFORMATION>(
          AssemblyDetailedInformationInActivationContext, &second);
  ASSERT_FALSE(assembly.empty()) << "the manifest has no dependency";
  const auto* detail =
      reinterpret_cast<const ACTIVATION_CONTEXT_ASSEMBLY_DETAILED_INFORMATION*>(assembly.data());
  ASSERT_NE(detail->lpAssemblyEncodedAssemblyIdentity, nullptr);
  const std::string identity = narrow(detail->lpAssemblyEncodedAssemblyIdentity,
                                      detail->ulEncodedAssemblyIdentityLength / sizeof(wchar_t));
  EXPECT_NE(identity.find("Microsoft.Windows.Common-Controls"), std::string::npos) << identity;
  EXPECT_NE(identity.find("version=\"6."), std::string::npos) << identity;
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramResources,
                         ::testing::Values(Program{"gloamreach-setup.exe", "Gloamreach Setup"},
                                           Program{"gloamreach-kit.exe", "Gloamreach Kit Maker"}),
                         [](const ::testing::TestParamInfo<Program>& param) {
                           return param.index == 0 ? std::string("Setup") : std::string("Kit");
                         });

// The icon group as the resource compiler stored it.
#pragma pack(push, 2)
struct IconGroupEntry {
  BYTE width, height, colours, reserved;
  WORD planes, bits;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

struct Module {
  explicit Module(const fs::path& program)
      : handle(::LoadLibraryExW(program.c_str(), nullptr,
                                LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}
  ~Module() {
    if (handle) ::FreeLibrary(handle);
  }
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;
  HMODULE handle;
};

TEST(SetupIcon, ResourceOneHoldsEverySizeThatWindowsLoads) {
  const Module module(beside("gloamreach-setup.exe"));
  ASSERT_TRUE(module.handle);
  HRSRC group = ::FindResourceW(module.handle, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14));
  ASSERT_TRUE(group) << "no icon group 1";
  const auto* directory =
      static_cast<const WORD*>(::LockResource(::LoadResource(module.handle, group)));
  ASSERT_TRUE(directory);
  const WORD count = directory[2];
  const auto* entries = reinterpret_cast<const IconGroupEntry*>(directory + 3);
  std::set<int> sizes;
  for (WORD i = 0; i < count; ++i) {
    sizes.insert(entries[i].width == 0 ? 256 : entries[i].width);
    EXPECT_EQ(entries[i].bits, 32) << "image " << i;
  }
  EXPECT_EQ(sizes, (std::set<int>{16, 24, 32, 48, 256}));

  // Each size decodes (the 256-pixel image is a PNG) to an image of exactly that size.
  for (const int size : sizes) {
    SCOPED_TRACE(size);
    HICON icon = static_cast<HICON>(
        ::LoadImageW(module.handle, MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, 0));
    ASSERT_TRUE(icon);
    ICONINFO info{};
    ASSERT_TRUE(::GetIconInfo(icon, &info));
    BITMAP colour{};
    ASSERT_TRUE(::GetObjectW(info.hbmColor, sizeof(colour), &colour));
    EXPECT_EQ(colour.bmWidth, size);
    EXPECT_EQ(colour.bmHeight, size);
    ::DeleteObject(info.hbmColor);
    ::DeleteObject(info.hbmMask);
    ::DestroyIcon(icon);
  }
}

}  // namespace
}  // namespace gr
