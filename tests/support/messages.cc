/*
 * Backs the small text helpers of the tests with plain standard-library code. Paths become UTF-8
 * strings, a lock attempt becomes either a fixed word or the exception's message, and captured
 * output becomes a list of lines, so each result can be compared as ordinary text. The functions
 * share no state.
 */
#include "support/messages.h"

#include <exception>

#include "core/documents.h"

namespace gr::test {

const std::vector<std::string> FRESH_ACQUISITION = {"Preparing Local Tool Environment",
                                                    "Create Python Environment",
                                                    "Install Python Packages",
                                                    "Check Python Packages",
                                                    "Check Native Compiler",
                                                    "Preparing Blender",
                                                    "Install Blender Packages",
                                                    "Check Blender Packages",
                                                    "Download Icon Browser",
                                                    "Downloading Soulstruct Sources",
                                                    "Download Soulstruct Packages",
                                                    "Prepare Blender Bytecode",
                                                    "Verifying Acquired Tools"};

std::string text_of(const std::filesystem::path& path) {
  // u8string() yields char8_t elements, which do not convert to std::string, so the bytes are
  // copied one by one.
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::string outcome_of_lock(const std::filesystem::path& file) {
  try {
    // The lock lives only until the return below, so a later call can take it again.
    Lock lock(file);
    return "taken";
  } catch (const std::exception& e) {
    return e.what();
  }
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::size_t start = 0;
  // Text after the last line feed is dropped: "a\nb" gives only "a", and "a\n\n" gives "a" and an
  // empty line.
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    result.push_back(text.substr(start, end - start));
  return result;
}

}  // namespace gr::test
