// File digests, and the check of a folder against a recorded file list (hashed on a few
// threads, reported in list order).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/cancel.h"
#include "core/json.h"
#include "core/package_paths.h"

namespace gr {

namespace fs = std::filesystem;

// What a player does about a damaged or missing file: the hint of verify's messages.
inline constexpr const char* REPAIR_HINT =
    "Download setup again or repair the affected installation.";

// SHA-256 of a file's bytes as 64 lowercase hexadecimal digits, streamed in 1 MiB chunks.
std::string sha(const fs::path& file);

// Compares each row with the file under `root`; stops at the first failure.
void verify(const fs::path& root, const std::vector<FileRecord>& files,
            const CancelFlag* cancel = nullptr);

// Reads the rows of a document's file list and verifies them in list order; a malformed row
// fails (as file_record does) only after every row before it has verified. Returns the rows.
std::vector<FileRecord> verify_rows(const fs::path& root, const Json& rows,
                                    const std::string& owner, const CancelFlag* cancel = nullptr);
// The same for rows already read (see read_listing).
std::vector<FileRecord> verify_rows(const fs::path& root, ListedRows listed,
                                    const CancelFlag* cancel = nullptr);

}  // namespace gr
