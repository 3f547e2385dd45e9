// A wheel held in memory as an ordered map of members, rebuilt with a regenerated RECORD.
#pragma once

#include <string>
#include <vector>

#include "core/acquire/zip_archive.h"

namespace gr {

struct WheelMember {
  ZipEntry entry;
  std::string bytes;
};

// Every member of the wheel in central-directory order; a repeated name keeps its first place
// and takes the later bytes. `what` names the wheel in messages.
std::vector<WheelMember> read_wheel(const std::string& bytes, const std::string& what);

// Puts a fresh RECORD text in place of the first member whose name ends with
// ".dist-info/RECORD", computed over all the other members. A wheel without one is a
// GenericFailure.
void regenerate_record(std::vector<WheelMember>& members, const std::string& what);

// The bytes of a new archive holding the members in order, each under its own entry.
std::string write_wheel(const std::vector<WheelMember>& members);

}  // namespace gr
