// TEMPORARY: a stand-in for resolve until its real implementation is merged.
// This file is deleted before the branch is finished.
#include "core/bundled_kit.h"
#include "core/failures.h"
#include "core/files.h"
#include "core/kit.h"

namespace gr {

fs::path resolve(const std::optional<fs::path>& explicit_kit, const fs::path& application_folder,
                 const std::optional<fs::path>&, const CancelFlag&, const StatusSink&) {
  if (explicit_kit) return *explicit_kit;
  return application_folder / "kit";
}

}  // namespace gr
