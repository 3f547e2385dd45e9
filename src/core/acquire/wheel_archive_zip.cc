/*
 * Unpacks a wheel into an ordered list of members and packs such a list again. read_wheel checks
 * the sizes and names, after which the caller may edit the list. After any edit, regenerate_record
 * has to run before write_wheel, or RECORD would describe the old contents.
 */
#include "core/acquire/wheel_archive.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/failures.h"
#include "base/text.h"
#include "core/acquire/wheel_record.h"
#include "core/package_paths.h"

namespace gr {

void check_memory_size(std::uint64_t bytes, const std::string& what) {
  // The limit itself is allowed: exactly 256 MiB passes and one byte more is refused.
  if (bytes > MEMORY_LIMIT)
    throw ValidationError(
        std::string("Archive member is too large to be handled in memory (over ") +
        MEMORY_LIMIT_TEXT + "): " + what);
}

std::vector<WheelMember> read_wheel(const std::string& bytes, const std::string& what) {
  const ZipReader reader = ZipReader::open_memory(bytes, what);
  std::uint64_t total = 0;
  for (std::uint64_t i = 0; i < reader.size(); ++i) {
    const std::uint64_t size = reader.declared_size(i);
    // Clamping keeps the sum from wrapping around on a huge declared size, yet still pushes it
    // over the limit. Members of 200 and 100 MiB are refused at the second, with a total of 300.
    total += std::min(size, MEMORY_LIMIT + 1);
    check_memory_size(total, what);
  }

  std::vector<WheelMember> members;
  // Maps a name to its index in `members`; an index stays valid when the vector reallocates, which
  // a pointer would not.
  std::unordered_map<std::string, std::size_t> places;
  for (std::uint64_t i = 0; i < reader.size(); ++i) {
    const std::string name = reader.name(i);
    try {
      // A folder entry is checked as the folder's path.
      check_package_path(name.size() > 1 && name.back() == '/' ? name.substr(0, name.size() - 1)
                                                               : name);
    } catch (const ValidationError& e) {
      throw ValidationError(std::string(e.what()) + "\nThe name is in the wheel " + what + ".");
    }
    WheelMember member{reader.entry(i), reader.read(i)};
    // members.size() is the index that a new member is about to take. For a repeated name emplace
    // changes nothing and gives the earlier place, whose header is kept.
    const auto [place, fresh] = places.emplace(member.entry.name, members.size());
    if (fresh)
      members.push_back(std::move(member));
    else
      members[place->second].bytes = std::move(member.bytes);
  }
  return members;
}

void check_case_twins(const std::vector<WheelMember>& members, const std::string& what) {
  std::unordered_map<std::string, std::string> folded_names;
  for (const WheelMember& member : members) {
    const std::string& name = member.entry.name;
    const auto [first, fresh] = folded_names.emplace(case_fold(name), name);
    // Exact repeats pass; "A.txt" beside "a.txt" is refused.
    if (!fresh && first->second != name)
      throw ValidationError("Duplicate or unexpected archive entry: " + name +
                            "\nThe name is in the wheel " + what + ".");
  }
}

void regenerate_record(std::vector<WheelMember>& members, const std::string& what) {
  WheelMember* record = nullptr;
  for (WheelMember& member : members) {
    if (is_record_name(member.entry.name)) {
      record = &member;
      break;
    }
  }
  if (record == nullptr) throw GenericFailure("The wheel has no RECORD member: " + what);
  // These views borrow from `members`, so the list must not change until wheel_record returns.
  // RECORD's own bytes are not among them and can be assigned.
  std::vector<std::pair<std::string_view, std::string_view>> others;
  for (const WheelMember& member : members)
    if (&member != record) others.emplace_back(member.entry.name, member.bytes);
  record->bytes = wheel_record(record->entry.name, others);
}

std::string write_wheel(const std::vector<WheelMember>& members) {
  ZipWriter writer = ZipWriter::create_memory();
  for (const WheelMember& member : members) writer.add(member.entry, member.bytes);
  writer.close();
  return writer.take_bytes();
}

}  // namespace gr
