#include "platform/registry.h"

#include <windows.h>

namespace gr::platform {

namespace {

std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  int length = static_cast<int>(text.size());
  int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  std::wstring result(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, result.data(), size);
  return result;
}

std::string utf8(const std::wstring& text) {
  if (text.empty()) return {};
  int length = static_cast<int>(text.size());
  int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, result.data(), size, nullptr, nullptr);
  return result;
}

}  // namespace

bool has_registry() {
  return true;
}

std::optional<std::string> registry_text(RegistryRoot root, const std::string& key,
                                         const std::string& value) {
  HKEY base = root == RegistryRoot::current_user ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
  const std::wstring wide_key = wide(key);
  const std::wstring wide_value = wide(value);
  const DWORD flags = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND;
  // The value may grow between the size query and the read; ask again until it fits.
  for (int attempt = 0; attempt < 8; ++attempt) {
    DWORD bytes = 0;
    LSTATUS status =
        ::RegGetValueW(base, wide_key.c_str(), wide_value.c_str(), flags, nullptr, nullptr, &bytes);
    if (status != ERROR_SUCCESS) return std::nullopt;
    std::wstring buffer(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    status = ::RegGetValueW(base, wide_key.c_str(), wide_value.c_str(), flags, nullptr,
                            buffer.data(), &bytes);
    if (status == ERROR_MORE_DATA) continue;
    if (status != ERROR_SUCCESS) return std::nullopt;
    buffer.resize(wcsnlen(buffer.data(), buffer.size()));
    return utf8(buffer);
  }
  return std::nullopt;
}

}  // namespace gr::platform
