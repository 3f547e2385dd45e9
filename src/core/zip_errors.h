// How libzip's errors become our failures; included only by the files that use libzip.
#pragma once

#include <zip.h>

#include <string>
#include <system_error>

#include "base/failures.h"
#include "base/utf8.h"

namespace gr {

// A broken archive is a generic failure; only the system's own refusals are PlatformErrors.
[[noreturn]] inline void archive_failure(const std::string& what, zip_error_t* error) {
  const std::string text = clean_utf8(zip_error_strerror(error));
  if (zip_error_system_type(error) == ZIP_ET_SYS && zip_error_code_system(error) != 0)
    throw PlatformError(what + "\n" + text,
                        std::error_code(zip_error_code_system(error), std::generic_category()));
  throw GenericFailure(what + "\n" + text);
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
