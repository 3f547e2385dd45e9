/*
 * Checks how an argument list is turned into one Windows command line. The function's output is
 * split again by a parser written here, and the result must equal the original list. A round trip
 * alone would accept needless quotes, so a second test fixes the exact text for a few inputs.
 */
#include "platform/command_line.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Splits a command line as the Microsoft C runtime does: the program name up to a blank (or
// between quotes, taken literally), then arguments with the backslash and quote rules.
std::vector<std::string> parse_command_line(const std::string& line) {
  std::vector<std::string> args;
  std::size_t i = 0;
  std::string program;
  if (i < line.size() && line[i] == '"') {
    for (++i; i < line.size() && line[i] != '"'; ++i) program += line[i];
    if (i < line.size()) ++i;
  } else {
    // Backslashes have no special meaning in the program name, quoted or not, so the escaping
    // rules start only with the first argument.
    for (; i < line.size() && line[i] != ' ' && line[i] != '\t'; ++i) program += line[i];
  }
  args.push_back(program);
  for (;;) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    std::string arg;
    bool quoted = false;
    for (;;) {
      std::size_t backslashes = 0;
      while (i < line.size() && line[i] == '\\') ++backslashes, ++i;
      bool copy = true;
      // Backslashes are special only in front of a quote: 2n of them give n and leave the quote to
      // open or close, while 2n + 1 give n and a literal quote. Elsewhere they are copied
      // unchanged.
      if (i < line.size() && line[i] == '"') {
        if (backslashes % 2 == 0) {
          if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
            ++i;  // a doubled quote inside quotes stands for one quote
          } else {
            copy = false;
            quoted = !quoted;
          }
        }
        backslashes /= 2;
      }
      arg.append(backslashes, '\\');
      // A blank ends the argument only outside quotes; the end of the line ends it even inside
      // them.
      if (i >= line.size() || (!quoted && (line[i] == ' ' || line[i] == '\t'))) break;
      if (copy) arg += line[i];
      ++i;
    }
    args.push_back(arg);
  }
  return args;
}

TEST(WindowsCommandLine, RoundTripsThroughTheRuntimesSplitting) {
  const std::vector<std::vector<std::string>> cases = {
      {"C:\\kit\\tools\\convert.exe"},
      {"C:\\Program Files\\Blender\\blender.exe", "--background", "--python", "x.py"},
      {"tool.exe", ""},
      {"tool.exe", "", "", "a"},
      {"tool.exe", "two words", "tab\there", "line\nbreak", "vertical\vtab"},
      {"tool.exe", "say \"hi\"", "\"", "\"\"", "a\"b\"c"},
      {"tool.exe", "C:\\trailing\\", "C:\\with space\\", "\\\\server\\share\\"},
      {"tool.exe", "back\\\\\"quote", "\\\"", "\\", "\\\\", "end\\\\"},
      {"tool.exe", "{\"json\": [1, \"two\"]}", "%PATH%", "^&|<>", "ünïcödé ✓"},
  };
  // The list must come back with the same arguments, empty ones included, so a lost or merged
  // argument fails as well as a changed one.
  for (const auto& args : cases) {
    std::string line = gr::platform::windows_command_line(args);
    SCOPED_TRACE(line);
    EXPECT_EQ(parse_command_line(line), args);
  }
}

TEST(WindowsCommandLine, QuotesOnlyWhatNeedsQuoting) {
  EXPECT_EQ(gr::platform::windows_command_line({"a.exe", "plain", "C:\\dir\\", "a\\b"}),
            "a.exe plain C:\\dir\\ a\\b");
  EXPECT_EQ(gr::platform::windows_command_line({"a.exe", ""}), "a.exe \"\"");
  EXPECT_EQ(gr::platform::windows_command_line({"a.exe", "x y\\"}), "a.exe \"x y\\\\\"");
  EXPECT_EQ(gr::platform::windows_command_line({"a.exe", "say \"hi\""}),
            "a.exe \"say \\\"hi\\\"\"");
}

}  // namespace
