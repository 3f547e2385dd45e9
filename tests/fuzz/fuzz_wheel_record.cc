// RECORD regeneration for a wheel whose member names and contents are the fuzzer's bytes
// (members separated by NUL, name and content by the first line feed). Every member gets
// exactly one row, and the RECORD's own row comes last.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/failures.h"
#include "core/acquire/wheel_record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::pair<std::string_view, std::string_view>> members;
  std::size_t from = 0;
  while (from <= input.size()) {
    std::size_t end = input.find('\0', from);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view member = input.substr(from, end - from);
    const std::size_t split = member.find('\n');
    if (split == std::string_view::npos)
      members.emplace_back(member, std::string_view());
    else
      members.emplace_back(member.substr(0, split), member.substr(split + 1));
    from = end + 1;
  }
  (void)gr::is_record_name(members.front().first);
  // The RECORD itself is never among the other members.
  const std::string record_name = "pkg-1.0.dist-info/RECORD";
  std::erase_if(members, [&](const auto& member) { return member.first == record_name; });
  std::string text;
  try {
    text = gr::wheel_record(record_name, members);
  } catch (const gr::Failure&) {
    return 0;
  }
  if (text.empty() || text.back() != '\n') std::abort();
  const std::string last_row = record_name + ",,\n";
  if (text.size() < last_row.size() ||
      text.compare(text.size() - last_row.size(), last_row.size(), last_row) != 0)
    std::abort();
  return 0;
}
