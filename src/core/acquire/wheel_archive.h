// A wheel held in memory as an ordered map of members, rebuilt with a regenerated RECORD.
#pragma once

#include <exception>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "base/failures.h"

#include "core/acquire/zip_archive.h"

namespace gr {

struct WheelMember {
  ZipEntry entry;
  std::string bytes;
};

// Every member of the wheel in central-directory order; a repeated name keeps its first place
// and takes the later bytes. `what` names the wheel in messages. Member names must pass the
// rules of package paths. A wheel that would unpack to more than MEMORY_LIMIT is refused before
// its members are read.
std::vector<WheelMember> read_wheel(const std::string& bytes, const std::string& what);

// A ValidationError when two members' names differ only in letter case: the add-on is unpacked
// on systems that ignore case, where one would overwrite the other.
void check_case_twins(const std::vector<WheelMember>& members, const std::string& what);

// Runs `work`. Running out of memory (std::bad_alloc) becomes a PlatformError of ours that says
// what could not be done, with the library's failure as its cause; by then the unwinding has
// given the memory back.
template <typename Work>
auto within_memory(const std::string& what, Work&& work) -> decltype(work()) {
  try {
    return work();
  } catch (const std::bad_alloc&) {
    std::throw_with_nested(PlatformError(
        "There is not enough memory to " + what + ".\nClose other programs and run setup again.",
        std::make_error_code(std::errc::not_enough_memory)));
  }
}

// A ValidationError when `bytes` exceed MEMORY_LIMIT: `what` is too large to be held in memory.
void check_memory_size(std::uint64_t bytes, const std::string& what);

// Puts a fresh RECORD text in place of the first member whose name ends with
// ".dist-info/RECORD", computed over all the other members. A wheel without one is a
// GenericFailure.
void regenerate_record(std::vector<WheelMember>& members, const std::string& what);

// The bytes of a new archive holding the members in order, each under its own entry.
std::string write_wheel(const std::vector<WheelMember>& members);

}  // namespace gr
