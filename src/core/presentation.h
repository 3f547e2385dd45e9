// The words in which the setup shows its progress: the six phases of a conversion, the names
// of the game regions, and pure functions that turn recipe ids, status headings and running
// times into text. Everything here is stateless and safe to call from any thread.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace gr {

inline constexpr std::array<std::string_view, 6> PHASES = {
    "Tools", "Game Files", "Worlds", "Characters", "Audio", "Final Checks"};

struct Region {
  std::string_view key;
  std::string_view place;
};

inline constexpr std::array<Region, 7> REGIONS = {{
    {"asylum", "the Undead Asylum"},
    {"firelink", "Firelink Shrine"},
    {"burg", "the Burg and Parish"},
    {"newlondo", "New Londo and the Valley of Drakes"},
    {"darkroot", "Darkroot"},
    {"depths", "the Depths"},
    {"sens", "Sen's Fortress"},
}};

// (phase, label) of a conversion recipe id; the phase is one of PHASES. A "world:" id that
// does not split into exactly three parts, or whose region is unknown, is a GenericFailure.
std::pair<std::string, std::string> step_text(std::string_view recipe);

// What step_text gives for an id that one of its rules knows; nothing for an id that only
// its last rule, the generic label for anything else, would take.
std::optional<std::pair<std::string, std::string>> known_step_text(std::string_view recipe);

// The phase of a status heading: its own phase prefix ("Worlds: ..."), else a guess from
// its words.
std::string status_phase(std::string_view message);

// A running time as H:MM:SS. Fractions are cut toward zero and negative times show as
// 0:00:00; hours have no upper limit. Non-finite values are a GenericFailure.
std::string elapsed_text(double seconds);
std::string elapsed_text(std::uint64_t seconds);

template <std::integral T>
requires(!std::same_as<T, std::uint64_t>) std::string elapsed_text(T seconds) {
  if constexpr (std::signed_integral<T>) {
    if (seconds < 0) return elapsed_text(std::uint64_t{0});
  }
  return elapsed_text(static_cast<std::uint64_t>(seconds));
}

}  // namespace gr
