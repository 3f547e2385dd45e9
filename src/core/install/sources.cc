#include "core/install/sources.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

#include "base/failures.h"
#include "base/text.h"
#include "base/utf8.h"
#include "core/documents.h"
#include "core/kit/kit.h"
#include "core/package_paths.h"
#include "core/tree.h"
#include "platform/files.h"
#include "platform/volume.h"

namespace gr {

namespace {

constexpr std::uint64_t GB = 1073741824;
// Where long paths are off, the most characters a build folder may have with its fixed suffix.
constexpr std::size_t BUILD_PATH_LIMIT = 62;

constexpr std::uint64_t MINIMUM_DISC_BYTES = 100'000'000;

// Checked in this order; the first one missing is named.
constexpr std::array<const char*, 4> REQUIRED_GAME_FILES = {
    "map/MapStudio/m10_02_00_00.msb",
    "map/MapStudio/m18_01_00_00.msb",
    "param/GameParam/GameParam.parambnd.dcx",
    "chr/c0000.chrbnd.dcx",
};

// The folder locks that a run takes before it writes a marker. A run refused at the second
// lock, or a launch of a folder that holds no installation yet, leaves them in a folder that
// is otherwise new; they must not make it "non-empty" for good.
constexpr std::array<const char*, 2> LOCK_FILES = {"setup.lock", "session.lock"};

// The GameCube disc header of Twilight Princess: game code, maker code and magic word. The
// region letter (byte 3) and everything between are not compared.
bool is_twilight_princess_header(const unsigned char* header) {
  static constexpr unsigned char kMagic[4] = {0xC2, 0x33, 0x9F, 0x3D};
  return header[0] == 'G' && header[1] == 'Z' && header[2] == '2' && header[4] == '0' &&
         header[5] == '1' && header[28] == kMagic[0] && header[29] == kMagic[1] &&
         header[30] == kMagic[2] && header[31] == kMagic[3];
}

std::size_t read_up_to(platform::File& file, unsigned char* buffer, std::size_t size) {
  std::size_t total = 0;
  while (total < size) {
    std::size_t n = file.read(buffer + total, size - total);
    if (n == 0) break;
    total += n;
  }
  return total;
}

// A drive or share root: "/" or "C:\" (the path is its own anchor), or "\\server\share".
bool is_anchor(const fs::path& path) {
  if (path == path.root_path()) return true;
  const std::u8string root = path.root_name().generic_u8string();
  const std::string name(root.begin(), root.end());
  if (name.size() > 2 && name[0] == '/' && name[1] == '/') {
    int components = 0;
    for (const fs::path& part : path.relative_path())
      if (!part.empty()) ++components;
    return components <= 1;
  }
  return false;
}

// The game inputs' paths are recorded as text in the installation's documents (and handed to
// the kit's tools, whose receipts name them again), and documents hold only UTF-8. Any other
// path works where the system takes it; these two are refused before anything is written.
void check_recordable(const fs::path& path, const char* what) {
  if (!valid_utf8(utf8_text(path)))
    throw ValidationError(std::string("Select ") + what +
                          " whose path is valid UTF-8 text: " + shown_path(path) +
                          "\nThe installation records this path as text. Rename the file or "
                          "folder whose name is not.");
}

// A refusal of a folder whose sentence does not name it: the folder follows on the next line.
std::string naming(const std::string& sentence, const fs::path& folder) {
  return sentence + "\nFolder: " + shown_path(folder);
}

}  // namespace

std::pair<fs::path, fs::path> validate_sources(const fs::path& disc, const fs::path& dsr) {
  const fs::path disc_path = resolved_path(disc);
  const fs::path game_path = resolved_path(dsr);
  check_recordable(disc_path, "a disc image");
  check_recordable(game_path, "a game folder");

  // Only a regular file can be an image. A folder, a device or a pipe is refused before it is
  // opened: opening a pipe would wait for a writer that never comes.
  std::error_code ec;
  const fs::file_status status = fs::status(disc_path, ec);
  if (!ec && status.type() != fs::file_type::regular)
    throw ValidationError("Select a GameCube Twilight Princess ISO or GCM image");
  {
    platform::File image = platform::File::open_read(disc_path);
    unsigned char header[32] = {};
    if (read_up_to(image, header, sizeof header) < sizeof header ||
        !is_twilight_princess_header(header))
      throw ValidationError("Select a GameCube Twilight Princess ISO or GCM image");
  }
  if (platform::stamp(disc_path).size < MINIMUM_DISC_BYTES)
    throw ValidationError("The Twilight Princess image is incomplete");

  for (const char* required : REQUIRED_GAME_FILES) {
    if (!is_file_followed_or_false(safe(game_path, required)))
      throw ValidationError(std::string("Select the Dark Souls Remastered game folder. Missing: ") +
                            required);
  }
  return {disc_path, game_path};
}

fs::path destination(const fs::path& root, const std::vector<fs::path>& protected_paths,
                     const std::vector<std::string>& own_entries) {
  // "C:\Games\Gloamreach\", "inst/.." and "." name folders by other names; the checks see the
  // plain absolute form. Links above the folder (a linked home, "/home" on some systems) are the
  // player's system and are resolved here once; the folder itself must be no link.
  const fs::path given = absolute_path(root);
  if (is_anchor(given))
    throw ValidationError(naming("Choose a dedicated Gloamreach folder", given));
  const fs::path folder = resolve_above(given);

  // The folder's own name, checked like any package path: no trailing blank or dot, no device
  // name, and neither the folder nor anything above it may be a link.
  safe(folder.parent_path(), utf8_text(folder.filename()));

  const fs::path real_folder = resolved_path(folder);
  for (const fs::path& other : protected_paths) {
    if (other.empty()) continue;  // nothing chosen, nothing to keep apart from
    const fs::path real_other = resolved_path(other);
    const bool inside = lies_within_system_case(real_folder, real_other);
    const bool contains = lies_within_system_case(real_other, real_folder);
    if (!inside && !contains) continue;
    // Both are named: the other one may be a folder the player never chose, such as the kit
    // cache hidden in the home folder.
    const char* relation = inside && contains ? "It is the same folder as: "
                           : inside           ? "It lies inside: "
                                              : "It contains: ";
    throw ValidationError("Installation and source/tool/cache folders must be separate\nFolder: " +
                          shown_path(folder) + "\n" + relation + shown_path(real_other));
  }

  // Neither the folder nor anything above it is a link (`safe` above).
  if (!exists_itself(folder, "Cannot read folder")) return folder;  // created later by the caller
  // Listing a path that is a file fails here, with the system's reason.
  std::error_code ec;
  fs::directory_iterator entries(folder, ec);
  if (ec) throw_platform("Cannot list folder", folder, ec);
  bool empty = true;
  for (; empty && entries != fs::directory_iterator(); entries.increment(ec)) {
    const std::string name = utf8_text(entries->path().filename());
    const bool listed =
        std::find(own_entries.begin(), own_entries.end(), name) != own_entries.end();
    // A marker write killed before its rename leaves a temporary file beside it; the folder is
    // still the run's own, and the marker's next write removes it.
    const bool lock = std::find(LOCK_FILES.begin(), LOCK_FILES.end(), name) != LOCK_FILES.end() ||
                      is_temporary_of(name, MARKER_NAME);
    // Lock files are files; the caller's own entries are files (logs) or the folder of tools
    // prepared ahead of time. A link is never one of ours.
    const fs::file_status status = entries->symlink_status(ec);
    empty = (lock && fs::is_regular_file(status)) ||
            (listed && (fs::is_regular_file(status) || fs::is_directory(status)));
  }
  if (ec) throw_platform("Cannot list folder", folder, ec);
  const fs::path marker = folder / MARKER_NAME;
  const bool has_marker = exists_itself(marker, "Cannot read file");
  if (!has_marker) {
    if (!empty)
      throw ValidationError(
          naming("Choose an empty folder or an existing Gloamreach installation", folder));
    return folder;
  }
  const Json document = read_object(marker);
  auto kind = document.find("kind");
  if (kind == document.end() || *kind != INSTALLATION_KIND)
    throw ValidationError(naming("This folder is not a Gloamreach installation", folder));
  return folder;
}

void write_marker(const fs::path& folder, const std::string& state) {
  Json marker = Json::object();
  marker["schema"] = SCHEMA;
  marker["kind"] = INSTALLATION_KIND;
  marker["state"] = state;
  atomic(folder / MARKER_NAME, marker);
}

void check_build_path_length(const fs::path& build) {
  // The longest fixed path inside the build folder that the tools are given; its length in
  // the system's own units (UTF-16 on Windows).
  if ((build / "work" / "000000000000" / "blender-user").native().size() > BUILD_PATH_LIMIT)
    throw ValidationError("Choose a shorter conversion cache folder, such as C:\\GRBuild");
}

VolumeQuery system_volumes() {
  return VolumeQuery{platform::free_bytes, platform::volume_id, platform::volume_root};
}

void check_free_space(const fs::path& build, std::uint64_t working_bytes, const fs::path& target,
                      std::uint64_t install_bytes, const VolumeQuery& volumes) {
  std::vector<std::pair<fs::path, std::uint64_t>> requirements;
  if (volumes.volume_id(build) == volumes.volume_id(target)) {
    const std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
    requirements.emplace_back(
        build, working_bytes > limit - install_bytes ? limit : working_bytes + install_bytes);
  } else {
    requirements.emplace_back(build, working_bytes);
    requirements.emplace_back(target, install_bytes);
  }
  for (const auto& [folder, required] : requirements) {
    // Nothing required cannot fail the rule, so the volume is not even asked.
    if (required == 0 || volumes.free_bytes(folder) >= required) continue;
    const std::uint64_t gb = required / GB + (required % GB ? 1 : 0);
    throw ValidationError("Not enough free space on " + shown_path(volumes.volume_root(folder)) +
                          ". At least " + std::to_string(gb) + " GB more free space is required.");
  }
}

}  // namespace gr
