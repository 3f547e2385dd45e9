// Small readers shared by the tests: a path as UTF-8 text, the message of a failure.
#pragma once

#include <filesystem>
#include <string>

#include "core/failures.h"

namespace gr::test {

// `path` as UTF-8 text, the form in which messages name it.
std::string text_of(const std::filesystem::path& path);

// The message of the Failure that `action` throws, or a note that it threw none.
template <typename Action>
std::string failure_message(Action&& action) {
  try {
    action();
  } catch (const Failure& e) {
    return e.what();
  }
  return "(no failure)";
}

// The message of the ValidationError that `action` throws, or a note that it threw none.
template <typename Action>
std::string validation_message(Action&& action) {
  try {
    action();
  } catch (const ValidationError& e) {
    return e.what();
  }
  return "(no ValidationError)";
}

}  // namespace gr::test
