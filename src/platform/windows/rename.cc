#include "platform/rename.h"

#include <windows.h>

#include "base/failures.h"
#include "platform/system_error.h"

namespace gr::platform {

void rename_no_replace(const fs::path& from, const fs::path& to) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails when the target exists.
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH))
    throw_last_platform("Cannot rename", from);
}

}  // namespace gr::platform
