// Strict UTF-8: decoding, checking, and making messages safe to show.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace gr {

// Decodes one UTF-8 sequence at `i` strictly (no overlong forms, no surrogates, nothing above
// U+10FFFF). Returns the code point and advances `i`, or returns -1 and leaves `i` alone.
std::int32_t decode_utf8(std::string_view text, std::size_t& i);

bool valid_utf8(std::string_view text);

// Appends the UTF-8 form of one code point (at most U+10FFFF, not a surrogate).
void append_utf8(char32_t c, std::string& out);

// Text in code page 437 as UTF-8: ASCII stays as it is, the upper half becomes the letters,
// signs and box drawings of that code page.
std::string cp437_to_utf8(std::string_view text);

// The text with every byte that starts no valid sequence replaced by U+FFFD, so that a
// message quoting foreign bytes is still valid UTF-8.
std::string clean_utf8(std::string_view text);

}  // namespace gr
