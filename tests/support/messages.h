// Small readers shared by the tests: a path as UTF-8 text, the message of a failure, the
// outcome of taking a folder lock.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/failures.h"

namespace gr::test {

// `path` as UTF-8 text, the form in which messages name it.
std::string text_of(const std::filesystem::path& path);

// The complete lines of `text` (each ended by a line feed), without their line feeds.
std::vector<std::string> lines(const std::string& text);

// The status texts of a fresh tool acquisition on a PC that already has every application, in
// order.
extern const std::vector<std::string> FRESH_ACQUISITION;

// "taken" when a Lock on `file` can be taken (and is released again), else the message of
// the exception that refused it.
std::string outcome_of_lock(const std::filesystem::path& file);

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
