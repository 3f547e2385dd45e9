/*
 * Gives fuzz targets real files to read: scratch() supplies one folder per process, reset() and
 * write_file() fill it for each input, and validate_kit() uses both before it runs kit().
 */
#include "fuzz_folder.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "base/failures.h"
#include "core/kit/kit.h"

namespace gr::fuzz {

namespace {

struct Scratch {
  std::filesystem::path path;
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "gr-fuzz-XXXXXX").string();
    // mkdtemp replaces the X's in place, so parallel processes get separate folders.
    if (!mkdtemp(pattern.data())) std::abort();
    path = pattern;
  }
  ~Scratch() {
    // With an error code, a failed removal cannot throw out of the destructor and terminate the
    // process.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

}  // namespace

const std::filesystem::path& scratch() {
  static const Scratch folder;
  return folder.path;
}

void reset(const std::filesystem::path& folder) {
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
}

void write_file(const std::filesystem::path& file, const void* data, std::size_t size) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  // A failed open or write also shows up here, before a target reads a short file.
  if (!out.flush()) std::abort();
}

void validate_kit(const std::filesystem::path& folder, const void* data, std::size_t size) {
  // This also creates `folder` itself, which write_file does not do.
  reset(folder / "data");
  write_file(folder / "data" / "file.txt", "data\n", 5);
  write_file(folder / "kit.json", data, size);
  try {
    (void)kit(folder);
  } catch (const Failure&) {
  }
}

}  // namespace gr::fuzz
