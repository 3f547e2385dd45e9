/*
 * Converts text between UTF-8 and UTF-16 and builds the environment block for a new process. Both
 * conversions call the system twice, first for the size and then for the text, and pass explicit
 * lengths, so no terminator is counted.
 */
#include "platform/windows/win_text.h"

#include <windows.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "base/failures.h"
#include "platform/system_error.h"

namespace gr::platform {

std::wstring widen(const std::string& text) {
  // The system call rejects a length of zero, so empty text must return before it.
  if (text.empty()) return {};
  int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (size <= 0) throw_last_platform("Cannot convert text", {});
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

std::string narrow(const wchar_t* text, std::size_t length) {
  if (length == 0) return {};
  int size =
      WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  if (size <= 0) throw_last_platform("Cannot convert text", {});
  std::string utf8(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), utf8.data(), size, nullptr,
                      nullptr);
  return utf8;
}

std::wstring environment_block(const std::map<std::string, std::string>& environment) {
  std::vector<std::pair<std::wstring, std::wstring>> entries;
  entries.reserve(environment.size());
  for (const auto& [name, value] : environment) entries.emplace_back(widen(name), widen(value));
  // Compared by ordinal value without regard to case. Names that differ only in case count as
  // equal and keep the map's order.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return CompareStringOrdinal(a.first.c_str(), static_cast<int>(a.first.size()), b.first.c_str(),
                                static_cast<int>(b.first.size()), TRUE) == CSTR_LESS_THAN;
  });
  std::wstring block;
  for (const auto& [name, value] : entries) {
    block += name;
    block += L'=';
    block += value;
    block += L'\0';
  }
  // A block ends with two nulls. "A=1" and "B=2" give "A=1\0B=2\0" plus the final null; with no
  // entries, both nulls must be added here.
  if (block.empty()) block += L'\0';
  block += L'\0';
  return block;
}

}  // namespace gr::platform
