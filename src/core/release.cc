/*
 * Moves a finished payload into the target folder as a release, and checks a release that is
 * already there. publish checks the payload and the game inputs, copies into a ".pending" folder,
 * checks the copy and renames it; current.json, which names the release in use, is written once
 * the launcher is in place. A failure before that write leaves the former current.json as it was.
 * verify_release repeats the receipt checks on an installed release, and both call
 * install_launcher, which replaces a missing or damaged launcher.
 */
#include "core/release.h"

#include <optional>
#include <set>

#include "core/conversion.h"
#include "core/documents.h"
#include "core/failures.h"
#include "core/files.h"
#include "core/json_access.h"
#include "core/random_name.h"
#include "core/sources.h"
#include "core/text.h"
#include "core/tree.h"
#include "platform/file_times.h"
#include "platform/files.h"
#include "platform/program.h"
#include "platform/rename.h"
#include "platform/system_error.h"

namespace gr {

namespace {

constexpr const char* RECEIPT = "payload.json";
constexpr const char* CURRENT = "current.json";
constexpr const char* LAUNCHER = "Gloamreach.exe";
constexpr const char* PLAY_FILE = "Play Gloamreach.cmd";

// The receipt's rows, and whether the folder holds exactly those files and the receipt.
std::vector<FileRecord> receipt_rows(const Json& receipt) {
  return file_records(member(receipt, "files", RECEIPT));
}

bool holds_exactly(const fs::path& folder, const std::vector<FileRecord>& rows) {
  std::set<std::string> expected{RECEIPT};
  for (const FileRecord& row : rows) expected.insert(row.path);
  const std::vector<std::string> found = regular_files(folder);
  return std::set<std::string>(found.begin(), found.end()) == expected;
}

bool matches_sources(const Json& receipt, const Json& sources) {
  const auto it = receipt.find("source_identity");
  return it != receipt.end() && same_json(*it, sources);
}

// The digest of a game input, or nothing when the file is gone or no longer a file: a game
// update that removed or replaced it changed it as much as one that rewrote it.
std::optional<std::string> game_file_digest(const fs::path& file) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  try {
    return sha(file);
  } catch (const PlatformError& e) {
    // The file can vanish between the test above and the hashing; that counts as gone, while other
    // errors, such as denied access, are passed on.
    if (platform::is_missing_error(e.code())) return std::nullopt;
    throw;
  }
}

// Hashes the game inputs again; a difference means the game changed while the tools ran.
void check_game_files(const Json& sources, const fs::path& disc, const fs::path& dsr) {
  const char* changed =
      "Game files changed during conversion. Wait for the game update to finish, then run setup "
      "again.";
  const Json& disc_record = member(sources, "disc", "sources");
  // An empty optional never equals a string, so a vanished file is reported as changed too.
  if (game_file_digest(disc) != json_text(member(disc_record, "sha256", "disc"), "sha256"))
    throw ValidationError(changed);
  for (const Json& row : json_array(member(sources, "files", "sources"), "files")) {
    const fs::path file = safe(dsr, json_text(member(row, "path", "files"), "path"));
    if (game_file_digest(file) != json_text(member(row, "sha256", "files"), "sha256"))
      throw ValidationError(changed);
  }
}

void write_text(const fs::path& file, const std::string& content) {
  platform::File out = platform::File::create_truncate(file);
  out.write(content);
  out.close();
}

}  // namespace

std::vector<std::string> regular_files(const fs::path& root) {
  std::vector<std::string> paths;
  walk(root, [&](const std::string& package_path, const fs::directory_entry& entry) {
    if (is_plain_file(entry)) paths.push_back(package_path);
  });
  return paths;
}

fs::path publish(const Publication& p, const CancelFlag& cancel, const StatusSink& status) {
  const fs::path payload =
      safe(p.work, json_text(member(p.manifest, "payload", "kit.json"), "payload"));
  const Json receipt = read(payload / RECEIPT);
  const std::vector<FileRecord> rows = receipt_rows(receipt);
  verify(payload, rows, &cancel);
  if (!holds_exactly(payload, rows)) throw ValidationError("Unlisted installation files");
  const Json& sources = member(p.identity, "sources", "identity");
  if (!matches_sources(receipt, sources))
    throw ValidationError("Generated payload source identity mismatch");

  status("Verifying Source Files");
  check_game_files(sources, p.disc, p.dsr);

  status("Installing Gloamreach");
  const fs::path releases = p.target / "releases";
  std::error_code ec;
  fs::create_directories(releases, ec);
  if (ec) throw_platform("Cannot create folder", releases, ec);
  // A failed publication leaves its staging folder behind; never reuse a name.
  std::string id;
  // Draws again while either name is taken: with work key "k", "k-1f09c2d7" must be free both as a
  // release and as "k-1f09c2d7.pending".
  do {
    id = p.work_key + "-" + random_text(8, LOWER_HEX);
  } while (present(releases / id) || present(releases / (id + ".pending")));
  const fs::path staging = releases / (id + ".pending");
  copy_payload(payload, staging, rows, cancel);
  verify(staging, rows, &cancel);
  // The last point at which a cancellation is heeded. The steps from the rename on do not consult
  // the flag, so a cancel cannot fall between the new release folder and current.json.
  cancel.check();
  // The final name is given in one step and only to a verified copy, so an unfinished copy is
  // recognisable by its ".pending" name.
  platform::rename_no_replace(staging, releases / id);
  platform::sync_folder(releases);

  const fs::path current_file = p.target / CURRENT;
  // Null on a first installation. Otherwise the whole former document, its own "previous"
  // included, is nested in the new one.
  Json former = present(current_file) ? read(current_file) : Json();
  install_launcher(p.target, p.launcher_source);

  Json current = Json::object();
  current["schema"] = 1;
  current["release"] = "releases/" + id;
  current["previous"] = std::move(former);
  current["disc"] = utf8_text(p.disc);
  current["version"] = member(p.manifest, "version", "kit.json");
  current["identity"] = p.identity;
  // The switch to the new release. It comes after the rename and the launcher, so that
  // current.json does not name a release that is not yet in place.
  atomic(current_file, current);
  write_marker(p.target, "ready");
  status("Installation Complete");
  return p.target;
}

void verify_release(const fs::path& target, const Json& current, const Json& sources,
                    const CancelFlag& cancel, const fs::path& launcher_source) {
  const fs::path release = safe(target, json_text(member(current, "release", CURRENT), "release"));
  const Json receipt = read(release / RECEIPT);
  if (!receipt.is_object()) throw GenericFailure(std::string("Expected a JSON object: ") + RECEIPT);
  if (!matches_sources(receipt, sources))
    throw ValidationError("The current release was built from other game files");
  const std::vector<FileRecord> rows = receipt_rows(receipt);
  verify(release, rows, &cancel);
  if (!holds_exactly(release, rows)) throw ValidationError("Unlisted installation files");
  // Checking also writes: a missing or damaged launcher is replaced, and the play file is
  // rewritten.
  install_launcher(target, launcher_source);
}

void install_launcher(const fs::path& target) {
  install_launcher(target, platform::executable_path());
}

void install_launcher(const fs::path& target, const fs::path& executable) {
  const std::string digest = sha(executable);
  // The folder name comes from the launcher's content, so a different launcher gets a folder of
  // its own and an older copy, perhaps still running, is not overwritten.
  const std::string folder = digest.substr(0, 12);
  const fs::path launcher = safe(target, "launchers/" + folder + "/" + LAUNCHER);
  std::error_code ec;
  fs::create_directories(launcher.parent_path(), ec);
  if (ec) throw_platform("Cannot create folder", launcher.parent_path(), ec);

  const fs::file_status found = fs::status(launcher, ec);
  // A missing file may set ec too, and it is the normal case on a first installation, so it is let
  // through.
  if (ec && found.type() != fs::file_type::not_found) throw_platform("Cannot read", launcher, ec);
  if (!fs::is_regular_file(found) || sha(launcher) != digest) {
    // A damaged copy is removed first: mingw-w64's C++ library refuses to copy over an
    // existing file on Windows, taking any two files of a drive for the same file.
    fs::remove(launcher, ec);
    // remove reports no error for a file that does not exist, so a launcher that was never there
    // passes here as well.
    if (ec) throw_platform("Cannot copy the launcher", launcher, ec);
    fs::copy_file(executable, launcher, ec);
    if (ec) throw_platform("Cannot copy the launcher", launcher, ec);
    const fs::file_status source = fs::status(executable, ec);
    if (ec) throw_platform("Cannot read file", executable, ec);
    fs::permissions(launcher, source.permissions(), ec);
    if (ec) throw_platform("Cannot copy the launcher", launcher, ec);
    platform::set_file_times(launcher, platform::file_times(executable));
  }
  if (sha(launcher) != digest) throw ValidationError("Launcher copy verification failed");

  const std::string end = platform::line_end();
  write_text(safe(target, PLAY_FILE), "@echo off" + end + "\"%~dp0launchers\\" + folder + "\\" +
                                          LAUNCHER + "\" --play \"%~dp0.\"" + end);
}

}  // namespace gr
