/*
 * Checks the text of a wheel's RECORD file: the base64 form of its hashes, the order and quoting
 * of its rows, and which names count as such a file.
 */
#include "core/acquire/wheel_record.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace gr {
namespace {

TEST(UrlsafeBase64, UsesTheUrlAlphabetWithoutPadding) {
  // The bytes FB FF split into the six-bit values 62, 63 and 60, which give "-", "_" and "8".
  // Standard base64 would write "+/8=".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},           {"f", "Zg"},         {"fo", "Zm8"},           {"foo", "Zm9v"},
      {"foob", "Zm9vYg"}, {"\xfb\xff", "-_8"}, {"\xff\xff\xbe", "__--"}};
  for (const auto& [bytes, text] : cases) EXPECT_EQ(urlsafe_base64(bytes), text) << text;
}

TEST(WheelRecord, RowsSortedByUtf8BytesQuotedOnlyWhereNeededRecordLast) {
  // The files are given out of order, so the sorted result cannot come from the input order.
  const std::string record = wheel_record(
      "pkg-1.dist-info/RECORD",
      {{"pkg/é.py", ""}, {"pkg/a,b.py", "x"}, {"pkg/B.py", ""}, {"pkg/q\"uote\n.py", ""}});
  // Hash and size of empty content, shared by the three empty files.
  const std::string empty = "sha256=47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU,0\n";
  EXPECT_EQ(record,
            "pkg/B.py," + empty +  // upper case first
                "\"pkg/a,b.py\",sha256=LXEWQrcmsEQBYnyp-6wy9chTD7GQPMTbAiWHF5IaSIE,1\n" +
                "\"pkg/q\"\"uote\n.py\"," + empty +  // quote doubled
                "pkg/é.py," + empty +                // beyond ASCII last
                "pkg-1.dist-info/RECORD,,\n");
}

TEST(WheelRecord, RecordNamesEndWithDistInfoRecord) {
  // The suffix must match exactly, including case, and a bare RECORD outside a .dist-info folder
  // does not count.
  EXPECT_TRUE(is_record_name("a-1.dist-info/RECORD"));
  EXPECT_FALSE(is_record_name("a-1.dist-info/RECORD.jws"));
  EXPECT_FALSE(is_record_name("a-1.dist-info/record"));
  EXPECT_FALSE(is_record_name("RECORD"));
}

}  // namespace
}  // namespace gr
