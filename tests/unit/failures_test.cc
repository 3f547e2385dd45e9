#include "base/failures.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "base/utf8.h"

namespace gr {
namespace {

namespace fs = std::filesystem;

// The library's own failure texts ("filesystem error: ...") never reach the user: every
// failure says in our words which path failed and why, as valid UTF-8, whatever the path's
// bytes and however long it is.
TEST(Failures, FileSystemFailuresAreOurOwnSentences) {
  const std::string huge = "/games/" + std::string(100000, 'x');
  struct Row {
    const char* name;
    std::exception_ptr failure;
    std::string diagnostic;
  };
  const std::error_code too_long = std::make_error_code(std::errc::filename_too_long);
  [[maybe_unused]] const std::error_code bad_bytes =
      std::make_error_code(std::errc::illegal_byte_sequence);
  const std::string too_long_text = too_long.message();
  std::vector<Row> rows = {
      {"library failure",
       std::make_exception_ptr(
           fs::filesystem_error("cannot make absolute path", utf8_path(huge), too_long)),
       "PlatformError: Cannot use this file or folder: " + shown_path(utf8_path(huge)) + "\n" +
           too_long_text},
  };
#ifndef _WIN32  // where names are bytes
  rows.push_back({"library failure as a PlatformError",
                  std::make_exception_ptr(PlatformError(fs::filesystem_error(
                      "cannot convert", fs::path("/games/\xFF"), fs::path("/b"), bad_bytes))),
                  "PlatformError: Cannot use this file or folder: /games/\xEF\xBF\xBD (with /b)\n" +
                      bad_bytes.message()});
#endif
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string text = diagnostic_text(row.failure);
    EXPECT_EQ(text, row.diagnostic);
    EXPECT_EQ(text.find("filesystem error"), std::string::npos);
    EXPECT_TRUE(valid_utf8(message_of(row.failure)));
  }
}

TEST(Failures, PlatformErrorsShowThePathAsValidUtf8) {
#ifndef _WIN32  // where names are bytes
  try {
    throw_platform("Cannot read file", fs::path("/games/TP \xFF.iso"),
                   std::make_error_code(std::errc::permission_denied));
    FAIL();
  } catch (const PlatformError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Cannot read file: /games/TP \xEF\xBF\xBD.iso\n" +
                  std::make_error_code(std::errc::permission_denied).message());
  }
#endif
  // Any other failure that quotes foreign bytes is cleaned where it is shown.
  const auto failure = std::make_exception_ptr(ValidationError("Bad name: \xFF"));
  EXPECT_EQ(diagnostic_text(failure), "ValidationError: Bad name: \xEF\xBF\xBD");
  EXPECT_EQ(message_of(failure), "Bad name: \xEF\xBF\xBD");
}

}  // namespace
}  // namespace gr
