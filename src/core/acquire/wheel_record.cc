/*
 * Builds the text of a wheel's RECORD. For each member the SHA-256 is taken as hexadecimal text,
 * turned back into raw bytes and encoded as URL-safe Base64. The hexadecimal form also serves
 * callers that report digests.
 */
#include "core/acquire/wheel_record.h"

#include <algorithm>

#include "platform/sha256.h"

namespace gr {

namespace {

// RECORD encodes the 32 digest bytes, which gives 43 characters; encoding the 64 hexadecimal
// digits instead would give a different, longer text.
std::string raw_sha256(std::string_view bytes) {
  const std::string hex = sha_bytes(bytes);
  std::string raw(hex.size() / 2, '\0');
  // Handles digits and lowercase letters only, which is what sha_bytes returns: "3f" becomes 3 *
  // 16 + 15 = 63.
  const auto value = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  for (std::size_t i = 0; i < raw.size(); ++i)
    raw[i] = static_cast<char>(value(hex[2 * i]) * 16 + value(hex[2 * i + 1]));
  return raw;
}

std::string csv_field(std::string_view field) {
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(field);
  std::string quoted = "\"";
  for (char c : field) {
    // A quote inside a quoted field is doubled: a"b becomes "a""b".
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

std::string sha_bytes(std::string_view bytes) {
  platform::Sha256 hash;
  hash.update(bytes.data(), bytes.size());
  return hash.hex_digest();
}

std::string urlsafe_base64(std::string_view bytes) {
  static constexpr char ALPHABET[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string text;
  std::size_t i = 0;
  // Going through unsigned char stops bytes from 0x80 up being sign-extended into the neighbouring
  // bits of the group.
  const auto byte = [&](std::size_t k) { return unsigned{static_cast<unsigned char>(bytes[k])}; };
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned group = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    for (int shift = 18; shift >= 0; shift -= 6) text += ALPHABET[(group >> shift) & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One leftover byte gives two characters and two give three, with the missing bits zero: "M"
    // becomes "TQ" and "Ma" becomes "TWE".
    const unsigned group = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0u);
    text += ALPHABET[(group >> 18) & 63];
    text += ALPHABET[(group >> 12) & 63];
    if (rest == 2) text += ALPHABET[(group >> 6) & 63];
  }
  return text;
}

std::string wheel_record(
    const std::string& record_name,
    const std::vector<std::pair<std::string_view, std::string_view>>& members) {
  std::vector<std::pair<std::string_view, std::string_view>> sorted = members;
  // std::string_view compares bytes as unsigned values: the code-point order of UTF-8 names.
  std::sort(sorted.begin(), sorted.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string text;
  for (const auto& [name, bytes] : sorted) {
    text += csv_field(name);
    text += ",sha256=" + urlsafe_base64(raw_sha256(bytes)) + ",";
    text += std::to_string(bytes.size());
    text += '\n';
  }
  // RECORD cannot hold its own digest, since writing it would change the bytes it describes.
  text += csv_field(record_name) + ",,\n";
  return text;
}

bool is_record_name(std::string_view name) {
  constexpr std::string_view SUFFIX = ".dist-info/RECORD";
  // The size test comes first because a shorter name would make the subtraction wrap and substr
  // throw.
  return name.size() >= SUFFIX.size() && name.substr(name.size() - SUFFIX.size()) == SUFFIX;
}

}  // namespace gr
