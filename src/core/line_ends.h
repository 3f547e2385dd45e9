// Text files written line by line use the platform's line end.
#pragma once

#include <string>

namespace gr {

// `text` with every line break, LF or CR LF, made the platform's line end.
std::string with_line_ends(const std::string& text);

}  // namespace gr
