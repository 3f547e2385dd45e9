// ZIP archives written byte by byte, for shapes that a ZIP writer refuses to make: a name that
// an extra field contradicts, sizes that lie, several entries that share one block of data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace gr::test {

struct RawZipEntry {
  std::string name;        // the stored bytes of the name
  std::string content;     // the uncompressed bytes
  bool deflate = false;    // else stored
  bool utf8_flag = true;   // general purpose bit 11
  std::string extra = {};  // extra fields, written in both headers
  // The declared uncompressed size; the real one unless given. The CRC-32 is always the
  // content's, so only the size lies.
  std::optional<std::uint64_t> declared_size = {};
  // Points this entry's directory record at the local header of that earlier entry, `shift`
  // bytes further on, with no local header and data of its own.
  std::optional<std::size_t> shares_data_of = {};
  std::uint64_t shift = 0;
};

// The bytes of an archive with these entries, the central directory in the same order.
std::string raw_zip(const std::vector<RawZipEntry>& entries);

// A Unicode Path extra field (0x7075) that names the entry `unicode_name` and matches the
// stored name `stored_name`, so a reader that honours it would use it.
std::string unicode_path_field(const std::string& stored_name, const std::string& unicode_name);

}  // namespace gr::test
