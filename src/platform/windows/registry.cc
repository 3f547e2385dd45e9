/*
 * Reads one text value from the Windows registry and returns it as UTF-8, or nothing when it
 * cannot be read.
 */
#include "platform/registry.h"

#include <windows.h>

#include "platform/windows/win_text.h"

namespace gr::platform {

bool has_registry() {
  return true;
}

std::optional<std::string> registry_text(RegistryRoot root, const std::string& key,
                                         const std::string& value) {
  HKEY base = root == RegistryRoot::current_user ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
  const std::wstring wide_key = widen(key);
  const std::wstring wide_value = widen(value);
  // Both text types are accepted. RRF_NOEXPAND leaves references such as %PATH% as stored, and
  // RegGetValueW requires it when REG_EXPAND_SZ is asked for.
  const DWORD flags = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND;
  // The value may grow between the size query and the read; ask again until it fits.
  for (int attempt = 0; attempt < 8; ++attempt) {
    DWORD bytes = 0;
    LSTATUS status =
        ::RegGetValueW(base, wide_key.c_str(), wide_value.c_str(), flags, nullptr, nullptr, &bytes);
    if (status != ERROR_SUCCESS) return std::nullopt;
    // One unit more than reported: 8 bytes give 8 / 2 + 1 = 5 units, so the read is offered 10
    // bytes.
    std::wstring buffer(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    status = ::RegGetValueW(base, wide_key.c_str(), wide_value.c_str(), flags, nullptr,
                            buffer.data(), &bytes);
    if (status == ERROR_MORE_DATA) continue;
    if (status != ERROR_SUCCESS) return std::nullopt;
    // Cut at the first null, so that neither the terminator nor the spare units reach narrow.
    buffer.resize(wcsnlen(buffer.data(), buffer.size()));
    return narrow(buffer.data(), buffer.size());
  }
  return std::nullopt;
}

}  // namespace gr::platform
