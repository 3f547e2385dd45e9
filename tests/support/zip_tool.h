// Archives built and read by zip_tool.py (Python's zipfile, hashlib and base64), a reader
// independent of the program's own ZIP code.
#pragma once

#include <filesystem>

#include "core/json.h"

namespace gr::test {

// Writes the archive that `spec` describes (see zip_tool.py).
void build_zip(const Json& spec, const std::filesystem::path& archive);

// The listing of `archive`: member order, times, methods, digests, and the check of every
// wheel's RECORD.
Json inspect_zip(const std::filesystem::path& archive);

}  // namespace gr::test
