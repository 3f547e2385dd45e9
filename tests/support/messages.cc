#include "support/messages.h"

#include <exception>

#include "core/documents.h"

namespace gr::test {

std::string text_of(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::string outcome_of_lock(const std::filesystem::path& file) {
  try {
    Lock lock(file);
    return "taken";
  } catch (const std::exception& e) {
    return e.what();
  }
}

}  // namespace gr::test
