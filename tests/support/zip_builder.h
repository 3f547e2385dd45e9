// ZIP archives built by tests, entry by entry, with the header details a test needs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace gr::test {

struct ZipEntry {
  std::string name;     // UTF-8, or raw code page 437 bytes when `cp437` is set
  std::string content;  // ignored for folder entries (names ending in "/")
  std::uint32_t unix_mode = 0100644;
  bool cp437 = false;   // store the name's bytes as they are, without the UTF-8 flag
  bool deflate = true;  // else stored
};

// Writes a new archive with the entries in this order (also the central directory order).
void write_zip(const std::filesystem::path& archive, const std::vector<ZipEntry>& entries);

}  // namespace gr::test
