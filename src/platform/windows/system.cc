/*
 * Answers how Windows finds programs: which folders to search, which file names a bare program
 * name may have, and whether a file can count as a program. Both lists come from environment
 * variables cut at semicolons by split.
 */
#include "platform/system.h"

#include <windows.h>

#include <optional>

#include "platform/windows/win_text.h"

namespace gr::platform {

namespace {

// Empty parts are dropped, so "a;;b;" gives "a" and "b". At the last part, at is npos and substr
// stops at the end of the text.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(separator, start);
    std::string part = text.substr(start, at - start);
    if (!part.empty()) parts.push_back(std::move(part));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return parts;
}

std::optional<std::string> variable(const std::string& name) {
  const std::wstring wname = widen(name);
  // Without a buffer the call returns the size including the terminator; the second call returns
  // the length without it, hence the second resize.
  DWORD size = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  size = GetEnvironmentVariableW(wname.c_str(), value.data(), size);
  value.resize(size);
  return narrow(value.data(), value.size());
}

}  // namespace

bool legacy_path_limit() {
  return true;
}

std::vector<fs::path> search_path() {
  std::vector<fs::path> folders;
  for (const std::string& entry : split(variable("PATH").value_or(""), ';')) {
    // Entries may be quoted when they contain the separator.
    std::string folder = entry;
    if (folder.size() >= 2 && folder.front() == '"' && folder.back() == '"')
      folder = folder.substr(1, folder.size() - 2);
    folders.emplace_back(widen(folder));
  }
  return folders;
}

// The names keep the order of PATHEXT: with the fallback list, "tool" gives "tool.COM" first and
// "tool.CMD" last.
std::vector<std::string> program_file_names(const std::string& name) {
  std::vector<std::string> names;
  for (const std::string& extension :
       split(variable("PATHEXT").value_or(".COM;.EXE;.BAT;.CMD"), ';'))
    names.push_back(name + extension);
  return names;
}

// Windows has no execute permission bit to test here, and a file that cannot be examined counts as
// no program.
bool is_program(const fs::path& file) {
  std::error_code ec;
  return fs::is_regular_file(file, ec);
}

}  // namespace gr::platform
