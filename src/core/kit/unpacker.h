// Unpacking the embedded kit's archive into a staging folder, on a few threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/cancel.h"

namespace gr::bundled_kit {

namespace fs = std::filesystem;

// Unpacks every entry of `archive` into `staging`, refusing before anything is written an
// archive whose own kit.json (its digest is `identity`) does not list every entry. Returns the
// entry names, in the archive's order.
std::vector<std::string> unpack(const fs::path& archive, const fs::path& staging,
                                std::uint64_t max_path, const std::string& identity,
                                const CancelFlag& cancel);

}  // namespace gr::bundled_kit
