#include "core/launch/launch.h"

#include <array>
#include <cstdio>
#include <ctime>
#include <string>
#include <system_error>
#include <vector>

#include "base/failures.h"
#include "base/text.h"
#include "core/child_environment.h"
#include "core/documents.h"
#include "core/file_names.h"
#include "core/json_access.h"
#include "core/launch/launcher_profile.h"
#include "core/package_paths.h"
#include "core/tree.h"
#include "core/verify.h"
#include "platform/game_process.h"
#include "platform/user_environment.h"

namespace gr {

namespace {

constexpr const char* DISC_UNAVAILABLE =
    "The selected Twilight Princess image is unavailable. Run setup to select it again.";
constexpr const char* NO_INSTALLATION_HINT =
    "\nName the folder that setup installed Gloamreach into, or run setup to install it.";

// The folder holds no installation: said so, with the failure to read its current.json as
// the cause.
[[noreturn]] void no_installation(const fs::path& root, const fs::path& current_file) {
  const std::string message = NO_INSTALLATION + utf8_text(root) + NO_INSTALLATION_HINT;
  try {
    read(current_file);
  } catch (const Failure&) {
    std::throw_with_nested(ValidationError(message));
  }
  throw ValidationError(message);
}

FileRecord engine_record(const fs::path& receipt_file) {
  const Json receipt = read_object(receipt_file);
  const Json& files = list_member(receipt, "files", utf8_text(receipt_file));
  for (std::size_t i = 0; i < files.size(); ++i) {
    const Json& row = files[i];
    if (!row.is_object()) continue;
    auto path = row.find("path");
    if (path != row.end() && path->is_string() && path->get<std::string>() == GAME_EXECUTABLE)
      return file_record(row, row_owner(i, "\"files\" in " + utf8_text(receipt_file)));
  }
  throw GenericFailure(std::string("No record for \"") + GAME_EXECUTABLE + "\" in " +
                       utf8_text(receipt_file));
}

// The disc image that the installation names, a file the player chose: links are followed.
bool disc_file(const std::string& path_text) {
  // A name with a NUL character cannot name a file; the system would see only its start.
  if (path_text.empty() || path_text.find('\0') != std::string::npos) return false;
  return is_file_followed_or_false(utf8_path(path_text));
}

// The local date and time as YYYYMMDD-HHMMSS.
std::string log_stamp() {
  const std::tm now = platform::local_time(std::time(nullptr));
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "%04d%02d%02d-%02d%02d%02d", now.tm_year + 1900,
                now.tm_mon + 1, now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec);
  return text.data();
}

// A full path in the platform's own form, as UTF-8.
std::string native(const fs::path& path) {
  return utf8_text(path.lexically_normal().make_preferred());
}

}  // namespace

int launch(const fs::path& installation) {
  return launch(installation, current_environment());
}

int launch(const fs::path& installation, Environment environment) {
  // The folder as the user named it, links resolved. A trailing separator or "." (as the play
  // batch file passes it) names the folder itself.
  const fs::path root = resolved_path(installation);
  const fs::path current_file = root / CURRENT_RECORD;
  // A mistyped folder is not made: the lock below would create it.
  std::error_code ec;
  if (!fs::is_directory(root, ec)) no_installation(root, current_file);
  // Held until the engine has ended: no install or second start may change the release.
  Lock session(root / "session.lock");

  if (!exists_itself(current_file)) no_installation(root, current_file);
  const Json current = read_object(current_file);
  const fs::path release = safe(root, text_member(current, "release", utf8_text(current_file)));

  const FileRecord engine = engine_record(release / PAYLOAD_RECEIPT);
  verify(release, {engine});

  const std::string disc = text_member(current, "disc", utf8_text(current_file));
  if (!disc_file(disc)) throw ValidationError(DISC_UNAVAILABLE);

  const fs::path profile = root / "profile";
  create_folders(profile / "USA" / "Card A");
  seed(profile);

  const fs::path logs = root / "logs" / log_stamp();
  create_folders(logs);

  graphics_environment(environment);
  remove_variables(environment, OWN_VARIABLE_PREFIXES, {});
  environment["GR_ADVENTURE_MODE"] = "1";
  environment["GR_RPG_PILOT"] = "1";
  environment["GR_SOURCE_RENDERER_DIR"] = native(release / "scenery");
  environment["GR_SOURCE_RENDERER_CONTROL"] = native(profile / "source-control.txt");

  platform::GameStart start;
  start.arguments = {native(release / fs::path(GAME_EXECUTABLE)),
                     "--dvd",
                     disc,
                     "--mods",
                     native(release / "mods"),
                     "--user-dir",
                     native(profile),
                     "--log-dir",
                     native(logs),
                     "--cvar",
                     "game.autoSave=false",
                     "--cvar",
                     "game.enableDiscordPresence=false",
                     "--cvar",
                     "backend.skipPreLaunchUI=true",
                     "--cvar",
                     "backend.wasPresetChosen=true",
                     "--cvar",
                     "gloamreach.modernControls=true"};
  start.working_folder = release / "engine";
  start.environment = std::move(environment);
  start.output_log = logs / "stdout.log";
  start.error_log = logs / "stderr.log";
  // The engine keeps the lock too: killing the launcher does not free the installation.
  start.held_lock = session.handle();
  return platform::run_game(start);
}

}  // namespace gr
