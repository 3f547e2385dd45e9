// The failure kinds that travel up from the core to the run modes.
//
// Failure (never thrown bare)
//   ValidationError   bad input or a failed check
//   PlatformError     an operating-system failure, with the system's error code
//   RuntimeFailure    a failed tool run, a tool that cannot be supervised, a refused download
//     CommandFailed   a tool that exited with a non-zero code
//   GenericFailure    a missing document member or a wrong JSON type; no fallback catches it
// Cancelled           not a Failure: the user stopped the work
//
// Causes are chained with std::throw_with_nested; diagnostic_text() lists the whole chain.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace gr {

class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  // The kind's name as shown in diagnostic texts ("ValidationError", ...).
  virtual const char* kind() const noexcept = 0;
};

class ValidationError : public Failure {
 public:
  using Failure::Failure;
  const char* kind() const noexcept override { return "ValidationError"; }
};

class PlatformError : public Failure {
 public:
  PlatformError(const std::string& message, std::error_code code) : Failure(message), code_(code) {}
  // The C++ library's failure in our own words: its path or paths and the system's reason,
  // never the library's "filesystem error: ..." text.
  explicit PlatformError(const std::filesystem::filesystem_error& e);
  const char* kind() const noexcept override { return "PlatformError"; }
  const std::error_code& code() const noexcept { return code_; }

 private:
  std::error_code code_;
};

class RuntimeFailure : public Failure {
 public:
  using Failure::Failure;
  const char* kind() const noexcept override { return "RuntimeFailure"; }
};

class CommandFailed : public RuntimeFailure {
 public:
  // `returncode` is 64 bits wide: Windows exit codes are read as unsigned 32-bit numbers.
  CommandFailed(std::int64_t returncode, std::filesystem::path log);
  const char* kind() const noexcept override { return "CommandFailed"; }
  std::int64_t returncode() const noexcept { return returncode_; }
  const std::filesystem::path& log() const noexcept { return log_; }

 private:
  std::int64_t returncode_;
  std::filesystem::path log_;
};

class GenericFailure : public Failure {
 public:
  using Failure::Failure;
  const char* kind() const noexcept override { return "GenericFailure"; }
};

// Thrown when the user stops the work. Deliberately outside the Failure hierarchy, so that
// handlers of the other kinds never catch it.
class Cancelled : public std::exception {
 public:
  const char* what() const noexcept override { return "Cancelled"; }
};

// Throws a PlatformError for errno-style failures: "{what}: {path}\n{system text}", the path
// shown as shown_path() shows it.
[[noreturn]] void throw_platform(const std::string& what, const std::filesystem::path& path,
                                 std::error_code code);

// The system's text for an error code as one line: Windows ends its texts with a line end.
std::string error_line(std::error_code code);

// The diagnostic text of a failure: its kind and message, then one "Caused by" block per
// nested cause. Works for any exception, including library and standard ones.
std::string diagnostic_text(const std::exception& e);
std::string diagnostic_text(std::exception_ptr e);

// The message of a failure the user sees (what()), for any exception. Both texts are valid
// UTF-8 even when a path in them is not.
std::string message_of(std::exception_ptr e);

}  // namespace gr
