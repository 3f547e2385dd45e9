// Application discovery on Windows: a refused download's real exit code, Python found through
// the registry, and winget found with the extensions of PATHEXT.
#include <gtest/gtest.h>
#include <windows.h>

#include "core/acquire/discovery.h"
#include "core/failures.h"
#include "core/process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/windows_helper.h"

namespace gr {
namespace {

namespace fs = std::filesystem;

TEST(WindowsDiscovery, ARefusedDownloadIsRecognisedFromTheRealExitCode) {
  test::TempDir dir;
  CancelFlag never;
  // The code as the package manager's exit code reads unsigned, and as a signed number.
  for (const char* code : {"2149122451", "-2145844845", "403"}) {
    std::exception_ptr failure;
    try {
      try {
        run_command({test::test_binary().string()}, dir.path(),
                    test::helper_environment("exit", {{"GR_HELPER_CODE", code}}),
                    dir / "install-blender.log", never);
      } catch (const RuntimeFailure&) {
        std::throw_with_nested(RuntimeFailure("Dependency setup failed."));
      }
    } catch (...) {
      failure = std::current_exception();
    }
    ASSERT_TRUE(failure) << code;
    EXPECT_EQ(is_download_forbidden(failure), std::string(code) != "403") << code;
  }
}

// A key below HKEY_CURRENT_USER\Software\Python\PythonCore for one test, removed afterwards.
// The minor version is one that no real Python uses.
class ScopedPythonKey {
 public:
  ScopedPythonKey(const std::wstring& minor, const fs::path& install)
      : key_(L"Software\\Python\\PythonCore\\" + minor) {
    HKEY handle = nullptr;
    const std::wstring path = key_ + L"\\InstallPath";
    EXPECT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                                &handle, nullptr),
              ERROR_SUCCESS);
    const std::wstring value = install.wstring();
    EXPECT_EQ(
        ::RegSetValueExW(handle, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                         static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
        ERROR_SUCCESS);
    ::RegCloseKey(handle);
  }
  ~ScopedPythonKey() { ::RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str()); }
  ScopedPythonKey(const ScopedPythonKey&) = delete;
  ScopedPythonKey& operator=(const ScopedPythonKey&) = delete;

 private:
  std::wstring key_;
};

// A copy of the test binary named python.exe in `folder` that answers the version probe with
// `answer`.
void fake_python(const fs::path& folder, const std::string& answer) {
  fs::create_directories(folder);
  fs::copy_file(test::test_binary(), folder / "python.exe", fs::copy_options::overwrite_existing);
  test::write_file(folder / "python.answer", answer);
}

TEST(WindowsDiscovery, PythonIsFoundThroughTheUsersRegistry) {
  test::TempDir dir;
  test::ScopedEnv helper("GR_WINDOWS_HELPER", "answer");
  test::ScopedEnv programs("PROGRAMFILES", (dir / "Program Files").string());
  test::ScopedEnv local("LOCALAPPDATA", (dir / "Local").string());
  const fs::path registered = dir.path() / L"Registered Pyth\u00f6n";
  const fs::path program_files = dir / "Program Files" / "Python397";
  fake_python(registered, "3.97.1 64\r\n");
  fake_python(program_files, "3.97.1 64\r\n");

  EXPECT_EQ(locate_python("3.97.1"), program_files / "python.exe");
  ScopedPythonKey key(L"3.97", registered);
  EXPECT_EQ(locate_python("3.97.1"), registered / "python.exe");
  // A 32-bit interpreter in the registry is passed over for the next candidate.
  test::write_file(registered / "python.answer", "3.97.1 32\r\n");
  EXPECT_EQ(locate_python("3.97.1"), program_files / "python.exe");
}

TEST(WindowsDiscovery, WingetIsFoundWithTheExtensionsOfPathext) {
  test::TempDir dir;
  test::write_file(dir / "plain" / "winget", "");
  test::write_file(dir / "scripts" / "winget.cmd", "@exit 0\r\n");
  test::write_file(dir / "programs" / "winget.exe", "");
  test::ScopedEnv path("PATH", (dir / "plain").string() + ";" + (dir / "scripts").string() + ";\"" +
                                   (dir / "programs").string() + "\"");
  {
    test::ScopedEnv extensions("PATHEXT", ".EXE");
    EXPECT_EQ(winget_path(), dir / "programs" / "winget.EXE");
  }
  {
    test::ScopedEnv extensions("PATHEXT", ".COM;.CMD;.EXE");
    EXPECT_EQ(winget_path(), dir / "scripts" / "winget.CMD");
  }
  {
    test::ScopedEnv extensions("PATHEXT", ".COM");
    try {
      winget_path();
      ADD_FAILURE() << "no failure";
    } catch (const ValidationError& e) {
      EXPECT_EQ(std::string(e.what()),
                "Winget is required. Install Microsoft App Installer, then run setup again.");
    }
  }
}

}  // namespace
}  // namespace gr
