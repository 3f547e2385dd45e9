// The RECORD file of a wheel: one CSV row per member with its digest and size.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gr {

// SHA-256 of bytes in memory, as 64 lowercase hexadecimal digits.
std::string sha_bytes(std::string_view bytes);

// URL-safe Base64 ("-" and "_" for "+" and "/") without the trailing "=" characters.
std::string urlsafe_base64(std::string_view bytes);

// The text of the RECORD member `record_name` for the wheel's other `members` (name, bytes):
// rows sorted by the UTF-8 bytes of the names, each "name,sha256=<digest>,<size>", then the
// RECORD's own row with two empty fields. A field is quoted only when it holds a comma, a
// double quote or a line break; every row ends with a single line feed.
std::string wheel_record(const std::string& record_name,
                         const std::vector<std::pair<std::string_view, std::string_view>>& members);

// True for the name of a wheel's RECORD member.
bool is_record_name(std::string_view name);

}  // namespace gr
