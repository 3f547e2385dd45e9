// The assembled add-on turned into the packaged one: game containers and unneeded native files
// taken out of every wheel, the kit's portable native tools put into the wheel that holds the
// Lua compiler, and a report of every change.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"

namespace gr {

namespace fs = std::filesystem;

// The kit's folder of portable native tools: each tool's file there and its member in the
// wheel, in the order they go in.
inline constexpr const char* NATIVE_TOOLS_FOLDER = "tools/native-support";
inline constexpr std::array<std::pair<const char*, const char*>, 7> PORTABLE_TOOLS = {{
    {"Lua.exe", "soulstruct/base/ai/lua/x64/Lua.exe"},
    {"LuaC.exe", "soulstruct/base/ai/lua/x64/LuaC.exe"},
    {"LUA-LICENSE.txt", "soulstruct/base/ai/lua/x64/LUA-LICENSE.txt"},
    {"msvcp140.dll", "soulstruct/base/textures/msvcp140.dll"},
    {"vcruntime140.dll", "soulstruct/base/textures/vcruntime140.dll"},
    {"vcruntime140_1.dll", "soulstruct/base/textures/vcruntime140_1.dll"},
    {"vcomp140.dll", "soulstruct/base/textures/vcomp140.dll"},
}};

inline constexpr const char* RESTORATION =
    "DSR material and parameter definitions come from the selected installation.";

// One removed or added member: `wheel` is the wheel's member name in the add-on archive,
// `path` the member's name inside the wheel. Only removed game containers carry `bytes`.
struct ModificationRow {
  std::string wheel;
  std::string path;
  std::optional<std::uint64_t> bytes;
  std::string sha256;
  bool operator==(const ModificationRow&) const = default;
};

struct ModificationReport {
  std::string upstream_sha256;
  std::string packaged_sha256;
  std::vector<ModificationRow> removed_game_containers;
  std::vector<ModificationRow> removed_unused_native_tools;
  std::vector<ModificationRow> portable_native_tools;
  std::string restoration = RESTORATION;
};

// The report as its document, members in their fixed order.
Json to_json(const ModificationReport& report);

// Writes the packaged add-on `destination` from the assembled add-on `source`, with the seven
// portable tools from `native_tools` when it is given. The layout checks run after the
// destination is complete: ValidationError when no game container was removed, when a
// required one was not, or when the portable tools did not land exactly once. PlatformError
// when a tool file is missing, GenericFailure for a damaged archive or a changed wheel without
// RECORD.
ModificationReport sanitize(const fs::path& source, const fs::path& destination,
                            const std::optional<fs::path>& native_tools = std::nullopt);

}  // namespace gr
