// Builds without libzip or libcurl (the Windows build tested under Wine) cannot download or
// assemble the add-on; online kits stop with a clear reason there.
#include "base/failures.h"
#include "core/acquire/acquisition.h"

namespace gr {

std::pair<fs::path, std::set<std::string>> acquire(const fs::path&, const fs::path&,
                                                   const CancelFlag&, const StatusSink&,
                                                   const RequestManual&) {
  throw ValidationError(
      "This build of setup cannot acquire the tools of an online kit. Use an offline build kit.");
}

}  // namespace gr
