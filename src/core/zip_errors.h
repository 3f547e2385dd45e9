// How libzip's errors become our failures; included only by the files that use libzip.
#pragma once

#include <zip.h>

#include <exception>
#include <string>
#include <system_error>

#include "base/failures.h"
#include "base/utf8.h"

namespace gr {

// A broken archive is a generic failure; only the system's own refusals are PlatformErrors.
// The message is ours; libzip's own text is its nested cause.
[[noreturn]] inline void archive_failure(const std::string& what, zip_error_t* error) {
  const std::string text = clean_utf8(zip_error_strerror(error));
  if (zip_error_system_type(error) == ZIP_ET_SYS && zip_error_code_system(error) != 0) {
    const std::error_code code(zip_error_code_system(error), std::generic_category());
    try {
      throw PlatformError(text, code);
    } catch (const PlatformError&) {
      std::throw_with_nested(PlatformError(what, code));
    }
  }
  try {
    throw GenericFailure(text);
  } catch (const GenericFailure&) {
    std::throw_with_nested(GenericFailure(what));
  }
}

// A libzip error record, released with its scope.
struct ZipError {
  zip_error_t error;
  ZipError() { zip_error_init(&error); }
  explicit ZipError(int code) { zip_error_init_with_code(&error, code); }
  ~ZipError() { zip_error_fini(&error); }
  ZipError(const ZipError&) = delete;
  ZipError& operator=(const ZipError&) = delete;
};

}  // namespace gr
