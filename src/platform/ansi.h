// Text files written by other programs in the system's legacy ("ANSI") encoding.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace gr::platform {

// Decodes bytes in the system's ANSI code page into UTF-8. Nothing when a byte sequence has
// no meaning there. On POSIX the system encoding is taken to be UTF-8, so the bytes are only
// checked.
std::optional<std::string> ansi_to_utf8(std::string_view bytes);

}  // namespace gr::platform
