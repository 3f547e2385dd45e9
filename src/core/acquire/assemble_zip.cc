/*
 * Rebuilds an add-on archive from pinned pieces, checking names and digests on the way. The native
 * module is pulled from a wheel nested in the donor archive, then the source archive's members are
 * filtered and renamed into the output, followed by the pinned wheels and the kit's own wheel. A
 * wheel with the patched prefix is unpacked in memory, given the native module and a replacement
 * source, and written again with a fresh RECORD. One set of names spans all three groups, so a
 * clash between them stops the work.
 */
#include "core/acquire/assemble.h"

#include <chrono>
#include <ctime>
#include <unordered_map>

#include "base/failures.h"
#include "base/text.h"
#include "core/acquire/wheel_archive.h"
#include "core/acquire/wheel_record.h"
#include "core/acquire/zip_archive.h"
#include "core/json_access.h"
#include "core/package_paths.h"
#include "core/verify.h"
#include "platform/files.h"

namespace gr {

namespace {

constexpr const char* OWNER = "soulstruct";

bool starts_with(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

bool has_pycache(const std::string& name) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = name.find('/', start);
    // A whole component must match, so a name that merely contains the word passes.
    if (name.compare(start, end == std::string::npos ? std::string::npos : end - start,
                     "__pycache__") == 0)
      return true;
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

std::string text_member(const Json& record, const char* name) {
  return gr::text_member(record, name, OWNER);
}

// The native module inside the donor's wheel, checked against its pinned digest.
std::string native_module(const fs::path& donor, const Json& spec) {
  const Json& record = member(spec, "native_donor", OWNER);
  const std::string wheel = text_member(record, "wheel");
  const std::string name = text_member(record, "member");
  const ZipReader archive = ZipReader::open(donor);
  const std::optional<std::uint64_t> wheel_index = archive.find(wheel);
  if (!wheel_index)
    throw GenericFailure("The donor archive has no member " + wheel + ": " + utf8_text(donor));
  // The declared size is checked before the member is unpacked, because the whole wheel is then
  // held in memory; the module inside gets the same check.
  check_memory_size(archive.declared_size(*wheel_index), utf8_text(donor) + ": " + wheel);
  const ZipReader inner = ZipReader::open_memory(archive.read(*wheel_index), wheel);
  const std::optional<std::uint64_t> index = inner.find(name);
  if (!index) throw GenericFailure("The donor wheel has no member " + name + ": " + wheel);
  check_memory_size(inner.declared_size(*index), wheel + ": " + name);
  std::string bytes = inner.read(*index);
  // The digest covers the extracted module, not the wheel around it, so it vouches for exactly the
  // bytes that go into the patched wheel.
  if (sha_bytes(bytes) != text_member(record, "member_sha256"))
    throw ValidationError("Upstream wavelet decoder changed");
  return bytes;
}

// The support file's own time and permission bits, as a member header.
ZipEntry file_entry(const std::string& name, const fs::path& file) {
  std::error_code ec;
  const fs::file_time_type modified = fs::last_write_time(file, ec);
  if (ec) throw_platform("Cannot read file", file, ec);
  const fs::file_status status = fs::status(file, ec);
  if (ec) throw_platform("Cannot read file", file, ec);
  ZipEntry entry = new_entry(
      name, std::chrono::system_clock::to_time_t(std::chrono::file_clock::to_sys(modified)));
  // The upper 16 bits of a ZIP member's external attributes hold the Unix mode, and 0100000 marks
  // a regular file. Permissions 0644 give 0100644, or 0x81A4, and after the shift 0x81A40000.
  entry.attributes = (0100000u | static_cast<std::uint32_t>(status.permissions() & fs::perms::mask))
                     << 16;
  return entry;
}

// The names already in the add-on, letter case aside: a second member of one name would
// overwrite the first where the add-on is unpacked.
class OutputNames {
 public:
  void add(const std::string& name) {
    // On a clash `emplace` inserts nothing and returns the entry already there, so the message can
    // name both spellings, for example "Lib/a.py" after "lib/A.py".
    const auto [first, fresh] = names_.emplace(case_fold(name), name);
    if (!fresh)
      throw ValidationError("Duplicate or unexpected archive entry: " + name +
                            "\nThe add-on already holds " + first->second + ".");
  }

 private:
  std::unordered_map<std::string, std::string> names_;
};

}  // namespace

std::string patched_wheel(const std::string& bytes,
                          const std::vector<std::pair<std::string, std::string>>& replacements,
                          const std::string& what) {
  std::vector<WheelMember> members = read_wheel(bytes, what);
  for (const auto& [name, replacement] : replacements) {
    bool found = false;
    for (WheelMember& member : members) {
      if (member.entry.name == name) {
        member.bytes = replacement;
        found = true;
        break;
      }
    }
    // The time 0 is a placeholder, since each entry is made anew before writing.
    if (!found) members.push_back(WheelMember{new_entry(name, 0), replacement});
  }
  // Runs after the replacements because names are matched exactly above: one that differs just in
  // letter case from a member is appended, and would be its twin.
  check_case_twins(members, what);
  // RECORD lists digests and sizes of the members, so it can be made only once their bytes are
  // final.
  regenerate_record(members, what);
  // Written afresh: deflated, the writer's default attributes, the time of writing.
  const std::time_t now = std::time(nullptr);
  for (WheelMember& member : members) member.entry = new_entry(member.entry.name, now);
  return write_wheel(members);
}

namespace {

void assemble_archive(const fs::path& source, const fs::path& wheels, const fs::path& support,
                      const fs::path& donor, const fs::path& output, const Json& spec) {
  // Taken out before the output is created, so a wrong or damaged donor ends the work without
  // starting an archive.
  const std::string native = native_module(donor, spec);
  const std::string prefix = text_member(spec, "prefix");
  const Json& pinned = list_member(spec, "wheels", OWNER);
  const std::string native_name = text_member(member(spec, "native_donor", OWNER), "member");

  const ZipReader archive = ZipReader::open(source);
  ZipWriter out = ZipWriter::create(output);
  const std::time_t now = std::time(nullptr);
  OutputNames names;

  for (std::uint64_t i = 0; i < archive.size(); ++i) {
    const std::string name = archive.name(i);
    if (archive.is_folder(i) || !starts_with(name, prefix)) continue;
    // With the prefix "p/q/", the member "p/q/x.py" becomes "x.py"; members outside the prefix
    // were skipped above.
    const std::string shortened = name.substr(prefix.size());
    // Called for its check alone; the path it returns is not needed. It comes before the filter,
    // so an unsafe name stops the work even if the member would be left out.
    safe(support, shortened);
    // Wheels that the source archive carries are dropped, as the pinned ones below fill that
    // folder.
    if (has_pycache(shortened) || starts_with(shortened, "wheels/")) continue;
    names.add(shortened);
    // Decompressed and stored anew rather than copied: a copy would keep the source's
    // attributes, and these members get the writer's defaults for a new file. Read in chunks
    // while the output is written, so that no member is held in memory whole.
    out.add_read(new_entry(shortened, now), archive, i);
  }

  for (const Json& row : pinned) {
    const std::string wheel =
        gr::text_member(row, "wheel", "an entry of \"wheels\" in " + std::string(OWNER));
    const fs::path file = safe(wheels, wheel);
    const std::string file_name = utf8_text(file.filename());
    // Checked before the wheel is used, and for the patched wheel this is the digest of the file
    // as downloaded, not of the result.
    if (sha(file) !=
        gr::text_member(row, "sha256", "an entry of \"wheels\" in " + std::string(OWNER)))
      throw ValidationError("Downloaded wheel changed: " + file_name);
    // Built from the file name alone, so a folder in the row's "wheel" value does not reach the
    // archive.
    const ZipEntry entry = new_entry("wheels/" + file_name, now);
    names.add(entry.name);
    if (starts_with(file_name, PATCHED_WHEEL_PREFIX)) {
      std::error_code ec;
      const std::uintmax_t size = fs::file_size(file, ec);
      if (ec) throw_platform("Cannot read file", file, ec);
      check_memory_size(size, file_name);
      // The native module goes in under the member name it had in the donor wheel: it replaces a
      // member of that name or is appended.
      out.add(entry, patched_wheel(file_bytes(file),
                                   {{native_name, native},
                                    {REPLACED_SOURCE_MEMBER,
                                     file_bytes(safe(support, REPLACEMENT_SOURCE_FILE))}},
                                   file_name));
    } else {
      // Read in chunks when the archive is written.
      out.add_file(entry, file);
    }
  }

  const fs::path added = safe(support, ADDED_WHEEL);
  names.add(std::string("wheels/") + ADDED_WHEEL);
  // Unlike the members above, which share the time `now`, this wheel keeps its file's own time and
  // permissions.
  out.add_file(file_entry(std::string("wheels/") + ADDED_WHEEL, added), added);
  out.close();
}

}  // namespace

void assemble(const fs::path& source, const fs::path& wheels, const fs::path& support,
              const fs::path& donor, const fs::path& output, const Json& spec) {
  within_memory("assemble the soulstruct add-on",
                [&] { assemble_archive(source, wheels, support, donor, output, spec); });
}

}  // namespace gr
