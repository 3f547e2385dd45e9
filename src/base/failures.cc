/*
 * Builds the messages that failures carry and turns an exception back into text. Constructors and
 * throw_platform put paths through shown_path and system codes through error_line. Later,
 * diagnostic_text walks the nested causes through append, while message_of gives the outermost
 * message alone.
 */
#include "base/failures.h"

#include "base/text.h"
#include "base/utf8.h"

namespace gr {

// The base class is built first, so shown_path reads `log` before the last initializer moves it
// into log_.
CommandFailed::CommandFailed(std::int64_t returncode, std::filesystem::path log)
    : RuntimeFailure("Conversion failed (code " + std::to_string(returncode) + "). See " +
                     shown_path(log)),
      returncode_(returncode),
      log_(std::move(log)) {}

namespace {

std::string filesystem_message(const std::filesystem::filesystem_error& e) {
  std::string message = "Cannot use this file or folder";
  if (!e.path1().empty()) message += ": " + shown_path(e.path1());
  if (!e.path2().empty()) message += " (with " + shown_path(e.path2()) + ")";
  return message + "\n" + error_line(e.code());
}

}  // namespace

PlatformError::PlatformError(const std::filesystem::filesystem_error& e)
    : Failure(filesystem_message(e)), code_(e.code()) {}

void throw_platform(const std::string& what, const std::filesystem::path& path,
                    std::error_code code) {
  std::string message = what;
  if (!path.empty()) message += ": " + shown_path(path);
  message += "\n" + error_line(code);
  throw PlatformError(message, code);
}

std::string error_line(std::error_code code) {
  std::string text = code.message();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  return text;
}

namespace {

// Failure is tested first so that its virtual kind() gives the most derived name, "CommandFailed"
// rather than "RuntimeFailure".
std::string kind_of(const std::exception& e) {
  if (auto* f = dynamic_cast<const Failure*>(&e)) return f->kind();
  if (dynamic_cast<const Cancelled*>(&e)) return "Cancelled";
  if (dynamic_cast<const std::filesystem::filesystem_error*>(&e)) return "PlatformError";
  if (dynamic_cast<const std::system_error*>(&e)) return "PlatformError";
  return "GenericFailure";
}

// Calls itself for each nested cause, so the outermost failure comes first. The recursion ends
// when rethrow_if_nested finds no cause and returns.
void append(std::string& out, const std::exception& e, bool first) {
  out += first ? "" : "\nCaused by ";
  out += kind_of(e);
  out += ": ";
  if (auto* library = dynamic_cast<const std::filesystem::filesystem_error*>(&e))
    out += filesystem_message(*library);
  else
    out += e.what();
  try {
    std::rethrow_if_nested(e);
  } catch (const std::exception& cause) {
    append(out, cause, false);
  } catch (...) {
    out += "\nCaused by an unknown failure";
  }
}

}  // namespace

std::string diagnostic_text(const std::exception& e) {
  std::string out;
  append(out, e, true);
  // Cleaned once here, because what() of a foreign exception may hold bytes that are not UTF-8.
  return clean_utf8(out);
}

std::string diagnostic_text(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return diagnostic_text(ex);
  } catch (...) {
    return "GenericFailure: unknown failure";
  }
}

std::string message_of(std::exception_ptr e) {
  try {
    // Rethrowing recovers the type. The filesystem_error handler must stay ahead of the
    // std::exception one, which would also match it and show the library's text.
    std::rethrow_exception(e);
  } catch (const std::filesystem::filesystem_error& ex) {
    return filesystem_message(ex);
  } catch (const std::exception& ex) {
    return clean_utf8(ex.what());
  } catch (...) {
    return "unknown failure";
  }
}

}  // namespace gr
