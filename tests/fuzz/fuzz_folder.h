// A scratch folder that lives as long as the fuzzing process: the targets that read files write
// each input into it, so that an input costs no folder creation.
#pragma once

#include <filesystem>

namespace gr::fuzz {

// The process's scratch folder, created on first use and removed at exit.
const std::filesystem::path& scratch();

// Empties `folder` (created when missing) for the next input.
void reset(const std::filesystem::path& folder);

// Writes `size` bytes to `file`, replacing it.
void write_file(const std::filesystem::path& file, const void* data, std::size_t size);

// Kit validation over `folder` with the bytes as its kit.json and one small data file that a
// manifest may list: a result or one of our failures.
void validate_kit(const std::filesystem::path& folder, const void* data, std::size_t size);

}  // namespace gr::fuzz
