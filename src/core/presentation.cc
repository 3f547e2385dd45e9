/*
 * Turns recipe ids and status headings into phase and label text, and running times into clock
 * text. A recipe id passes through the ordered rules of known_step_text, from prefixes and exact
 * names down to loose word searches, and the first rule that fits decides, so moving a rule can
 * change what an id shows. Times are split into hours and a rest below 3600 seconds, which
 * clock_text joins; from 2^64 seconds on, the hours are worked out with multi-limb arithmetic.
 */
#include "core/presentation.h"

#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "base/failures.h"
#include "base/text.h"

namespace gr {

namespace {

bool contains(std::string_view text, std::string_view word) {
  return text.find(word) != std::string_view::npos;
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  for (std::string_view word : words)
    if (contains(text, word)) return true;
  return false;
}

struct ExactStep {
  std::string_view id;
  std::string_view phase;
  std::string_view label;
};

// Looked up before the word searches, which would misplace some of these ids: "audio-check"
// contains "audio" and would land in Audio instead of Final Checks. The phases must be spelled as
// in PHASES.
constexpr ExactStep EXACT_STEPS[] = {
    {"initialize", "Tools", "Preparing conversion tools"},
    {"link-rig", "Game Files", "Reading Link's model"},
    {"hud", "Game Files", "Building the game interface"},
    {"icons", "Characters", "Drawing equipment icons"},
    {"assemble", "Final Checks", "Finishing the installation"},
    {"audio-check", "Final Checks", "Checking audio levels"},
    {"balance-imported-audio", "Audio", "Setting audio levels"},
    {"prepare-link-codex", "Characters", "Building Link's animations"},
    {"prepare-link-hollowing", "Characters", "Building Link's hollow appearance"},
    {"prepare-dodge-animations", "Characters", "Building dodge animations"},
    {"rpg", "Characters", "Building character stats"},
    {"black-knight", "Characters", "Building Black Knight animations"},
    {"prepare-asylum-cinematics", "Worlds", "Building the opening and travel scenes"},
    {"research-bonfire-overhaul", "Worlds", "Reading bonfire data"},
    {"research-player-feedback", "Characters", "Reading movement and combat effects"},
    {"prepare-player-feedback", "Characters", "Building movement and combat effects"},
    {"research-traversal-catalog", "Worlds", "Reading doors, ladders and lifts"},
    {"compile-traversal-catalog", "Worlds", "Building doors, ladders and lifts"},
    {"prepare-private-demo", "Final Checks", "Preparing the demo files"},
};

using Step = std::pair<std::string, std::string>;

Step step(std::string_view phase, std::string_view label) {
  return {std::string(phase), std::string(label)};
}

// Splits the id at its colons and words the step from region and operation: "world:depths:source"
// gives Worlds, "Reading the Depths".
Step world_step(std::string_view recipe) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t colon = recipe.find(':', start);
    // At the last part colon is npos, and npos - start is still at least as long as what remains,
    // so substr stops at the end of the id.
    parts.push_back(recipe.substr(start, colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  // Guards parts[1] and parts[2] below. Empty parts count, so "world:sens:" passes with an empty
  // operation and gets the plain building label.
  if (parts.size() != 3) throw GenericFailure("Malformed world recipe id: " + std::string(recipe));
  const Region* region = nullptr;
  for (const Region& candidate : REGIONS)
    if (candidate.key == parts[1]) region = &candidate;
  if (!region) throw GenericFailure("Unknown world region in recipe id: " + std::string(recipe));
  const std::string place(region->place);
  const std::string_view operation = parts[2];
  if (operation == "source") return step("Worlds", "Reading " + place);
  if (operation == "atmosphere" || operation == "appearance")
    return step("Worlds", "Building lighting for " + place);
  return step("Worlds", "Building " + place);
}

// The order of the tests matters: "asylum-music" holds words of two rules and must reach the audio
// rule before the Asylum character rule.
Step content_step(std::string_view name) {
  if (contains(name, "dialogue")) return step("Audio", "Building character dialogue");
  if (contains_any(name, {"audio", "music"}))
    return step("Audio", "Building Asylum sound effects and music");
  if (contains_any(name, {"asylum", "oscar"}))
    return step("Characters", "Building Asylum characters and animations");
  if (contains(name, "firelink"))
    return step("Characters", "Building Firelink characters and animations");
  return step("Characters", "Building character models and animations");
}

std::string two_digits(unsigned value) {
  char text[3] = {static_cast<char>('0' + value / 10), static_cast<char>('0' + value % 10), 0};
  return text;
}

std::string clock_text(const std::string& hours, unsigned rest) {
  return hours + ":" + two_digits(rest / 60) + ":" + two_digits(rest % 60);
}

// Little-endian 32-bit limbs of a whole number too large for 64 bits.
using Limbs = std::vector<std::uint32_t>;

// Long division in place, from the highest limb down: number becomes the quotient and the
// remainder is returned. With limbs {0, 1}, which is 2^32, and divisor 10, the limbs become
// {429496729} and 6 is returned. Zero limbs at the top are dropped, so an empty vector means zero,
// which ends the loop in huge_elapsed_text.
std::uint32_t divide(Limbs& number, std::uint32_t divisor) {
  std::uint64_t remainder = 0;
  for (std::size_t i = number.size(); i-- > 0;) {
    std::uint64_t current = (remainder << 32) | number[i];
    number[i] = static_cast<std::uint32_t>(current / divisor);
    remainder = current % divisor;
  }
  while (!number.empty() && number.back() == 0) number.pop_back();
  return static_cast<std::uint32_t>(remainder);
}

void multiply(Limbs& number, std::uint32_t factor) {
  std::uint64_t carry = 0;
  for (std::uint32_t& limb : number) {
    // Cannot overflow: (2^32 - 1)^2 plus a carry of at most 2^32 - 1 is below 2^64.
    std::uint64_t current = static_cast<std::uint64_t>(limb) * factor + carry;
    limb = static_cast<std::uint32_t>(current);
    carry = current >> 32;
  }
  if (carry != 0) number.push_back(static_cast<std::uint32_t>(carry));
}

// The exact H:MM:SS of a whole number of seconds of at least 2^64, which a double can hold
// but no built-in integer can.
std::string huge_elapsed_text(double whole) {
  int exponent = 0;
  const double mantissa = std::frexp(whole, &exponent);
  // A double has 53 significant bits, so scaling the mantissa, which lies in [0.5, 1), by 2^53
  // gives a whole number and the cast loses nothing. For 2^64 the mantissa is 0.5 and the exponent
  // 65, which become 2^52 and 12.
  auto significand = static_cast<std::uint64_t>(std::ldexp(mantissa, 53));
  exponent -= 53;  // whole == significand * 2^exponent, exponent > 0 here
  // The factor 2^exponent is applied in two parts: whole limbs of zeros here, then the remaining
  // shift of 0 to 31 bits through multiply.
  Limbs number(static_cast<std::size_t>(exponent / 32), 0);
  number.push_back(static_cast<std::uint32_t>(significand));
  number.push_back(static_cast<std::uint32_t>(significand >> 32));
  multiply(number, std::uint32_t{1} << (exponent % 32));
  const std::uint32_t rest = divide(number, 3600);
  std::string hours;
  // Hours come off in groups of nine decimal digits, lowest first, each put in front of the text.
  // Groups below the highest keep their leading zeros. 2^64 seconds give 576030431, then 5124095,
  // so the result is 5124095576030431:00:16.
  while (!number.empty()) {
    std::uint32_t group = divide(number, 1000000000);
    char digits[16];
    std::snprintf(digits, sizeof digits, number.empty() ? "%u" : "%09u", group);
    hours.insert(0, digits);
  }
  return clock_text(hours, rest);
}

}  // namespace

std::pair<std::string, std::string> step_text(std::string_view recipe) {
  if (std::optional<std::pair<std::string, std::string>> known = known_step_text(recipe))
    return *known;
  return step("Characters", "Building equipment and animations");
}

// An id starting with "world:" yields a step or throws, so a malformed one also throws out of
// step_text instead of getting its generic label.
std::optional<std::pair<std::string, std::string>> known_step_text(std::string_view recipe) {
  if (recipe.starts_with("world:")) return world_step(recipe);
  for (const ExactStep& exact : EXACT_STEPS)
    if (exact.id == recipe) return step(exact.phase, exact.label);
  if (recipe.starts_with("content:")) return content_step(recipe.substr(recipe.find(':') + 1));
  if (contains_any(recipe, {"elite_knight", "elite-knight", "armour", "armor"}))
    return step("Characters", "Building Link's armour");
  if (contains_any(recipe, {"sound", "audio", "music", "dialogue"}))
    return step("Audio", "Building sound effects and dialogue");
  if (recipe.starts_with("verify-") || recipe.starts_with("audit-"))
    return step("Final Checks", "Checking converted game files");
  if (contains_any(recipe,
                   {"world",      "appearance", "lighting",     "visibility",     "traversal",
                    "navigation", "floor",      "water",        "stair",          "door",
                    "bonfire",    "fog",        "mechanism",    "hazard",         "contact",
                    "travel",     "root-dumm",  "state",        "breakable",      "reward",
                    "completion", "tutorial",   "trading-crow", "asylum-playtest"}))
    return step("Worlds", "Building world objects and interactions");
  if (contains_any(recipe, {"combat", "damage", "knight-ai", "souls-ai", "targeting"}))
    return step("Characters", "Building combat and enemy behaviour");
  return std::nullopt;
}

std::string status_phase(std::string_view message) {
  const std::size_t separator = message.find(": ");
  if (separator != std::string_view::npos) {
    const std::string_view prefix = message.substr(0, separator);
    for (std::string_view phase : PHASES)
      if (phase == prefix) return std::string(phase);
  }
  // Also reached when the text before ": " is no phase. The prefix match is case-sensitive, this
  // search is not: "Installation Complete" gives Final Checks.
  const std::string lower = ascii_lower(std::string(message));
  if (contains(lower, "game files") || contains(lower, "build kit")) return "Game Files";
  if (contains(lower, "installation")) return "Final Checks";
  return "Tools";
}

std::string elapsed_text(std::uint64_t seconds) {
  return clock_text(std::to_string(seconds / 3600), static_cast<unsigned>(seconds % 3600));
}

std::string elapsed_text(double seconds) {
  if (!std::isfinite(seconds)) throw GenericFailure("Elapsed time is not a finite number");
  const double whole = std::trunc(seconds);
  if (whole <= 0) return elapsed_text(std::uint64_t{0});
  // The bound is 2^64; casting a double of that size or more to a 64-bit integer is undefined, so
  // those values go to huge_elapsed_text.
  if (whole < 18446744073709551616.0) return elapsed_text(static_cast<std::uint64_t>(whole));
  return huge_elapsed_text(whole);
}

}  // namespace gr
