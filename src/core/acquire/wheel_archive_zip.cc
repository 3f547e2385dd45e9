#include "core/acquire/wheel_archive.h"

#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/failures.h"
#include "core/acquire/wheel_record.h"

namespace gr {

std::vector<WheelMember> read_wheel(const std::string& bytes, const std::string& what) {
  const ZipReader reader = ZipReader::open_memory(bytes, what);
  std::vector<WheelMember> members;
  std::unordered_map<std::string, std::size_t> places;
  for (std::uint64_t i = 0; i < reader.size(); ++i) {
    WheelMember member{reader.entry(i), reader.read(i)};
    const auto [place, fresh] = places.emplace(member.entry.name, members.size());
    if (fresh)
      members.push_back(std::move(member));
    else
      members[place->second].bytes = std::move(member.bytes);
  }
  return members;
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
