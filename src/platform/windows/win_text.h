// UTF-8 and UTF-16 text for the Windows calls that start programs.
#pragma once

#include <cstddef>
#include <map>
#include <string>

namespace gr::platform {

// `text` (UTF-8) as UTF-16.
std::wstring widen(const std::string& text);

// The `length` UTF-16 units at `text` as UTF-8.
std::string narrow(const wchar_t* text, std::size_t length);

// The environment block CreateProcessW takes: "name=value" entries in UTF-16, sorted by name
// without regard to case as Windows expects, ended by an empty entry.
std::wstring environment_block(const std::map<std::string, std::string>& environment);

}  // namespace gr::platform
