/*
 * Copies text in one pass, dropping the CR of each CR LF and writing the platform's line end for
 * each LF; a lone CR stays.
 */
#include "core/line_ends.h"

#include "platform/files.h"

namespace gr {

std::string with_line_ends(const std::string& text) {
  const std::string end = platform::line_end();
  std::string result;
  result.reserve(text.size() + 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (text[i] == '\n')
      result += end;
    else
      result += text[i];
  }
  return result;
}

}  // namespace gr
