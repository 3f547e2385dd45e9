#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>

#include "base/failures.h"
#include "base/text.h"
#include "base/utf8.h"
#include "commands.h"
#include "core/acquire/zip_archive.h"
#include "core/documents.h"
#include "core/file_names.h"
#include "core/inventory.h"
#include "core/kit/kit.h"
#include "core/package_paths.h"
#include "core/random_name.h"
#include "core/tree.h"
#include "core/verify.h"

namespace gr::kit_tool {

namespace {

// The entry's Unix mode: a regular file, 0755 when the file has any execute bit and 0644
// otherwise, so that the archive does not depend on the kit maker's umask. Executables stay
// executable where the extraction keeps that bit.
std::uint32_t unix_mode(const fs::path& file) {
  std::error_code ec;
  const fs::perms bits = fs::status(file, ec).permissions();
  if (ec) throw_platform("Cannot read file", file, ec);
  const fs::perms execute = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  return 0100000u | ((bits & execute) != fs::perms::none ? 0755u : 0644u);
}

// Whether `name` is a temporary file of a bundle into this folder: the archive's name with a
// dot, eight random characters and ".tmp", which the archive is written under, or that name
// with libzip's own temporary suffix (a dot and six letters and digits from mkstemp, eight
// hexadecimal digits on Windows), which bundles of earlier versions, written by libzip itself,
// could leave.
bool is_abandoned_archive(const std::string& name, const std::string& archive) {
  if (is_temporary_of(name, archive)) return true;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || !is_temporary_of(name.substr(0, dot), archive)) return false;
  const std::string random = name.substr(dot + 1);
  return (random.size() == 6 || random.size() == 8) &&
         std::all_of(random.begin(), random.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
         });
}

// What bundles into this folder that were killed before their rename left behind.
void remove_abandoned_archives(const fs::path& archive) {
  const std::string name = utf8_text(archive.filename());
  std::error_code ec;
  std::vector<fs::path> leftovers;
  for (fs::directory_iterator it(archive.parent_path(), ec), end; !ec && it != end;
       it.increment(ec))
    if (is_abandoned_archive(utf8_text(it->path().filename()), name) &&
        it->symlink_status(ec).type() == fs::file_type::regular)
      leftovers.push_back(it->path());
  if (ec) throw_platform("Cannot list folder", archive.parent_path(), ec);
  for (const fs::path& leftover : leftovers)
    if (!fs::remove(leftover, ec) && ec) throw_platform("Cannot remove file", leftover, ec);
}

// The entry time of every member as MS-DOS date and time, in UTC: SOURCE_DATE_EPOCH when set
// (as reproducible builds define it), else the earliest time the format holds. Modification
// times would make two bundles of the same kit differ.
struct DosTime {
  std::uint16_t time = 0;
  std::uint16_t date = (0 << 9) | (1 << 5) | 1;  // 1980-01-01 00:00:00
};

DosTime entry_time() {
  DosTime dos;
  const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
  if (epoch == nullptr || *epoch == '\0') return dos;
  std::int64_t seconds = 0;
  const char* end = epoch + std::strlen(epoch);
  const auto [last, error] = std::from_chars(epoch, end, seconds);
  if (error != std::errc() || last != end || seconds < 0)
    throw ValidationError(std::string("SOURCE_DATE_EPOCH must be a whole number of seconds: ") +
                          epoch);
  const std::chrono::sys_seconds at{std::chrono::seconds(seconds)};
  const auto day = std::chrono::floor<std::chrono::days>(at);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss clock{at - day};
  const int year = static_cast<int>(date.year());
  // The format counts years from 1980 in seven bits.
  if (year < 1980) return dos;
  if (year > 2107) throw ValidationError("SOURCE_DATE_EPOCH lies beyond the year 2107");
  dos.date = static_cast<std::uint16_t>((static_cast<unsigned>(year - 1980) << 9) |
                                        (static_cast<unsigned>(date.month()) << 5) |
                                        static_cast<unsigned>(date.day()));
  dos.time =
      static_cast<std::uint16_t>((clock.hours().count() << 11) | (clock.minutes().count() << 5) |
                                 (clock.seconds().count() / 2));
  return dos;
}

// Writes `names` (package paths under `root`) as deflated file entries in this order, each
// with the time `when`, into `written`; messages name `archive`, the name it is written for.
void write_archive(const fs::path& archive, const fs::path& root,
                   const std::vector<std::string>& names, const DosTime& when) {
  try {
    ZipWriter zip = ZipWriter::create(archive);
    for (const std::string& name : names) {
      const fs::path file = safe(root, name);
      ZipEntry entry = new_entry(name, 0);
      entry.dos_time = {when.time, when.date};
      entry.attributes = unix_mode(file) << 16;
      // Each file is streamed when the archive is written; none is held in memory.
      zip.add_file(entry, file);
    }
    // Written under a temporary name of our own beside the archive, synced, then renamed, so
    // that a killed bundle leaves nothing under the archive's name and only a name that the
    // next bundle knows as its own.
    zip.close();
  } catch (const GenericFailure&) {
    std::throw_with_nested(RuntimeFailure("Cannot write the kit archive: " + utf8_text(archive)));
  }
}

}  // namespace

int bundle(const std::vector<std::string>& operands) {
  const fs::path root = check_installable(utf8_path(operands[0]));
  const KitManifest manifest = read(root / KIT_MANIFEST);
  const fs::path out = utf8_path(operands[1]);
  // Written inside the kit, the archive would become a stray file of the kit it holds.
  const fs::path resolved_out = resolved_path(out, "Cannot resolve folder");
  if (lies_within_system_case(resolved_out, root))
    throw ValidationError("Choose an output folder outside the kit folder: " + utf8_text(out));
  const DosTime when = entry_time();

  // Exactly the listed files and kit.json, in inventory order, whatever else the folder holds.
  const std::vector<std::string> names = archive_names(manifest);
  std::uint64_t max_path = 0;
  for (const std::string& name : names)
    max_path = std::max<std::uint64_t>(max_path, utf16_length(name));

  std::error_code ec;
  fs::create_directories(out, ec);
  if (ec) throw_platform("Cannot create folder", out, ec);
  const fs::path archive = out / "bundled-kit.zip";
  remove_abandoned_archives(archive);
  write_archive(archive, root, names, when);

  Json record = Json::object();
  record["archive_sha256"] = sha(archive);
  record["kit_sha256"] = sha(root / KIT_MANIFEST);
  record["max_path"] = max_path;
  atomic(out / "bundled-kit.json", record);

  std::cout << "Wrote " << utf8_text(archive) << " (" << names.size() << " entries) and "
            << utf8_text(out / "bundled-kit.json") << ".\n";
  return DONE;
}

}  // namespace gr::kit_tool
