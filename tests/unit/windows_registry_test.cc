// The registry on Windows: text values, and the Steam folder that the user's registry names.
#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>

#include "core/launch/steam.h"
#include "platform/registry.h"
#include "support/temp_dir.h"

namespace gr {
namespace {

namespace fs = std::filesystem;

// Writes real values under the current user's Steam key and checks what registry_text,
// steam_folder and steam_dsr make of them. ScopedUserValue saves the old value when built and
// restores it when destroyed, so a test may set, change or remove the value freely in between. It
// must stay alive until the last read.
constexpr const wchar_t* STEAM_KEY = L"Software\\Valve\\Steam";

// Sets a value under HKEY_CURRENT_USER for one test and puts back what was there before, so
// that a machine's real Steam setting survives the test.
class ScopedUserValue {
 public:
  ScopedUserValue(const wchar_t* key, const wchar_t* name) : key_(key), name_(name) {
    // EXPECT is used because the ASSERT macros return from the function, which a constructor does
    // not allow.
    EXPECT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_READ | KEY_WRITE,
                                nullptr, &handle_, nullptr),
              ERROR_SUCCESS);
    DWORD size = 0;
    // The first query passes no buffer and learns only the size; the second one fills old_ with
    // the bytes.
    if (::RegQueryValueExW(handle_, name, nullptr, &old_type_, nullptr, &size) == ERROR_SUCCESS) {
      old_.resize(size);
      ::RegQueryValueExW(handle_, name, nullptr, &old_type_, old_.data(), &size);
      had_old_ = true;
    }
  }
  ~ScopedUserValue() {
    // The old bytes go back with their old type. If there was no value before, the test's own is
    // deleted.
    if (had_old_)
      ::RegSetValueExW(handle_, name_.c_str(), 0, old_type_, old_.data(),
                       static_cast<DWORD>(old_.size()));
    else
      ::RegDeleteValueW(handle_, name_.c_str());
    ::RegCloseKey(handle_);
  }
  // A copy would restore the value twice and close the same key handle twice.
  ScopedUserValue(const ScopedUserValue&) = delete;
  ScopedUserValue& operator=(const ScopedUserValue&) = delete;

  void set_text(const std::wstring& text, DWORD type = REG_SZ) {
    ASSERT_EQ(::RegSetValueExW(handle_, name_.c_str(), 0, type,
                               reinterpret_cast<const BYTE*>(text.c_str()),
                               static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
  }
  void set_number(DWORD number) {
    ASSERT_EQ(::RegSetValueExW(handle_, name_.c_str(), 0, REG_DWORD,
                               reinterpret_cast<const BYTE*>(&number), sizeof number),
              ERROR_SUCCESS);
  }
  void remove() { ::RegDeleteValueW(handle_, name_.c_str()); }

 private:
  std::wstring key_;
  std::wstring name_;
  HKEY handle_ = nullptr;
  // Tells a value that was missing from one that was there but empty.
  bool had_old_ = false;
  DWORD old_type_ = REG_NONE;
  std::vector<BYTE> old_;
};

TEST(WindowsRegistry, ReadsTextValuesOnly) {
  ASSERT_TRUE(platform::has_registry());
  const std::string key = "Software\\Valve\\Steam";
  ScopedUserValue value(STEAM_KEY, L"GloamreachTestValue");
  const auto read = [&] {
    return platform::registry_text(platform::RegistryRoot::current_user, key,
                                   "GloamreachTestValue");
  };
  value.set_text(L"D:\\Games\\Stra\u00dfe");
  // The one UTF-16 unit comes back as two UTF-8 bytes. The literal is split because the "e" would
  // otherwise be read as another hex digit of the escape.
  EXPECT_EQ(read(),
            "D:\\Games\\Stra\xC3\x9F"
            "e");
  value.set_text(L"%SystemDrive%\\Steam", REG_EXPAND_SZ);
  EXPECT_EQ(read(), "%SystemDrive%\\Steam");  // left unexpanded
  value.set_number(7);
  EXPECT_EQ(read(), std::nullopt);
  value.remove();
  EXPECT_EQ(read(), std::nullopt);
  // A missing key gives the same answer as a missing value.
  EXPECT_EQ(platform::registry_text(platform::RegistryRoot::current_user,
                                    "Software\\Gloamreach\\No Such Key", "SteamPath"),
            std::nullopt);
}

TEST(WindowsRegistry, SteamFolderAndGameComeFromTheUsersSteamPath) {
  test::TempDir dir;
  const fs::path steam = dir / "My Steam";
  // One empty map file is enough for steam_dsr to report the game folder.
  test::write_file(steam / "steamapps/common/DARK SOULS REMASTERED/map/MapStudio/m10_02_00_00.msb",
                   "");
  ScopedUserValue value(STEAM_KEY, L"SteamPath");
  value.set_text(steam.wstring());
  EXPECT_EQ(steam_folder(), steam);
  EXPECT_EQ(steam_dsr(),
            (steam / "steamapps/common/DARK SOULS REMASTERED").make_preferred().string());

  value.remove();
  // The test removed the value itself, so a real setting on this machine cannot appear here.
  EXPECT_EQ(steam_folder(), std::nullopt);
}

}  // namespace
}  // namespace gr
