// Text helpers for package paths: letter case and lengths of UTF-8 text.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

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
