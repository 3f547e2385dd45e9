// The long-path setting read from the real registry, and turned on through the system's reg.exe.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/run/long_paths.h"
#include "platform/long_paths.h"

namespace gr {
namespace {

constexpr const wchar_t* KEY = L"SYSTEM\\CurrentControlSet\\Control\\FileSystem";
constexpr const wchar_t* VALUE = L"LongPathsEnabled";

// A registry value as stored: its type and raw bytes.
struct Stored {
  DWORD type;
  std::vector<BYTE> bytes;
};

Stored dword(DWORD number) {
  const auto* raw = reinterpret_cast<const BYTE*>(&number);
  return {REG_DWORD, {raw, raw + sizeof number}};
}

Stored text(const std::wstring& value) {
  const auto* raw = reinterpret_cast<const BYTE*>(value.c_str());
  return {REG_SZ, {raw, raw + (value.size() + 1) * sizeof(wchar_t)}};
}

// Opens the machine's file system key for writing and keeps LongPathsEnabled as it was found,
// putting it back at the end. The tests change a machine-wide value, so a named mutex keeps
// the test processes that CTest runs side by side from changing it at the same time.
class LongPathsRegistry : public testing::Test {
 protected:
  void SetUp() override {
    mutex_ = ::CreateMutexW(nullptr, FALSE, L"Local\\gloamreach-long-paths-test");
    ASSERT_NE(mutex_, nullptr);
    const DWORD taken = ::WaitForSingleObject(mutex_, INFINITE);
    ASSERT_TRUE(taken == WAIT_OBJECT_0 || taken == WAIT_ABANDONED) << taken;
    owned_ = true;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, KEY, 0, nullptr, 0, KEY_READ | KEY_WRITE,
                                nullptr, &key_, nullptr),
              ERROR_SUCCESS);
    saved_ = read();
  }

  void TearDown() override {
    if (key_) {
      put(saved_);
      ::RegCloseKey(key_);
    }
    if (owned_) ::ReleaseMutex(mutex_);
    if (mutex_) ::CloseHandle(mutex_);
  }

  std::optional<Stored> read() const {
    DWORD type = 0;
    DWORD size = 0;
    if (::RegQueryValueExW(key_, VALUE, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
      return std::nullopt;
    Stored stored{type, std::vector<BYTE>(size)};
    if (::RegQueryValueExW(key_, VALUE, nullptr, &type, stored.bytes.data(), &size) !=
        ERROR_SUCCESS)
      return std::nullopt;
    stored.type = type;
    stored.bytes.resize(size);
    return stored;
  }

  void write(const Stored& stored) const {
    ASSERT_EQ(::RegSetValueExW(key_, VALUE, 0, stored.type, stored.bytes.data(),
                               static_cast<DWORD>(stored.bytes.size())),
              ERROR_SUCCESS);
  }

  // Writes the value, or removes it when there is none.
  void put(const std::optional<Stored>& stored) const {
    if (stored)
      write(*stored);
    else
      remove();
  }

  void remove() const {
    const LSTATUS status = ::RegDeleteValueW(key_, VALUE);
    ASSERT_TRUE(status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) << status;
  }

  HANDLE mutex_ = nullptr;
  bool owned_ = false;
  HKEY key_ = nullptr;
  std::optional<Stored> saved_;
};

TEST_F(LongPathsRegistry, OnlyTheNumberOneMeansEnabled) {
  const std::uint64_t one64 = 1;
  const auto* raw64 = reinterpret_cast<const BYTE*>(&one64);
  struct Case {
    const char* name;
    std::optional<Stored> stored;  // nothing: the value is missing
    bool enabled;
  };
  const Case cases[] = {
      {"missing", std::nullopt, false},
      {"zero", dword(0), false},
      {"one", dword(1), true},
      {"two", dword(2), false},
      {"text 1", text(L"1"), false},
      {"four bytes of binary 1", Stored{REG_BINARY, {1, 0, 0, 0}}, false},
      {"a 64-bit 1", Stored{REG_QWORD, {raw64, raw64 + sizeof one64}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put(c.stored);
    EXPECT_EQ(platform::long_paths_setting(), c.enabled);
    EXPECT_EQ(long_paths::enabled(), c.enabled);
  }
}

// Wine has no approval prompt, so "runas" starts the system folder's reg.exe at once.
TEST_F(LongPathsRegistry, EnableRunsTheRegistryToolAndReadsOneBack) {
  struct Case {
    const char* name;
    std::optional<Stored> before;
  };
  const Case cases[] = {{"missing", std::nullopt}, {"zero", dword(0)}, {"text 1", text(L"1")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put(c.before);
    ASSERT_FALSE(long_paths::enabled());
    long_paths::enable();
    EXPECT_TRUE(long_paths::enabled());
    const std::optional<Stored> after = read();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(after->bytes, dword(1).bytes);
  }
}

}  // namespace
}  // namespace gr
