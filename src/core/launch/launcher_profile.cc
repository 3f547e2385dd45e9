#include "core/launch/launcher_profile.h"

#include <array>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include "base/failures.h"
#include "base/text.h"
#include "base/utf8.h"
#include "core/child_environment.h"
#include "core/documents.h"
#include "core/tree.h"
#include "platform/files.h"
#include "platform/user_environment.h"

namespace gr {

namespace {

constexpr const char* CONFIG = "config.json";
constexpr const char* MARKER = "gloamreach-presentation-v1.json";
constexpr const char* BINDINGS = "keyboard_bindings.dat";
constexpr const char* EXCLUDED_ADAPTER = "ZODAZURUR_EXCLUDED_ADAPTER";
constexpr std::size_t MAX_ADAPTER_CODE_POINTS = 160;

// The defaults, in the order they are added. The first is the number 1, not true: the engine
// reads that setting as a number.
std::vector<std::pair<const char*, Json>> setting_defaults() {
  return {{"game.enableFrameInterpolation", Json(1)},
          {"video.maxFrameRate", Json(60)},
          {"game.invertCameraXAxis", Json(true)}};
}

void apply_setting_defaults(const fs::path& profile) {
  const fs::path config = profile / CONFIG;
  Json settings = exists_followed(config, "Cannot read file") ? read(config) : Json::object();
  if (!settings.is_object())
    throw ValidationError("Expected a settings object: " + utf8_text(config));

  Json previous = Json::object();
  for (const auto& [name, value] : setting_defaults()) {
    auto it = settings.find(name);
    previous[name] = it == settings.end() ? Json(nullptr) : *it;
  }
  for (const auto& [name, value] : setting_defaults())
    if (!settings.contains(name)) settings[name] = value;

  // Written even when nothing was added, so the settings are on disk before the marker.
  atomic(config, settings);
  Json marker = Json::object();
  marker["version"] = 1;
  marker["previous"] = previous;
  atomic(profile / MARKER, marker);
}

// Key codes are USB HID keyboard usages; button values are bits of the GameCube controller's
// digital button word.
struct ButtonKey {
  std::int32_t key;
  std::uint16_t button;
};
constexpr std::array<ButtonKey, 12> BUTTON_KEYS = {{
    {44, 0x0100},   // Space: A
    {9, 0x0200},    // F: B
    {20, 0x0400},   // Q: X
    {8, 0x0800},    // E: Y
    {40, 0x1000},   // Return: Start
    {29, 0x0010},   // Z: Z
    {225, 0x0040},  // Left Shift: L
    {21, 0x0020},   // R: R
    {82, 0x0008},   // Up: D-pad up
    {81, 0x0004},   // Down: D-pad down
    {80, 0x0001},   // Left: D-pad left
    {79, 0x0002},   // Right: D-pad right
}};

struct AxisKey {
  std::int32_t key;
  std::uint16_t axis;
};
constexpr std::array<AxisKey, 10> AXIS_KEYS = {{
    {7, 0},    // D
    {4, 1},    // A
    {26, 2},   // W
    {22, 3},   // S
    {15, 4},   // L
    {13, 5},   // J
    {12, 6},   // I
    {14, 7},   // K
    {225, 8},  // Left Shift
    {21, 9},   // R
}};

constexpr std::int16_t AXIS_VALUE = 100;
constexpr std::int32_t UNBOUND = -1;
constexpr std::size_t BINDINGS_SIZE = 740;

void put_u32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(value >> shift));
}

void put_u16(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value));
  out.push_back(static_cast<char>(value >> 8));
}

std::string keyboard_bindings() {
  std::string out;
  out.reserve(BINDINGS_SIZE);
  out += "KBND";
  put_u32(out, 3);
  out.append(24, '\0');
  for (int port = 1; port <= 4; ++port) {
    const bool enabled = port == 1;
    out.push_back(enabled ? '\1' : '\0');
    for (const ButtonKey& binding : BUTTON_KEYS) {
      put_u32(out, static_cast<std::uint32_t>(enabled ? binding.key : UNBOUND));
      put_u16(out, binding.button);
      put_u16(out, 0);
    }
    for (const AxisKey& binding : AXIS_KEYS) {
      put_u32(out, static_cast<std::uint32_t>(enabled ? binding.key : UNBOUND));
      put_u16(out, binding.axis);
      put_u16(out, static_cast<std::uint16_t>(AXIS_VALUE));
    }
  }
  return out;
}

// The code points of UTF-8 that the JSON reader has already validated.
std::u32string code_points(const std::string& text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();)
    out.push_back(static_cast<char32_t>(decode_utf8(text, i)));
  return out;
}

// The workstation document's blanks: Unicode's White_Space, and also the four information
// separators U+001C to U+001F, which its rule has always trimmed.
bool is_blank(char32_t c) {
  return is_white_space(c) || (c >= 0x1C && c <= 0x1F);
}

}  // namespace

void seed(const fs::path& profile) {
  if (!exists_followed(profile / MARKER, "Cannot read file")) apply_setting_defaults(profile);

  const fs::path bindings = profile / BINDINGS;
  // Any entry counts, a dangling link included: an existing name is never replaced.
  if (exists_itself(bindings, "Cannot read file")) return;
  // Written whole under a temporary name, so that a full disk or a kill never leaves a short
  // file that would count as the player's own; the name is taken only where nothing holds it,
  // so a file that appeared since the test above is left as it is.
  write_whole(bindings, keyboard_bindings(), Placement::create_new);
}

void graphics_environment(Environment& env) {
  const fs::path folder = platform::workstation_data_folder(env);
  if (folder.empty()) return;
  const fs::path document = fs::absolute(folder / "Gloamreach" / "machine-graphics.json");
  if (!exists_followed(document, "Cannot read file")) return;

  const Json preference = read(document);
  const Json* value = nullptr;
  if (preference.is_object()) {
    auto it = preference.find("exclude_adapter");
    if (it != preference.end()) value = &*it;
  }
  const auto refuse = [&] {
    throw ValidationError("Invalid local graphics exclusion: " + utf8_text(document));
  };
  if (!value || !value->is_string()) refuse();

  // The length limit applies to the text as written, before trimming.
  const std::u32string text = code_points(value->get<std::string>());
  if (text.size() > MAX_ADAPTER_CODE_POINTS) refuse();
  for (char32_t c : text)
    if (c == 0) refuse();
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && is_blank(text[begin])) ++begin;
  while (end > begin && is_blank(text[end - 1])) --end;
  if (begin == end) refuse();

  std::string trimmed;
  for (std::size_t i = begin; i < end; ++i) append_utf8(text[i], trimmed);
  set_variable(env, EXCLUDED_ADAPTER, trimmed);
}

}  // namespace gr
