/*
 * Checks how JSON documents are turned into text, written to disk and read back. Tests that touch
 * the disk work in a temporary folder of their own, run `read`, `read_object`, `read_listing`,
 * `atomic` or `write_whole` there, and compare the outcome with exact text, a kind of failure or
 * the names left in the folder. The parameterized suites draw named rows from tables, so a new
 * edge case is usually one more row. Expected texts that contain line feeds pass through
 * `with_platform_line_ends` before they are compared. No test relies on files of another, so they
 * may run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/failures.h"
#include "core/documents.h"
#include "platform/files.h"
#include "support/messages.h"
#include "support/temp_dir.h"

namespace gr {
namespace {

namespace fs = std::filesystem;

// True when every byte sequence of `text` is well-formed UTF-8.
bool is_utf8(const std::string& text) {
  // `i` stands on the first byte of a sequence at the top of each pass. The loop header has no
  // step because the length to move by is known only inside the body.
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The top bits of the first byte give the length of the sequence; 0 marks a byte that cannot
    // begin one, such as 0x82 or anything from 0xF8 up. For 0xE2, masking with 0xF0 leaves 0xE0,
    // so n is 3 and two continuation bytes must follow.
    std::size_t n = c < 0x80             ? 1
                    : (c & 0xE0) == 0xC0 ? 2
                    : (c & 0xF0) == 0xE0 ? 3
                    : (c & 0xF8) == 0xF0 ? 4
                                         : 0;
    // Checking the length here keeps the inner loop within the text: if E2 82 are the last two
    // bytes, i + 3 passes the size and the text is refused before a third byte is looked at.
    if (n == 0 || i + n > text.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

// One value and the exact text expected for it, both from `document_text` and in the file that
// `atomic` writes.
struct TextCase {
  const char* name;
  Json value;
  std::string text;  // with "\n" line ends, as on POSIX
};

// GoogleTest finds this function through the namespace of its argument, so it must stay beside
// `TextCase`. Without it a failing case would be shown as a dump of the object's bytes.
void PrintTo(const TextCase& c, std::ostream* os) {
  *os << c.name;
}

std::vector<TextCase> text_cases() {
  // The members are added as schema, files, kind, which is not alphabetical, so the expected text
  // also proves that insertion order is kept.
  Json kinds = Json::object();
  kinds["schema"] = 1;
  kinds["files"] = Json::array();
  kinds["kind"] = Json::object();

  Json nested = Json::object();
  // Empty containers stay on one line as [] or {}, whereas a list holding a single text is still
  // spread over three lines.
  nested["list"] = Json::array({1, Json::array(), Json::object(), Json::array({"x"})});
  nested["inner"] = Json::object({{"z", nullptr}, {"a", true}});

  // The `ull` suffix is needed because 18446744073709551615 is 2^64 - 1, beyond a signed 64-bit
  // integer. The fractions pin down their spelling: 100.0 keeps its zero, 1e100 gains a plus sign
  // and -2.5e-7 gets a two-digit exponent.
  Json numbers = Json::array({-7, 18446744073709551615ull, 1.5, 100.0, 0.1, 1e100, -2.5e-7, false});

  // Characters beyond ASCII become four-digit escapes in lower-case hex, and one above U+FFFF
  // becomes two of them. For U+1F600, subtracting 0x10000 leaves 0xF600: the upper ten bits, 0x3D,
  // give d83d and the lower ten, 0x200, give de00. The slash stays unescaped, while delete (0x7F)
  // is escaped although it is ASCII.
  return {
      {"SmallObject", Json::object({{"a", 1}}), "{\n  \"a\": 1\n}\n"},
      {"EmptyMembers", kinds, "{\n  \"schema\": 1,\n  \"files\": [],\n  \"kind\": {}\n}\n"},
      {"NestedEmptyContainers", nested,
       "{\n  \"list\": [\n    1,\n    [],\n    {},\n    [\n      \"x\"\n    ]\n  ],\n"
       "  \"inner\": {\n    \"z\": null,\n    \"a\": true\n  }\n}\n"},
      {"Numbers", numbers,
       "[\n  -7,\n  18446744073709551615,\n  1.5,\n  100.0,\n  0.1,\n  1e+100,\n  -2.5e-07,\n"
       "  false\n]\n"},
      {"NonAscii", Json("caf\xC3\xA9 \xF0\x9F\x98\x80"), "\"caf\\u00e9 \\ud83d\\ude00\"\n"},
      {"ShortEscapes", Json(std::string("\n\r\t\b\f\"\\/")), "\"\\n\\r\\t\\b\\f\\\"\\\\/\"\n"},
      {"OtherControlsAndDelete", Json(std::string("\x01\x1f\x7f\xC2\x80\xEF\xBF\xBF", 8)),
       "\"\\u0001\\u001f\\u007f\\u0080\\uffff\"\n"},
      {"EscapedMemberName", Json::object({{"k\xC3\xA9y\n", Json::object()}}),
       "{\n  \"k\\u00e9y\\n\": {}\n}\n"},
      {"EmptyTopLevel", Json::object(), "{}\n"},
  };
}

class DocumentText : public ::testing::TestWithParam<TextCase> {};

// `text` with each line feed written as the platform's line end (CR LF on Windows).
std::string with_platform_line_ends(const std::string& text) {
  // The result is built separately because a single line feed may grow into two characters.
  std::string out;
  for (char ch : text) {
    if (ch == '\n')
      out += platform::line_end();
    else
      out += ch;
  }
  return out;
}

// Takes the value along two routes, directly to text and through a file, and holds both to the
// same expected bytes before reading the file back into a value.
TEST_P(DocumentText, IsExactAndReadsBack) {
  const TextCase& c = GetParam();
  const std::string expected = with_platform_line_ends(c.text);
  EXPECT_EQ(document_text(c.value), expected);

  test::TempDir dir;
  atomic(dir / "doc.json", c.value);
  // On Windows the expected text contains CR LF, so this helper has to return the file's bytes
  // without translating line ends.
  const std::string written = test::read_file(dir / "doc.json");
  EXPECT_EQ(written, expected);
  // The cast matters: where char is signed, a byte such as 0xC3 is negative and would pass as
  // smaller than 0x80.
  for (char ch : written) EXPECT_LT(static_cast<unsigned char>(ch), 0x80);
  EXPECT_EQ(read(dir / "doc.json"), c.value);
}

// The last argument names each test after its case, so case names must be unique within the table
// and consist of characters GoogleTest accepts in a test name.
INSTANTIATE_TEST_SUITE_P(Forms, DocumentText, ::testing::ValuesIn(text_cases()),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Documents, SmallObjectIsThirteenBytesOrSixteenWithCrLf) {
  test::TempDir dir;
  atomic(dir / "a.json", Json::object({{"a", 1}}));
  // The text is an opening brace, two spaces, "a": 1 and a closing brace with three line feeds: 1
  // + 2 + 6 + 1 + 3 = 13 bytes. Each of the three line ends takes one byte more as CR LF, which
  // gives 16.
  EXPECT_EQ(fs::file_size(dir / "a.json"), std::string(platform::line_end()) == "\r\n" ? 16u : 13u);
}

TEST(Documents, ReadModifyWriteKeepsMemberOrder) {
  test::TempDir dir;
  test::write_file(dir / "doc.json", "{\"zeta\": 1, \"alpha\": {\"y\": 2, \"b\": 3}, \"mid\": 4}");
  Json doc = read_object(dir / "doc.json");
  doc["alpha"]["b"] = 30;
  doc["zeta"] = "replaced";
  doc["new"] = nullptr;
  atomic(dir / "doc.json", doc);
  // Assigning to `zeta` and to the inner `b` leaves them in their places, and `new`, which did not
  // exist, goes to the end. Its null is written out as a member, not treated as absent.
  EXPECT_EQ(test::read_file(dir / "doc.json"),
            with_platform_line_ends(
                "{\n  \"zeta\": \"replaced\",\n  \"alpha\": {\n    \"y\": 2,\n    \"b\": 30\n  },\n"
                "  \"mid\": 4,\n  \"new\": null\n}\n"));
}

TEST(Documents, LeadingByteOrderMarkIsSkipped) {
  test::TempDir dir;
  test::write_file(dir / "plain.json", "{\"a\": [1, \"\xC3\xA9\"]}");
  test::write_file(dir / "bom.json", "\xEF\xBB\xBF{\"a\": [1, \"\xC3\xA9\"]}");
  // Apart from the three leading bytes EF BB BF the files are identical, so the mark must leave no
  // trace in the value.
  EXPECT_EQ(read(dir / "bom.json"), read(dir / "plain.json"));
}

// A std::string carries its own length, which lets a case contain NUL bytes.
struct NamedText {
  const char* name;
  std::string bytes;
};

void PrintTo(const NamedText& c, std::ostream* os) {
  *os << c.name;
}

class RefusedDocument : public ::testing::TestWithParam<NamedText> {};

TEST_P(RefusedDocument, IsAValidationErrorWithAUtf8Message) {
  test::TempDir dir;
  // A file name that is not UTF-8 itself: the message quotes it and must still be UTF-8.
  const fs::path file = dir / "doc\xFF.json";
  test::write_file(file, GetParam().bytes);
  // A try block is used in place of EXPECT_THROW because the message is examined too. A failure of
  // another type is not caught here and is reported by GoogleTest.
  try {
    read(file);
    FAIL() << "accepted";
  } catch (const ValidationError& e) {
    const std::string message = e.what();
    EXPECT_TRUE(is_utf8(message)) << message;
    // With start position 0, `rfind` can match only at the very beginning, so this tests for a
    // prefix.
    EXPECT_EQ(message.rfind("Invalid JSON document: ", 0), 0u) << message;
    // A document whose list is read row by row is refused alike.
    const ListReader nothing{[](std::uint64_t) {}, [](Json&&) {}};
    EXPECT_EQ(test::validation_message([&] { read_listing(file, "a", nothing); }), message);
  }
}

// Texts with NUL bytes pass an explicit length, since a plain literal would end at the first NUL.
// The literal in `Utf16WithoutMark` is split before the 1 because a backslash, 0 and 1 together
// would be one octal escape. Among the byte cases, C0 AF is an overlong spelling of the slash, ED
// A0 80 encodes the surrogate U+D800, and E2 82 lacks its third byte. `SecondByteOrderMark` shows
// that just one mark is skipped.
INSTANTIATE_TEST_SUITE_P(
    Texts, RefusedDocument,
    ::testing::Values(NamedText{"Utf16WithMark", std::string("\xFF\xFE{\0}\0", 6)},
                      NamedText{"Utf16WithoutMark", std::string("{\0\"\0a\0\"\0:\0"
                                                                "1\0}\0",
                                                                14)},
                      NamedText{"InvalidByteInString", "{\"a\": \"\xFF\"}"},
                      NamedText{"InvalidByteOutsideString", "{\"a\": 1}\xFF"},
                      NamedText{"OverlongSlash", "{\"a\": \"\xC0\xAF\"}"},
                      NamedText{"EncodedSurrogate", "{\"a\": \"\xED\xA0\x80\"}"},
                      NamedText{"TruncatedSequence", "{\"a\": \"\xE2\x82\"}"},
                      NamedText{"NulAfterValue", std::string("{}\0garbage", 10)},
                      NamedText{"NulInString", std::string("{\"a\": \"x\0y\"}", 12)},
                      NamedText{"SecondByteOrderMark", "\xEF\xBB\xBF\xEF\xBB\xBF{}"},
                      NamedText{"LoneSurrogateEscape", "{\"a\": \"\\ud800\"}"},
                      NamedText{"TrailingText", "{} {}"}, NamedText{"Empty", ""},
                      NamedText{"Truncated", "{\"a\": "}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Texts at the edge of what a document may hold: read, then written back exactly.
class AcceptedDocument : public ::testing::TestWithParam<NamedText> {};

TEST_P(AcceptedDocument, IsReadAndWrittenBackExactly) {
  test::TempDir dir;
  test::write_file(dir / "doc.json", GetParam().bytes);
  const Json value = read(dir / "doc.json");
  atomic(dir / "copy.json", value);
  EXPECT_EQ(read(dir / "copy.json"), value);
  // Comparing the texts as well would reveal a change in spelling or member order even if the two
  // values counted as equal.
  EXPECT_EQ(document_text(read(dir / "copy.json")), document_text(value));
}

// The depth case uses `MAX_DEPTH` itself, so the limit is inclusive. The 2000 brackets and the
// digits stand inside quoted texts or a member name, where they must count neither as nesting nor
// as numbers; the escaped quotation mark must not end the text early. The last row holds the
// largest unsigned and the smallest signed 64-bit number.
INSTANTIATE_TEST_SUITE_P(
    Texts, AcceptedDocument,
    ::testing::Values(
        NamedText{"DeepestAllowed", std::string(MAX_DEPTH, '[') + std::string(MAX_DEPTH, ']')},
        NamedText{"BracketsInsideTexts",
                  "{\"a\": \"" + std::string(2000, '[') + "\\\"{{{\", \"b\": [\"]]]\"]}"},
        NamedText{"DigitsInsideTexts", "{\"123456789012345678901234567890\": \"-1e999999\"}"},
        NamedText{"LargestWholeNumbers",
                  "[18446744073709551615, -9223372036854775808, 0, -0, 1e308]"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A document file is checked and parsed a piece at a time (64 KiB). Each case puts `text`
// into a document so that the file's first piece ends `cut` bytes into it: whatever stands
// across the cut (a character's bytes, an escape, a number) must be judged as it is in one
// piece. `description` is the refusal's second line, empty when the document is read.
struct CutText {
  const char* name;
  std::string text;
  // Counts bytes of `text` alone, without the bracket the test puts in front. A value larger than
  // the text makes the test's own position check fail.
  std::size_t cut;
  std::string description;
  // Stands last and has a default, so rows without a mark can leave it out.
  bool byte_order_mark = false;
};

void PrintTo(const CutText& c, std::ostream* os) {
  *os << c.name;
}

class TextCutBetweenPieces : public ::testing::TestWithParam<CutText> {};

TEST_P(TextCutBetweenPieces, IsJudgedAsInOnePiece) {
  // Must equal the piece size the reader works with. With another value the cases could still
  // pass, but the cut would no longer fall inside `text`.
  constexpr std::size_t kPiece = 65536;
  const CutText& c = GetParam();
  const std::string mark = c.byte_order_mark ? "\xEF\xBB\xBF" : "";
  // Leading white space moves the text to its place; a document may begin with any amount.
  const std::string document =
      mark + std::string(kPiece - mark.size() - c.cut - 1, ' ') + "[" + c.text + "]";
  // Confirms the padding. With a cut of 2 and no mark there are 65533 spaces, the bracket has
  // index 65533 and `text` begins at 65534, which leaves two of its bytes in the first 65536. The
  // three-byte mark reduces the spaces to 65530 and the indexes stay the same.
  ASSERT_EQ(document.substr(kPiece - c.cut - 1, c.cut + 1), "[" + c.text.substr(0, c.cut));
  test::TempDir dir;
  test::write_file(dir / "doc.json", document);
  const ListReader nothing{[](std::uint64_t) {}, [](Json&&) {}};
  if (c.description.empty()) {
    // The short text parsed in one go serves as the yardstick, because leading spaces add nothing
    // to the value.
    EXPECT_EQ(read(dir / "doc.json"), Json::parse("[" + c.text + "]"));
    // The top level is a list, so there is no member `files` to hand over; what counts is that
    // this route accepts the same bytes as `read`.
    EXPECT_NO_THROW(read_listing(dir / "doc.json", "files", nothing));
    return;
  }
  const std::string expected =
      "Invalid JSON document: " + test::text_of(dir / "doc.json") + "\n" + c.description;
  EXPECT_EQ(test::validation_message([&] { read(dir / "doc.json"); }), expected);
  EXPECT_EQ(test::validation_message([&] { read_listing(dir / "doc.json", "files", nothing); }),
            expected);
}

// The cut is counted from the opening quotation mark: a cut of 2 in the first row leaves that mark
// and E2 before it, and 82 AC after it. The literal with E2 and A is split because A is a hex
// digit and would join the escape. `FractionAfterTheCut` starts with 2^64, which as a whole number
// would be refused; the .5 that makes it acceptable comes in the next piece. The 600 brackets
// exceed the limit of 512 unless they belong to a text.
INSTANTIATE_TEST_SUITE_P(
    Texts, TextCutBetweenPieces,
    ::testing::Values(
        CutText{"ThreeByteCharacterAfterItsFirstByte", "\"\xE2\x82\xAC\"", 2, ""},
        CutText{"FourByteCharacterInItsMiddle", "\"\xF0\x9F\x98\x80\"", 3, ""},
        CutText{"FirstByteThenNoContinuation",
                "\"\xE2"
                "A\"",
                2, "The text is not valid UTF-8."},
        CutText{"ContinuationAfterACompleteCharacter", "\"\xC3\xA9\x82\"", 3,
                "The text is not valid UTF-8."},
        CutText{"CharacterAfterTheByteOrderMark", "\"\xC3\xA9\"", 2, "", true},
        // Escaped, the quotation mark does not end the text: the brackets after it are text.
        CutText{"EscapedQuotationMark", "\"\\\"" + std::string(600, '[') + "\"", 2, ""},
        CutText{"BracketsAfterTheText", "\"a\"," + std::string(600, '['), 4,
                "The document is nested too deeply (more than 512 levels)."},
        CutText{"WholeNumberBeyond64Bits", "123456789012345678901234567890", 10,
                "The whole number 123456789012345678901234567890 is too large: whole numbers "
                "must fit in 64 bits."},
        CutText{"WholeNumberAtTheEdge", "18446744073709551615", 19, ""},
        CutText{"FractionAfterTheCut", "18446744073709551616.5", 20, ""},
        // The kinds keep their order wherever they stand: a byte that is not UTF-8 after the
        // cut comes before a nesting fault before it.
        CutText{"Utf8FaultAfterANestingFault", std::string(600, '[') + "\"\xFF\"", 2,
                "The text is not valid UTF-8."}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(ReadListing, HandsOverTheTopLevelListAndKeepsTheRest) {
  test::TempDir dir;
  // The name `files` also occurs inside `other` and inside a list, and `files2` merely begins
  // alike; none of these may be mistaken for the top-level member.
  test::write_file(dir / "doc.json",
                   R"({"files": [{"path": "a", "n": [1]}, 2, [3, [4]]], "other": {"files": [5]},
                       "more": [{"files": [6]}], "files2": [7]})");
  std::vector<Json> rows;
  int starts = 0;
  // The first callback runs when the list begins and the second once per row. A row arrives as an
  // rvalue, so it can be moved into `rows` without a copy.
  const Json document =
      read_listing(dir / "doc.json", "files",
                   ListReader{[&](std::uint64_t) { ++starts; },
                              [&](Json&& row) { rows.push_back(std::move(row)); }});
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(Json(rows), Json::parse(R"([{"path": "a", "n": [1]}, 2, [3, [4]]])"));
  Json expected = read(dir / "doc.json");
  // The returned document keeps an empty list where the rows were, so the expectation is the full
  // reading with that member emptied.
  expected["files"] = Json::array();
  EXPECT_EQ(document, expected);
  EXPECT_EQ(document_text(document), document_text(expected));  // member order kept

  // A later member of that name replaces the earlier one, as in the document `read` gives.
  test::write_file(dir / "twice.json", R"({"files": [1, 2], "x": 0, "files": [3]})");
  rows.clear();
  starts = 0;
  // A repeated `files` begins the list again, so a collecting reader has to drop its earlier rows
  // in the first callback. For twice.json the rows are 1, 2, then none at the second start, then
  // 3; without the clearing they would end as 1, 2, 3.
  const ListReader restart{[&](std::uint64_t) {
                             ++starts;
                             rows.clear();
                           },
                           [&](Json&& row) { rows.push_back(std::move(row)); }};
  EXPECT_EQ(read_listing(dir / "twice.json", "files", restart)["files"], Json::array());
  EXPECT_EQ(starts, 2);
  EXPECT_EQ(Json(rows), Json::parse("[3]"));
  test::write_file(dir / "replaced.json", R"({"files": [1, 2], "files": "none"})");
  rows.clear();
  // The later member is a text and not a list, so it appears in the returned document itself.
  EXPECT_EQ(read_listing(dir / "replaced.json", "files", restart)["files"], "none");

  // Only a top-level object's member is a list to hand over.
  test::write_file(dir / "array.json", R"([{"files": [1]}, [2]])");
  rows.clear();
  EXPECT_EQ(read_listing(dir / "array.json", "files", restart), read(dir / "array.json"));
  EXPECT_TRUE(rows.empty());
}

TEST(Documents, WholeNumbersAtTheEdgeKeepEveryDigit) {
  test::TempDir dir;
  // A detour through a double would turn the first number into 18446744073709551616, so both have
  // to remain integers from text to text.
  test::write_file(dir / "doc.json", "[18446744073709551615, -9223372036854775808]");
  atomic(dir / "copy.json", read(dir / "doc.json"));
  EXPECT_EQ(test::read_file(dir / "copy.json"),
            with_platform_line_ends("[\n  18446744073709551615,\n  -9223372036854775808\n]\n"));
}

TEST(Documents, NestingDepthCountsContainerLevels) {
  EXPECT_EQ(nesting_depth(Json(1)), 0u);
  EXPECT_EQ(nesting_depth(Json::object()), 1u);
  // The outer list is level 1, the list inside it level 2 and the object level 3; the plain values
  // add nothing.
  EXPECT_EQ(nesting_depth(Json::array({1, Json::array({Json::object({{"a", 1}})}), 2})), 3u);
}

TEST(Documents, AtomicRefusesWhatReadWouldRefuse) {
  test::TempDir dir;
  Json value = Json::array();
  // The value starts at depth 1 and the loop wraps it `MAX_DEPTH` times, which ends exactly one
  // level above the limit.
  for (std::size_t i = 1; i < MAX_DEPTH + 1; ++i) value = Json::array({std::move(value)});
  EXPECT_THROW(atomic(dir / "deep.json", value), GenericFailure);
  EXPECT_FALSE(fs::exists(dir / "deep.json"));
  // Looks at the whole folder because a leftover temporary file would have a different name from
  // deep.json.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(Documents, MissingFileIsAPlatformError) {
  test::TempDir dir;
  EXPECT_THROW(read(dir / "absent.json"), PlatformError);
  // Both cases are failures to read the file, which callers can tell by type from the
  // `ValidationError` given for bad content.
  EXPECT_THROW(read(dir.path()), PlatformError);  // a folder cannot be read as a document
}

TEST(Documents, ReadObjectRefusesOtherValues) {
  test::TempDir dir;
  test::write_file(dir / "list.json", "[1, 2]");
  // The text is valid JSON and `read` would take it; the refusal is about the top-level value not
  // being an object.
  EXPECT_THROW(read_object(dir / "list.json"), GenericFailure);
}

TEST(Documents, AtomicCreatesMissingFoldersAndLeavesOnlyTheDocument) {
  test::TempDir dir;
  const fs::path file = dir / "a/b/c/state.json";
  atomic(file, Json::object({{"v", 1}}));
  // The second write finds the folders and the document already there and has to replace the old
  // content.
  atomic(file, Json::object({{"v", 2}}));
  EXPECT_EQ(read(file), Json::object({{"v", 2}}));
  std::vector<fs::path> entries;
  for (const auto& entry : fs::directory_iterator(dir / "a/b/c")) entries.push_back(entry.path());
  EXPECT_EQ(entries, std::vector<fs::path>{file});
}

TEST(Documents, RefusedRenameRemovesTheTemporaryFile) {
  test::TempDir dir;
  // A non-empty folder in the document's place cannot be replaced by a file.
  test::write_file(dir / "doc.json/keep.txt", "kept");
  EXPECT_THROW(atomic(dir / "doc.json", Json::object()), PlatformError);
  EXPECT_EQ(test::read_file(dir / "doc.json/keep.txt"), "kept");
  std::vector<fs::path> entries;
  // The iterator does not descend into folders, so keep.txt is not listed, whereas a temporary
  // file left beside doc.json would be.
  for (const auto& entry : fs::directory_iterator(dir.path())) entries.push_back(entry.path());
  EXPECT_EQ(entries, std::vector<fs::path>{dir / "doc.json"});
}

}  // namespace
}  // namespace gr

namespace gr {
namespace {

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  // Directory iteration has no defined order, so the names are sorted to make them comparable with
  // a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Documents, ASuccessfulWriteRemovesTheTemporaryFilesThatAKillLeftOfThatDocument) {
  test::TempDir dir;
  struct Case {
    const char* name;
    bool removed;
  };
  // A leftover is recognised by the document's full name, a dot, eight characters from lower-case
  // letters, digits and underscore, and .tmp. The upper-case row ends in 5 instead of 4 so that it
  // remains a separate file on a file system that ignores case.
  const Case cases[] = {
      {"state.json.a1b2c3d4.tmp", true},
      {"state.json.zz_9zz_9.tmp", true},
      {"state.json.A1B2C3D5.tmp", false},   // not a name of ours
      {"state.json.a1b2c3d.tmp", false},    // seven characters
      {"state.json.a1b2c3d4e.tmp", false},  // nine
      {"state.json.a1b2c3d4.bak", false},
      {"other.json.a1b2c3d4.tmp", false},  // another document's
      {"xstate.json.a1b2c3d4.tmp", false},
  };
  for (const Case& c : cases) test::write_file(dir / c.name, "half");
  atomic(dir / "state.json", Json::object({{"v", 1}}));
  // The document itself is expected as well as the rows not marked as removed, since the write
  // creates it during the same call.
  std::vector<std::string> expected{"state.json"};
  for (const Case& c : cases)
    if (!c.removed) expected.push_back(c.name);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(dir.path()), expected);
}

TEST(Documents, WriteWholeAsANewFileNeverReplacesAnExistingOne) {
  test::TempDir dir;
  const struct {
    const char* name;
    const char* existing;  // nullptr: no file yet
  } cases[] = {{"new.dat", nullptr}, {"empty.dat", ""}, {"players.dat", "the player's own"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // This tests the pointer and not the text: the "" of empty.dat means a file that exists with
    // no content, and it must be protected like any other.
    if (c.existing) test::write_file(dir / c.name, c.existing);
    if (c.existing) {
      EXPECT_THROW(write_whole(dir / c.name, "default", Placement::create_new), PlatformError);
      EXPECT_EQ(test::read_file(dir / c.name), c.existing);
    } else {
      write_whole(dir / c.name, "default", Placement::create_new);
      EXPECT_EQ(test::read_file(dir / c.name), "default");
    }
  }
  // No temporary file is left behind in either case.
  EXPECT_EQ(names_in(dir.path()),
            (std::vector<std::string>{"empty.dat", "new.dat", "players.dat"}));
}

// --- the canonical text ---

TEST(CanonicalText, SortsMembersAndEscapesAsDocumented) {
  Json identity = Json::object();
  identity["kit_sha256"] = std::string(64, 'a');
  Json sources = Json::object();
  // A braced list of name and value pairs makes an object; the names are given out of order here
  // so that sorting has something to do inside a list's element too.
  sources["files"] = Json::array({Json{{"sha256", "b"}, {"path", "x/y"}}});
  sources["dsr"] = "C:\\Games\\DS\u00e9 \"R\"\t\x01\U0001F600/";
  sources["disc"] = Json{{"sha256", "c"}, {"path", "D:\\tp.iso"}};
  identity["sources"] = sources;
  // The canonical text is a single line without a final line end, with a space after each comma
  // and colon. Sorting applies at each level: disc, dsr, files, and path before sha256.
  EXPECT_EQ(canonical_text(identity),
            "{\"kit_sha256\": \"" + std::string(64, 'a') +
                "\", \"sources\": {\"disc\": {\"path\": \"D:\\\\tp.iso\", \"sha256\": \"c\"}, "
                "\"dsr\": \"C:\\\\Games\\\\DS\\u00e9 \\\"R\\\"\\t\\u0001\\ud83d\\ude00/\", "
                "\"files\": [{\"path\": \"x/y\", \"sha256\": \"b\"}]}}");
}

TEST(SameJson, IgnoresMemberOrderButNotListOrder) {
  EXPECT_TRUE(same_json(Json::parse(R"({"a": 1, "b": {"c": [1, 2]}})"),
                        Json::parse(R"({"b": {"c": [1, 2]}, "a": 1})")));
  EXPECT_FALSE(same_json(Json::parse(R"({"c": [1, 2]})"), Json::parse(R"({"c": [2, 1]})")));
  // The second object contains everything in the first, so this would catch a comparison that
  // walks through the members of one side only.
  EXPECT_FALSE(same_json(Json::parse(R"({"a": 1})"), Json::parse(R"({"a": 1, "b": 2})")));
}

}  // namespace
}  // namespace gr
