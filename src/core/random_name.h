// Random parts of temporary and set-aside names.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace gr {

inline constexpr std::string_view LOWER_HEX = "0123456789abcdef";
inline constexpr std::string_view NAME_CHARACTERS = "abcdefghijklmnopqrstuvwxyz0123456789_";

// `length` characters drawn uniformly from `alphabet`.
std::string random_text(std::size_t length, std::string_view alphabet);

}  // namespace gr
