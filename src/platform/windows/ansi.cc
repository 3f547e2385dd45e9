/*
 * Converts text from the system's ANSI code page to UTF-8 by way of UTF-16, calling each
 * conversion twice: first to measure, then to fill.
 */
#include "platform/ansi.h"

#include <windows.h>

namespace gr::platform {

std::optional<std::string> ansi_to_utf8(std::string_view bytes) {
  // MultiByteToWideChar fails on a length of 0, which would make empty text look like invalid
  // bytes.
  if (bytes.empty()) return std::string();
  const int length = static_cast<int>(bytes.size());
  const int units =
      ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(), length, nullptr, 0);
  if (units == 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(units), L'\0');
  ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(), length, wide.data(), units);
  const int size =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, result.data(), size, nullptr, nullptr);
  return result;
}

}  // namespace gr::platform
