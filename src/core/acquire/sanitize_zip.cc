/*
 * Copies the add-on archive member by member and rebuilds the wheels whose contents must change.
 * For each wheel, change_wheel edits the member list in memory, adds a row to the shared report
 * for every removal and every tool put in, and has RECORD regenerated last. Wheels it leaves alone
 * are copied as stored. Once the output is closed, the finished report is checked against the
 * expected layout, and both archives are hashed into it.
 */
#include "core/acquire/sanitize.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "base/failures.h"
#include "core/acquire/wheel_archive.h"
#include "core/acquire/wheel_record.h"
#include "core/acquire/zip_archive.h"
#include "core/package_paths.h"
#include "core/verify.h"
#include "platform/files.h"

namespace gr {

namespace {

// Written in lower case because is_container lowers the name before comparing. The match is at the
// end of the name, so ".mtdbnd" does not cover "x.mtdbnd.dcx" and both forms are listed.
constexpr std::array<const char*, 6> CONTAINER_SUFFIXES = {
    ".mtdbnd", ".mtdbnd.dcx", ".matbinbnd", ".matbinbnd.dcx", ".paramdefbnd", ".paramdefbnd.dcx"};

// Full member names, compared exactly and with letter case, unlike the container suffixes.
constexpr std::array<const char*, 3> UNNEEDED_NATIVE_FILES = {
    "soulstruct/oo2core_6_win64.dll", "soulstruct/havok/resources/mopper.exe",
    "soulstruct/havok/resources/CompressAnim.exe"};

constexpr std::array<const char*, 3> REQUIRED_CONTAINERS = {
    "soulstruct/darksouls1r/models/resources/Mtd.mtdbnd.dcx",
    "soulstruct/darksouls1r/models/resources/MtdPatch.mtdbnd.dcx",
    "soulstruct/darksouls1r/params/resources/paramdef.paramdefbnd.dcx"};

// A wheel with this member receives the portable tools. The name is itself in PORTABLE_TOOLS, so
// the wheel's own copy is replaced by the kit's.
constexpr const char* TOOL_MARKER = "soulstruct/base/ai/lua/x64/LuaC.exe";

// New tool members carry a fixed time stamp, 2026-01-01 00:00:00, as raw DOS fields, so that
// they are the same in every packaging.
constexpr std::uint16_t TOOL_DOS_TIME = 0;
// The year since 1980 starts at bit 9, the month at bit 5 and the day at bit 0: 46 << 9 is 23552,
// plus 32 for January and 1 for the day gives 23585.
constexpr std::uint16_t TOOL_DOS_DATE = (2026 - 1980) << 9 | 1 << 5 | 1;

constexpr std::int32_t DEFLATE = 8;

bool ends_with(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool is_container(const std::string& name) {
  std::string lower = name;
  // The cast to unsigned char matters: std::tolower is undefined for negative values, which bytes
  // of non-ASCII names can have where char is signed.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return std::any_of(CONTAINER_SUFFIXES.begin(), CONTAINER_SUFFIXES.end(),
                     [&](const char* suffix) { return ends_with(lower, suffix); });
}

bool is_unneeded(const std::string& name) {
  return std::find(UNNEEDED_NATIVE_FILES.begin(), UNNEEDED_NATIVE_FILES.end(), name) !=
         UNNEEDED_NATIVE_FILES.end();
}

Json row_json(const ModificationRow& row) {
  Json json = Json::object();
  json["wheel"] = row.wheel;
  json["path"] = row.path;
  // An unset size leaves the key out altogether instead of writing a null.
  if (row.bytes) json["bytes"] = *row.bytes;
  json["sha256"] = row.sha256;
  return json;
}

Json rows_json(const std::vector<ModificationRow>& rows) {
  Json list = Json::array();
  for (const ModificationRow& row : rows) list.push_back(row_json(row));
  return list;
}

// Applies the changes to one wheel's members; returns whether anything changed.
bool change_wheel(const std::string& wheel, std::vector<WheelMember>& members,
                  const std::optional<fs::path>& native_tools, ModificationReport& report) {
  // The tool files are read before the report or the members are touched, so a missing file throws
  // with both unchanged. The list stays empty for a wheel without the marker.
  std::vector<std::pair<std::string, std::string>> tools;
  const bool has_marker = std::any_of(members.begin(), members.end(), [](const WheelMember& m) {
    return m.entry.name == TOOL_MARKER;
  });
  if (native_tools && has_marker)
    for (const auto& [file, name] : PORTABLE_TOOLS)
      tools.emplace_back(name, file_bytes(*native_tools / file));

  const auto removed = [](const WheelMember& m) {
    return is_container(m.entry.name) || is_unneeded(m.entry.name);
  };
  // Returning here spares an untouched wheel the rebuild, and it then needs no RECORD member
  // either.
  if (tools.empty() && std::none_of(members.begin(), members.end(), removed)) return false;

  // The rows are made before the erase below, since they need the bytes of the members about to
  // go.
  for (const WheelMember& m : members)
    if (is_container(m.entry.name))
      report.removed_game_containers.push_back(
          {wheel, m.entry.name, m.bytes.size(), sha_bytes(m.bytes)});
  for (const WheelMember& m : members)
    if (is_unneeded(m.entry.name))
      report.removed_unused_native_tools.push_back(
          {wheel, m.entry.name, std::nullopt, sha_bytes(m.bytes)});
  // std::remove_if keeps the remaining members in their order, so the rebuilt wheel follows the
  // original one.
  members.erase(std::remove_if(members.begin(), members.end(), removed), members.end());

  for (auto& [name, bytes] : tools) {
    // The digest must be taken here, because the bytes are moved into a member further down.
    report.portable_native_tools.push_back({wheel, name, std::nullopt, sha_bytes(bytes)});
    // A plain copy of the bound name: clang 14 refuses a lambda capturing a structured binding.
    const std::string tool_name = name;
    const auto existing = std::find_if(members.begin(), members.end(), [&](const WheelMember& m) {
      return m.entry.name == tool_name;
    });
    // A tool already in the wheel keeps its place, time and attributes; its content is replaced
    // and its method set to deflate, whatever it was stored with.
    if (existing != members.end()) {
      existing->entry.method = DEFLATE;
      existing->bytes = std::move(bytes);
    } else {
      // The zero time is never written: when dos_time is set, the writer uses that instead of
      // mtime.
      ZipEntry entry = new_entry(name, 0);
      entry.dos_time = {TOOL_DOS_TIME, TOOL_DOS_DATE};
      members.push_back(WheelMember{std::move(entry), std::move(bytes)});
    }
  }
  // Must come after all removals and additions, as RECORD lists the digest and size of each member
  // as it is now.
  regenerate_record(members, wheel);
  return true;
}

bool was_removed(const ModificationReport& report, const std::string& path) {
  return std::any_of(report.removed_game_containers.begin(), report.removed_game_containers.end(),
                     [&](const ModificationRow& row) { return row.path == path; });
}

}  // namespace

Json to_json(const ModificationReport& report) {
  Json json = Json::object();
  json["upstream_sha256"] = report.upstream_sha256;
  json["packaged_sha256"] = report.packaged_sha256;
  json["removed_game_containers"] = rows_json(report.removed_game_containers);
  json["removed_unused_native_tools"] = rows_json(report.removed_unused_native_tools);
  json["portable_native_tools"] = rows_json(report.portable_native_tools);
  json["restoration"] = report.restoration;
  return json;
}

namespace {

ModificationReport sanitize_archive(const fs::path& source, const fs::path& destination,
                                    const std::optional<fs::path>& native_tools) {
  ModificationReport report;
  {
    // The reader is declared before the writer so that it is destroyed after it. Members copied
    // with add_member are read from it when the output is written, which on an exception happens
    // in the writer's destructor.
    const ZipReader archive = ZipReader::open(source);
    ZipWriter out = ZipWriter::create(destination);
    for (std::uint64_t i = 0; i < archive.size(); ++i) {
      const ZipEntry entry = archive.entry(i);
      const std::string& name = entry.name;
      // rfind with position 0 tests for a prefix: "wheels/a.whl" is opened, while
      // "lib/wheels/a.whl" is copied like any other member.
      if (name.rfind("wheels/", 0) == 0 && ends_with(name, ".whl")) {
        // Held in memory whole, with all its members, while it is handled.
        check_memory_size(archive.declared_size(i), name);
        std::vector<WheelMember> members = read_wheel(archive.read(i), name);
        // The twin check below sees the list after this call, so two names differing in case pass
        // if one of them was removed here. It also covers wheels that did not change.
        const bool changed = change_wheel(name, members, native_tools, report);
        // What stays in the packaged wheel.
        check_case_twins(members, name);
        if (changed) {
          // The outer entry is reused, so the rebuilt wheel keeps its name, stored time and
          // attributes in the add-on.
          out.add(entry, write_wheel(members));
          continue;
        }
      }
      // Unchanged: copied as it is stored, without being rebuilt.
      out.add_member(entry, archive, i);
    }
    // Writes the destination, reading the copied members from the source, so both archives must
    // still be open. The hashes below need the finished file.
    out.close();
  }

  if (report.removed_game_containers.empty())
    throw ValidationError(
        "Pinned Soulstruct package did not contain the expected removable game containers");
  // Removal ignores letter case but this comparison does not: a required container whose name
  // changed only in case is removed and still fails here.
  for (const char* required : REQUIRED_CONTAINERS)
    if (!was_removed(report, required)) throw ValidationError("Soulstruct resource layout changed");
  // One wheel with the marker gives 7 rows. No such wheel gives 0 and two give 14, and both are
  // refused.
  if (native_tools && report.portable_native_tools.size() != PORTABLE_TOOLS.size())
    throw ValidationError("Portable Soulstruct tool layout changed");

  report.upstream_sha256 = sha(source);
  report.packaged_sha256 = sha(destination);
  return report;
}

}  // namespace

ModificationReport sanitize(const fs::path& source, const fs::path& destination,
                            const std::optional<fs::path>& native_tools) {
  // The whole job runs inside the wrapper, since allocations happen throughout reading, rebuilding
  // and writing. Exceptions other than std::bad_alloc pass through unchanged.
  return within_memory("package the soulstruct add-on",
                       [&] { return sanitize_archive(source, destination, native_tools); });
}

}  // namespace gr
