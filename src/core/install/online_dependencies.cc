#include "core/install/online_dependencies.h"

#include "base/failures.h"
#include "platform/system.h"

namespace gr {

fs::path winget_path() {
  for (const fs::path& folder : platform::search_path()) {
    for (const std::string& name : platform::program_file_names("winget")) {
      const fs::path candidate = folder / fs::u8path(name);
      if (platform::is_program(candidate)) return fs::absolute(candidate);
    }
  }
  throw ValidationError(
      "Winget is required. Install Microsoft App Installer, then run setup again.");
}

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
