/*
 * Assembles a ZIP archive in memory, field by field, so that headers can say what no ordinary
 * writer would let them say. raw_zip goes through the entries once, appending local headers and
 * data to one string and directory records to another, then joins them and adds the end record.
 * Compression and checksums come from zlib, and every number passes through put.
 */
#include <zlib.h>

#include <stdexcept>

#include "support/raw_zip.h"

namespace gr::test {

namespace {

// Writes the low `width` bytes of the value, least significant first: 0x0800 in 2 bytes becomes 00
// 08. Higher bytes are dropped silently, so a declared size beyond 32 bits is cut to its low half.
void put(std::string& out, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::uint32_t crc_of(const std::string& bytes) {
  return static_cast<std::uint32_t>(
      ::crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// Raw deflate data, as a ZIP entry holds it (no zlib header).
std::string deflated(const std::string& content) {
  z_stream stream{};
  // A negative window size asks zlib for raw deflate; 15 would add a zlib header and trailer that
  // a ZIP entry does not have.
  if (deflateInit2(&stream, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  // deflateBound gives the worst-case size, so a single deflate call with Z_FINISH can complete;
  // the string is trimmed to total_out afterwards.
  std::string out(deflateBound(&stream, static_cast<uLong>(content.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
  stream.avail_in = static_cast<uInt>(content.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (result != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

}  // namespace

std::string raw_zip(const std::vector<RawZipEntry>& entries) {
  std::string out;
  std::string directory;
  std::vector<std::uint64_t> offsets;
  for (const RawZipEntry& entry : entries) {
    const std::string data = entry.deflate ? deflated(entry.content) : entry.content;
    const std::uint64_t size = entry.declared_size.value_or(entry.content.size());
    const std::uint16_t flags = entry.utf8_flag ? 0x0800 : 0;
    const std::uint16_t method = entry.deflate ? 8 : 0;
    const std::uint32_t crc = crc_of(entry.content);
    std::uint64_t offset = out.size();
    if (entry.shares_data_of) {
      // Only earlier entries have an offset here; at() throws for this entry or a later one. If
      // entry 0 starts at 0 and the shift is 10, the record points at byte 10.
      offset = offsets.at(*entry.shares_data_of) + entry.shift;
    } else {
      put(out, 0x04034b50, 4);
      put(out, 20, 2);  // version needed
      put(out, flags, 2);
      put(out, method, 2);
      put(out, 0, 4);  // time and date
      put(out, crc, 4);
      put(out, data.size(), 4);
      put(out, size, 4);
      put(out, entry.name.size(), 2);
      put(out, entry.extra.size(), 2);
      out += entry.name + entry.extra + data;
    }
    // Pushed for sharing entries too, so that positions in offsets match positions in entries.
    offsets.push_back(offset);
    put(directory, 0x02014b50, 4);
    put(directory, 0x0314, 2);  // made by: Unix
    put(directory, 20, 2);
    put(directory, flags, 2);
    put(directory, method, 2);
    put(directory, 0, 4);
    put(directory, crc, 4);
    put(directory, data.size(), 4);
    put(directory, size, 4);
    put(directory, entry.name.size(), 2);
    put(directory, entry.extra.size(), 2);
    put(directory, 0, 2);  // comment
    put(directory, 0, 2);  // disk
    put(directory, 0, 2);  // internal attributes
    // The upper 16 bits hold the Unix mode: a regular file with permissions 0644.
    put(directory, std::uint64_t{0100644} << 16, 4);
    put(directory, offset, 4);
    directory += entry.name + entry.extra;
  }
  // Taken before the directory is appended, because it is where the directory starts.
  const std::uint64_t directory_offset = out.size();
  out += directory;
  put(out, 0x06054b50, 4);
  put(out, 0, 4);  // disks
  // The count is written twice: entries on this disk and entries in total.
  put(out, entries.size(), 2);
  put(out, entries.size(), 2);
  put(out, directory.size(), 4);
  put(out, directory_offset, 4);
  put(out, 0, 2);  // comment
  return out;
}

std::string unicode_path_field(const std::string& stored_name, const std::string& unicode_name) {
  std::string field;
  put(field, 0x7075, 2);
  // The 5 covers the version byte and the 4-byte CRC, so a 3-byte name gives a length of 8.
  put(field, 5 + unicode_name.size(), 2);
  field += '\1';  // version
  put(field, crc_of(stored_name), 4);
  return field + unicode_name;
}

}  // namespace gr::test
