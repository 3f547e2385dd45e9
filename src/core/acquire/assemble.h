// The soulstruct Blender add-on rebuilt from its pinned upstream pieces: the add-on's source
// archive, the pinned wheels, and one native module taken from a donor archive.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"

namespace gr {

namespace fs = std::filesystem;

// The kit's folder of the add-on's support files (the replaced source member and the added
// wheel among them), and the file there that replaces REPLACED_SOURCE_MEMBER.
inline constexpr const char* SUPPORT_FOLDER = "tools/soulstruct-support";
inline constexpr const char* REPLACEMENT_SOURCE_FILE = "trs_transform.py";

// The wheel that is patched, the member replaced in it by the kit's file, and the wheel that
// the kit adds.
inline constexpr const char* PATCHED_WHEEL_PREFIX = "soulstruct_havok-";
inline constexpr const char* REPLACED_SOURCE_MEMBER =
    "soulstruct/havok/utilities/maths/trs_transform.py";
inline constexpr const char* ADDED_WHEEL = "pyrelink-0.2.0-cp313-cp313-win_amd64.whl";

// Writes the add-on archive `output` from the source archive `source` (its members under
// `spec.prefix`), the wheels of `spec.wheels` found in the folder `wheels`, the kit's support
// folder `support` and the donor archive `donor`. `spec` is the soulstruct record of the
// dependency specification. Throws ValidationError when a digest differs or a name is unsafe,
// PlatformError when a file is missing, GenericFailure for a damaged archive.
void assemble(const fs::path& source, const fs::path& wheels, const fs::path& support,
              const fs::path& donor, const fs::path& output, const Json& spec);

// The wheel `bytes` with the members of `replacements` (name, new bytes) put in: a member that
// exists keeps its place, a new one is appended. RECORD is regenerated; every member is
// deflated with the time of writing. `what` names the wheel in messages.
std::string patched_wheel(const std::string& bytes,
                          const std::vector<std::pair<std::string, std::string>>& replacements,
                          const std::string& what = "the wheel to patch");

}  // namespace gr
