/*
 * Passes text through unchanged when it is valid UTF-8, else returns nothing.
 */
#include "platform/ansi.h"

#include "base/utf8.h"

namespace gr::platform {

std::optional<std::string> ansi_to_utf8(std::string_view bytes) {
  if (!valid_utf8(bytes)) return std::nullopt;
  return std::string(bytes);
}

}  // namespace gr::platform
