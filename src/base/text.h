// Text helpers: letter case, white space, lines and lengths of UTF-8 text, and path text.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace gr {

// Unicode simple case folding of UTF-8 text: every code point is replaced by its one-code-point
// folded form, so that two names that differ only in letter case fold to the same text.
// Bytes that are not valid UTF-8 are kept as they are.
std::string case_fold(const std::string& utf8);

// Unicode simple lower-casing of UTF-8 text (one code point for one code point). It differs
// from case_fold for a few letters such as the micro sign and the final sigma.
std::string lower_case(const std::string& utf8);

// The text with only the ASCII letters a-z (or A-Z) changed; every other byte is kept.
std::string ascii_upper(std::string text);
std::string ascii_lower(std::string text);

// The code points with Unicode's White_Space property: U+0009 to U+000D, U+0020, U+0085,
// U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
bool is_white_space(char32_t c);

// The text without the White_Space characters at both ends. A byte that starts no valid UTF-8
// sequence is text, not space, so that an overlong form of a space stays.
std::string trim(std::string_view text);

// The text up to its first line feed, without a carriage return before it.
std::string first_line(std::string_view text);

// The number of UTF-16 code units that the text takes: two for each code point above U+FFFF.
// An invalid byte counts as one unit, as Windows would replace it.
std::size_t utf16_length(const std::string& utf8);

// A path's text as UTF-8, in the platform's form (for messages and cache keys).
std::string utf8_text(const std::filesystem::path& path);

// A path made from UTF-8 text.
std::filesystem::path utf8_path(const std::string& text);

// A path's text as a message shows it: bytes that are not UTF-8 (a POSIX name may hold any)
// replaced by U+FFFD, and a path of thousands of characters cut in the middle, so that the
// message stays valid UTF-8 and readable.
std::string shown_path(const std::filesystem::path& path);

}  // namespace gr
