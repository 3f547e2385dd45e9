#include "core/install/release.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include "base/failures.h"
#include "base/text.h"
#include "core/documents.h"
#include "core/file_names.h"
#include "core/install/conversion.h"
#include "core/install/sources.h"
#include "core/json_access.h"
#include "core/kit/steps.h"
#include "core/launch/launch.h"
#include "core/package_paths.h"
#include "core/random_name.h"
#include "core/tree.h"
#include "core/verify.h"
#include "platform/desktop.h"
#include "platform/disk.h"
#include "platform/file_times.h"
#include "platform/files.h"
#include "platform/folder_hold.h"
#include "platform/program.h"
#include "platform/system_error.h"

namespace gr {

namespace {

constexpr const char* LAUNCHER = "Gloamreach.exe";
constexpr const char* DESKTOP_ENTRY = "gloamreach.desktop";
constexpr const char* ICON = "gloamreach.png";
// Below the program's data folder.
constexpr const char* ICON_SOURCE = "assets/setup-icon.png";

// A payload's receipt, its file list read row by row instead of kept in the document.
struct Receipt {
  Json document;  // with an empty file list
  ListedRows rows;
};

// Thrown by a row reader to end a parse that no longer matters.
struct ReadStopped {};

// `stop`, where given, ends the read between rows once it is set.
Receipt read_receipt(const fs::path& folder, const std::atomic<bool>* stop = nullptr) {
  Receipt receipt;
  const std::string owner = "\"files\" in " + utf8_text(folder / PAYLOAD_RECEIPT);
  receipt.document =
      read_listing(folder / PAYLOAD_RECEIPT, "files",
                   ListReader{[&](std::uint64_t bytes) { receipt.rows.start(bytes); },
                              [&](Json&& row) {
                                if (stop && stop->load(std::memory_order_relaxed))
                                  throw ReadStopped{};
                                receipt.rows.add(row, owner);
                              }});
  return receipt;
}

// Verifies the receipt's rows in `folder` and returns them. A payload without the game's
// executable could never be played, so it is never published.
std::vector<FileRecord> verify_receipt(const fs::path& folder, Receipt& receipt,
                                       const CancelFlag& cancel) {
  const std::string owner = utf8_text(folder / PAYLOAD_RECEIPT);
  json_array(member(receipt.document, "files", owner), "The file list", "\"files\" in " + owner);
  std::vector<FileRecord> rows = verify_rows(folder, std::move(receipt.rows), &cancel);
  if (std::none_of(rows.begin(), rows.end(),
                   [](const FileRecord& row) { return row.path == GAME_EXECUTABLE; }))
    throw ValidationError(std::string("The generated payload does not list the game: ") +
                          GAME_EXECUTABLE);
  return rows;
}

// Whether the folder holds exactly the rows' files and the receipt.
bool holds_exactly(const fs::path& folder, const std::vector<FileRecord>& rows) {
  ListedPaths listed(rows, PAYLOAD_RECEIPT);
  bool exact = true;
  walk(folder, [&](const std::string& package_path, const fs::directory_entry& entry) {
    if (is_file_itself(entry) && !listed.mark(package_path)) exact = false;
  });
  return exact && listed.all_marked();
}

bool matches_sources(const Json& receipt, const Json& sources) {
  const auto it = receipt.find("source_identity");
  return it != receipt.end() && same_json(*it, sources);
}

// The digest of a game input, or nothing when the file is gone or no longer a file: a game
// update that removed or replaced it changed it as much as one that rewrote it.
std::optional<std::string> game_file_digest(const fs::path& file) {
  if (!is_file_followed_or_false(file)) return std::nullopt;
  try {
    return sha(file);
  } catch (const PlatformError& e) {
    if (platform::is_missing_error(e.code())) return std::nullopt;
    throw;
  }
}

// Hashes the game inputs again; a difference means the game changed while the tools ran.
void check_game_files(const Json& sources, const fs::path& disc, const fs::path& dsr) {
  const char* changed =
      "Game files changed during conversion. Wait for the game update to finish, then run setup "
      "again.";
  const std::string owner = "the source identity";
  const Json& disc_record = member(sources, "disc", owner);
  if (game_file_digest(disc) != text_member(disc_record, "sha256", "\"disc\" of " + owner))
    throw ValidationError(changed);
  const Json& rows = list_member(sources, "files", owner);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::string row = row_owner(i, "\"files\" of " + owner);
    const fs::path file = safe(dsr, text_member(rows[i], "path", row));
    if (game_file_digest(file) != text_member(rows[i], "sha256", row))
      throw ValidationError(changed);
  }
}

// Whether `name` is a staging folder's name that publication gives: a release id (12 and 8
// lowercase hexadecimal digits joined by a hyphen) followed by ".pending".
bool is_staging_name(const std::string& name) {
  constexpr std::string_view suffix = ".pending";
  if (name.size() != 12 + 1 + 8 + suffix.size() || !name.ends_with(suffix)) return false;
  for (std::size_t i = 0; i < 21; ++i) {
    const bool digit = LOWER_HEX.find(name[i]) != std::string_view::npos;
    if (i == 12 ? name[i] != '-' : !digit) return false;
  }
  return true;
}

// Staging folders that an interrupted publication left behind (a kill, a power loss, a full
// disk) hold a payload's worth of disk and are never used again. The caller holds the
// installation's lock, so no other publication is filling one. A folder that cannot be
// deleted now is left for a later run; other names are never touched.
void remove_abandoned_staging(const fs::path& releases) {
  std::error_code error;
  for (fs::directory_iterator entry(releases, error), end; !error && entry != end;
       entry.increment(error)) {
    if (!is_staging_name(utf8_text(entry->path().filename()))) continue;
    try {
      if (auto hold = platform::FolderHold::take(entry->path()))
        platform::disk().remove_held(*hold, entry->path());
    } catch (const PlatformError&) {
    }
  }
}

// The size of a file that must be there. PlatformError naming it.
std::uint64_t size_of(const fs::path& file) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(file, ec);
  if (ec) throw_platform("Cannot read file", file, ec);
  return size;
}

// The bytes a release of these rows takes: each file (the receipt too) in whole blocks of
// 4,096 bytes, which is how most file systems allocate them.
std::uint64_t release_bytes(const std::vector<FileRecord>& rows, const fs::path& payload) {
  constexpr std::uint64_t BLOCK = 4096;
  const auto blocks = [](std::uint64_t bytes) { return (bytes + BLOCK - 1) / BLOCK * BLOCK; };
  std::uint64_t total = blocks(size_of(payload / PAYLOAD_RECEIPT));
  for (const FileRecord& row : rows) total += blocks(row.bytes);
  return total;
}

// Each publication nests the former record one level deeper. Once the chain would make the
// document deeper than a document may be, its oldest records give way, so an installation
// stays readable however often it is published.
void trim_history(Json& current) {
  while (nesting_depth(current) > MAX_DEPTH) {
    Json* record = &current;
    for (;;) {
      const auto previous = record->find("previous");
      if (previous == record->end() || !previous->is_structured()) return;  // nothing to drop
      if (!previous->is_object()) break;
      const auto older = previous->find("previous");
      if (older == previous->end() || !older->is_structured()) break;
      record = &*previous;
    }
    (*record)["previous"] = nullptr;
  }
}

// The play script for POSIX shells: starts the launcher copy beside it with the arguments that
// "Play Gloamreach.cmd" gives, its own absolute folder followed by "/.". Only the folder name of
// the launcher is written into it, so the text is plain ASCII and the installation may move.
// Started through a link (from ~/bin, say), it follows the link to the installation; readlink
// is not in POSIX but is on every system this script meets (GNU, BusyBox, the BSDs, macOS).
std::string play_script(const std::string& folder) {
  return std::string("#!/bin/sh\n") +
         "# Starts Gloamreach with the launcher copy of this installation.\n"
         "me=$0\n"
         "case $me in\n"
         "  */*) ;;\n"
         "  *) me=./$me ;;\n"
         "esac\n"
         "links=0\n"
         "while [ -L \"$me\" ]; do\n"
         "  links=$((links + 1))\n"
         "  if [ $links -gt 40 ]; then echo \"$0: too many links\" >&2; exit 1; fi\n"
         // "echo x" keeps the command substitution from eating newlines that end a name.
         "  link=$(readlink -- \"$me\" && echo x) || exit 1\n"
         "  link=${link%?x}\n"
         "  case $link in\n"
         "    /*) me=$link ;;\n"
         "    *) me=${me%/*}/$link ;;\n"
         "  esac\n"
         "done\n"
         "here=$(CDPATH= cd -- \"${me%/*}/\" && pwd && echo x) || exit 1\n"
         "here=${here%?x}\n"
         "exec \"$here/launchers/" +
         folder + "/" + LAUNCHER + "\" --play \"$here/.\"\n";
}

// One argument of a desktop entry's Exec key: quoted, with the characters that stay special
// inside quotes escaped, and "%" doubled so that it is no field code.
std::string exec_argument(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  return quoted + "\"";
}

// A desktop entry's string value: backslashes and control characters escaped, since the file
// is read line by line and unescaped before the Exec key is split into arguments.
std::string desktop_value(const std::string& text) {
  std::string value;
  for (char c : text) {
    switch (c) {
      case '\\':
        value += "\\\\";
        break;
      case '\n':
        value += "\\n";
        break;
      case '\t':
        value += "\\t";
        break;
      case '\r':
        value += "\\r";
        break;
      default:
        value += c;
    }
  }
  return value;
}

// The play script and a desktop entry that starts it, for players on POSIX systems. The entry
// starts the script through /bin/sh: menus built on GLib refuse a program path holding "%".
// Both are written on every call, so the entry names the installation where it is now. The
// entry's icon is the window's, copied from the program's data folder beside `executable`
// into the installation, where the entry can name it; a program without that file (a bare
// build) gives an entry without an icon.
void write_posix_play_files(const fs::path& target, const std::string& folder,
                            const fs::path& executable) {
  write_whole(
      safe(target, PLAY_SCRIPT),
      [&](platform::File& output) {
        const std::string text = play_script(folder);
        platform::disk().write(output, text.data(), text.size());
      },
      Placement::replace,
      [&](const fs::path& script) {
        // Executable wherever it is readable, so the user's umask still decides who may.
        std::error_code ec;
        const fs::perms mode = fs::status(script, ec).permissions();
        if (!ec) {
          const fs::perms read =
              mode & (fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
          fs::permissions(script, mode | static_cast<fs::perms>(static_cast<unsigned>(read) >> 2),
                          ec);
        }
        if (ec)
          throw_platform("Cannot make the play script executable", safe(target, PLAY_SCRIPT), ec);
      });
  const std::string script = utf8_text(absolute_path(target) / PLAY_SCRIPT);
  std::string icon_line;
  const fs::path icon_source = executable.parent_path() / ICON_SOURCE;
  if (exists_itself(icon_source)) {
    const std::string icon = read_bytes(icon_source);
    const fs::path copy = safe(target, ICON);
    if (!exists_itself(copy) || read_bytes(copy) != icon)
      write_whole(copy, icon, Placement::replace);
    icon_line = "Icon=" + desktop_value(utf8_text(absolute_path(target) / ICON)) + "\n";
  }
  write_whole(safe(target, DESKTOP_ENTRY),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Gloamreach\n"
              "Comment=Play Gloamreach\n"
              "Categories=Game;\n"
              "Terminal=false\n"
              "Exec=" +
                  desktop_value("/bin/sh " + exec_argument(script)) + "\n" + icon_line,
              Placement::replace);
}

}  // namespace

std::vector<std::string> regular_files(const fs::path& root) {
  std::vector<std::string> paths;
  walk(root, [&](const std::string& package_path, const fs::directory_entry& entry) {
    if (is_file_itself(entry)) paths.push_back(package_path);
  });
  return paths;
}

fs::path publish(const Publication& p, const CancelFlag& cancel, const StatusSink& status) {
  const fs::path payload = safe(p.work, payload_folder(p.manifest));
  Receipt receipt = read_receipt(payload);
  const std::vector<FileRecord> rows = verify_receipt(payload, receipt, cancel);
  if (!holds_exactly(payload, rows)) throw ValidationError("Unlisted installation files");
  const Json& sources = member(p.identity, "sources", "the source identity");
  if (!matches_sources(receipt.document, sources))
    throw ValidationError("Generated payload source identity mismatch");

  status("Verifying Source Files");
  check_game_files(sources, p.disc, p.dsr);

  status("Installing Gloamreach");
  // Room for everything below, checked before any of it is written: a disk that fills up half
  // way would leave a release that nothing uses.
  check_free_space(p.target, 0, p.target,
                   release_bytes(rows, payload) + launcher_bytes(p.target, p.launcher_source),
                   system_volumes());
  const fs::path releases = p.target / "releases";
  create_folders(releases);
  remove_abandoned_staging(releases);
  // Never reuse a name, in case a staging folder could not be removed.
  std::string id;
  do {
    id = p.work_key + "-" + random_text(8, LOWER_HEX);
  } while (exists_itself(releases / id) || exists_itself(releases / (id + ".pending")));
  const fs::path staging = releases / (id + ".pending");
  copy_payload(payload, staging, rows, cancel);
  verify(staging, rows, &cancel);
  cancel.check();
  // On the disk before the rename: after a power loss the published name must never stand
  // for files that were still only in memory.
  std::vector<fs::path> copies{staging / PAYLOAD_RECEIPT};
  for (const FileRecord& row : rows) copies.push_back(safe(staging, row.path));
  platform::disk().sync_tree(staging, copies);
  platform::disk().rename(staging, releases / id, false);
  platform::disk().sync_folder(releases);

  const fs::path current_file = p.target / CURRENT_RECORD;
  Json former = exists_itself(current_file) ? read(current_file) : Json();
  install_launcher(p.target, p.launcher_source);

  Json current = Json::object();
  current["schema"] = 1;
  current["release"] = "releases/" + id;
  current["previous"] = std::move(former);
  current["disc"] = utf8_text(p.disc);
  current["version"] = member(p.manifest, "version", KIT_MANIFEST);
  current["identity"] = p.identity;
  trim_history(current);
  atomic(current_file, current);
  write_marker(p.target, "ready");
  status("Installation Complete");
  return p.target;
}

struct ReceiptReadAhead::Read {
  std::atomic<bool> stop = false;
  std::optional<fs::path> release;  // the release whose receipt was read
  Receipt receipt;
  std::exception_ptr failure;  // of the receipt's read
};

ReceiptReadAhead::ReceiptReadAhead(const fs::path& target) : read_(std::make_unique<Read>()) {
  const fs::path current_file = target / CURRENT_RECORD;
  try {
    thread_ = std::thread([read = read_.get(), target, current_file] {
      try {
        // Its faults are the caller's to find when it reads current.json itself.
        if (!exists_itself(current_file)) return;
        const Json current = read_object(current_file);
        const fs::path release =
            safe(target, text_member(current, "release", utf8_text(current_file)));
        read->release = release;
        try {
          read->receipt = read_receipt(release, &read->stop);
        } catch (const ReadStopped&) {
          read->release.reset();
        } catch (...) {
          read->failure = std::current_exception();
        }
      } catch (...) {
        read->release.reset();
      }
    });
  } catch (const std::system_error&) {
    // No thread to spare: the receipt is read when it is needed.
  }
}

ReceiptReadAhead::~ReceiptReadAhead() {
  if (read_) read_->stop = true;
  if (thread_.joinable()) thread_.join();
}

std::unique_ptr<ReceiptReadAhead::Read> ReceiptReadAhead::take(const fs::path& release) {
  if (thread_.joinable()) thread_.join();
  if (!read_ || read_->release != release) return nullptr;
  return std::move(read_);
}

void verify_release(const fs::path& target, const Json& current, const Json& sources,
                    const CancelFlag& cancel, const fs::path& launcher_source,
                    ReceiptReadAhead* ahead) {
  const fs::path release =
      safe(target, text_member(current, "release", utf8_text(target / CURRENT_RECORD)));
  std::unique_ptr<ReceiptReadAhead::Read> read = ahead ? ahead->take(release) : nullptr;
  if (read && read->failure) std::rethrow_exception(read->failure);
  Receipt receipt = read ? std::move(read->receipt) : read_receipt(release);
  read.reset();
  if (!receipt.document.is_object())
    throw GenericFailure("Expected a JSON object: " + utf8_text(release / PAYLOAD_RECEIPT));
  if (!matches_sources(receipt.document, sources))
    throw ValidationError("The current release was built from other game files");
  const std::vector<FileRecord> rows = verify_receipt(release, receipt, cancel);
  if (!holds_exactly(release, rows)) throw ValidationError("Unlisted installation files");
  install_launcher(target, launcher_source);
}

std::uint64_t launcher_bytes(const fs::path& target, const fs::path& executable) {
  const std::uint64_t size = size_of(executable);
  const fs::path launcher =
      safe(target, "launchers/" + sha(executable).substr(0, 12) + "/" + LAUNCHER);
  std::error_code ec;
  return is_file_followed_or_false(launcher) && fs::file_size(launcher, ec) == size && !ec ? 0
                                                                                           : size;
}

void install_launcher(const fs::path& target) {
  install_launcher(target, platform::executable_path());
}

void install_launcher(const fs::path& target, const fs::path& executable) {
  const std::string digest = sha(executable);
  const std::string folder = digest.substr(0, 12);
  const fs::path launcher = safe(target, "launchers/" + folder + "/" + LAUNCHER);
  create_folders(launcher.parent_path());

  std::error_code ec;
  const fs::file_status found = fs::status(launcher, ec);
  if (ec && found.type() != fs::file_type::not_found) throw_platform("Cannot read", launcher, ec);
  if (!fs::is_regular_file(found) || sha(launcher) != digest) {
    // Copied under a temporary name, synced and checked, then renamed over whatever was there:
    // a full disk or a kill never leaves a short launcher under the real name.
    const fs::file_status source = fs::status(executable, ec);
    if (ec) throw_platform("Cannot read file", executable, ec);
    const platform::FileTimes times = platform::file_times(executable);
    try {
      write_whole(
          launcher,
          [&](platform::File& output) {
            platform::File input = platform::File::open_read(executable);
            copy_content(input, output, nullptr);
          },
          Placement::replace,
          [&](const fs::path& copy) {
            fs::permissions(copy, source.permissions(), ec);
            if (ec) throw_platform("Cannot copy the launcher", launcher, ec);
            platform::set_file_times(copy, times);
            if (sha(copy) != digest) throw ValidationError("Launcher copy verification failed");
          });
    } catch (const PlatformError& e) {
      // Named by the launcher, not the temporary copy; the system's reason (a full disk)
      // stays.
      throw_platform("Cannot copy the launcher", launcher, e.code());
    }
  }

  const std::string end = platform::line_end();
  write_whole(safe(target, PLAY_FILE),
              "@echo off" + end + "\"%~dp0launchers\\" + folder + "\\" + LAUNCHER +
                  "\" --play \"%~dp0.\"" + end,
              Placement::replace);
  // Windows plays through the batch file alone.
  if (!platform::is_windows()) write_posix_play_files(target, folder, executable);
}

// ---- copy_payload ------------------------------------------------------------------------

void copy_payload(const fs::path& source, const fs::path& destination,
                  const std::vector<FileRecord>& files, const CancelFlag& cancel) {
  if (destination.has_parent_path()) create_folders(destination.parent_path());
  std::error_code ec;
  if (!platform::disk().make_folder(destination, ec)) {
    if (!ec) ec = std::make_error_code(std::errc::file_exists);
    throw_platform("Cannot create folder", destination, ec);
  }

  std::unique_ptr<char[]> buffer(new char[kCopyChunk]);
  for (const FileRecord& row : files) {
    const fs::path from = safe(source, row.path);
    const fs::path to = safe(destination, row.path);
    create_folders(to.parent_path());
    platform::File input = platform::File::open_read(from);
    platform::File output = platform::disk().create(to, true);
    copy_content(input, output, &cancel, buffer.get());
    output.close();
    // Kit tools and the engine must stay executable where permission bits decide that.
    copy_permissions(from, to);
  }

  const fs::path receipt_from = safe(source, PAYLOAD_RECEIPT);
  const fs::path receipt_to = safe(destination, PAYLOAD_RECEIPT);
  // Taken before the copy, which may itself update the source's access time.
  const platform::FileTimes times = platform::file_times(receipt_from);
  // Overwriting a listed payload.json: removed first, because mingw-w64's C++ library refuses
  // to copy over an existing file on Windows.
  platform::disk().remove(receipt_to, ec);
  if (ec) throw_platform("Cannot copy file", receipt_to, ec);
  {
    platform::File input = platform::File::open_read(receipt_from);
    platform::File output = platform::disk().create(receipt_to, true);
    copy_content(input, output, &cancel, buffer.get());
    output.close();
  }
  copy_permissions(receipt_from, receipt_to);
  platform::set_file_times(receipt_to, times);
}

}  // namespace gr
