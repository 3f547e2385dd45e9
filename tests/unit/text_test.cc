#include <gtest/gtest.h>

#include "base/text.h"

namespace gr {
namespace {

struct CaseRow {
  const char* text;
  const char* folded;
  const char* lowered;
};

TEST(Text, CaseFoldingAndLowerCasing) {
  const std::vector<CaseRow> rows = {
      {"Data/A.BIN", "data/a.bin", "data/a.bin"},
      {"\xC3\x84\xC3\x96\xC3\x9C", "\xC3\xA4\xC3\xB6\xC3\xBC", "\xC3\xA4\xC3\xB6\xC3\xBC"},  // ÄÖÜ
      {"\xC3\x9F", "\xC3\x9F", "\xC3\x9F"},                          // ß has no one-letter folding
      {"\xCE\xA3\xCF\x82", "\xCF\x83\xCF\x83", "\xCF\x83\xCF\x82"},  // Σς: only folding joins them
      {"\xC2\xB5", "\xCE\xBC", "\xC2\xB5"},                          // micro sign
      {"\xC4\xB0", "\xC4\xB0", "i"},                                 // İ
      {"\xD0\x96\xD0\xB0", "\xD0\xB6\xD0\xB0", "\xD0\xB6\xD0\xB0"},  // Жа
      {"\xE1\xBA\x9E", "\xC3\x9F", "\xC3\x9F"},                      // ẞ
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8", "\xF0\x90\x90\xA8"},  // Deseret, four bytes
      {"a\xFF"
       "B\xC3",
       "a\xFF"
       "b\xC3",
       "a\xFF"
       "b\xC3"},  // invalid bytes kept
  };
  for (const CaseRow& row : rows) {
    EXPECT_EQ(case_fold(row.text), row.folded) << row.text;
    EXPECT_EQ(lower_case(row.text), row.lowered) << row.text;
  }
}

TEST(Trim, RemovesEveryUnicodeWhiteSpaceAtBothEndsOnly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"  /games/tp.iso  ", "/games/tp.iso"},
      {"\u00a0\u3000/x y/\u2028\u2029", "/x y/"},
      {"\u1680\u2000\u200a\u202f\u205f\u0085a\u0085", "a"},
      {"  Dark Souls\u00a0Remastered ", "Dark Souls\u00a0Remastered"},
      {" Ünïcødé {braces} ", "Ünïcødé {braces}"},
      {"\u200b/zero-width\u200b", "\u200b/zero-width\u200b"},  // not white space
      {"\xff bad \xfe", "\xff bad \xfe"},
      // An overlong form of U+00A0 is not a character, so it is not white space either.
      {"\xC0\xA0/x\xC0\xA0", "\xC0\xA0/x\xC0\xA0"},
      {"\xE0\x80\xA0 y", "\xE0\x80\xA0 y"},
  };
  for (const auto& [text, trimmed] : cases) EXPECT_EQ(trim(text), trimmed) << text;
}

TEST(Text, Utf16Length) {
  EXPECT_EQ(utf16_length(""), 0u);
  EXPECT_EQ(utf16_length("abc"), 3u);
  EXPECT_EQ(utf16_length("\xC3\xA9\xE2\x82\xAC"), 2u);  // é€
  EXPECT_EQ(utf16_length("\xF0\x9F\x98\x80"), 2u);      // an emoji: a surrogate pair
  EXPECT_EQ(utf16_length("\xFF\xC3"), 2u);              // invalid bytes count one each
  EXPECT_EQ(utf16_length("\xED\xA0\x80"), 3u);          // an encoded surrogate is invalid
}

struct ShownRow {
  std::string path;
  std::string shown;
};

TEST(Text, ShownPathIsValidUtf8AndShortEnough) {
  const std::string long_name(3000, 'a');
  const std::vector<ShownRow> rows = {
      {"/games/Gloamreach \xC3\xBCn\xC3\xAF {USA}", "/games/Gloamreach \xC3\xBCn\xC3\xAF {USA}"},
      {"/games/\xFF\xFE/x\xC3", "/games/\xEF\xBF\xBD\xEF\xBF\xBD/x\xEF\xBF\xBD"},
      {"/" + long_name, "/" + std::string(399, 'a') + "\xE2\x80\xA6" + std::string(400, 'a')},
      // A cut never splits a letter: the part before the ellipsis ends before the two-byte ü.
      {"/" + std::string(398, 'a') + "\xC3\xBC" + long_name,
       "/" + std::string(398, 'a') + "\xE2\x80\xA6" + std::string(400, 'a')},
  };
  for (const ShownRow& row : rows) {
    SCOPED_TRACE(row.path.substr(0, 60));
#ifdef _WIN32
    if (row.path.find('\xFF') != std::string::npos) continue;  // no such name on Windows
#endif
    EXPECT_EQ(shown_path(utf8_path(row.path)), row.shown);
  }
}

}  // namespace
}  // namespace gr
