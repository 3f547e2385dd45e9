#include "core/install/online_dependencies.h"

#include "base/failures.h"

namespace gr {

std::pair<fs::path, std::set<std::string>> acquire(const fs::path&, const fs::path&,
                                                   const CancelFlag&, const StatusSink&,
                                                   const RequestManual&) {
  // Tool acquisition is not part of this build yet; online kits stop here with a clear reason
  // instead of running steps whose tools are missing.
  throw ValidationError(
      "This build of setup cannot acquire the tools of an online kit yet. Use an offline build "
      "kit.");
}

}  // namespace gr
