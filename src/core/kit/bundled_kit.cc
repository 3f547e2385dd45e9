#include "core/kit/bundled_kit.h"

#include <string>
#include <system_error>

#include "base/text.h"
#include "core/application.h"
#include "platform/program.h"
#include "platform/user_folders.h"

namespace gr {

std::pair<fs::path, fs::path> embedded() {
  const fs::path folder = data_folder();
  return {folder / "bundled-kit.zip", folder / "bundled-kit.json"};
}

fs::path default_kit_cache() {
  const std::optional<std::string> local = platform::environment_variable("LOCALAPPDATA");
  if (local && !local->empty()) return utf8_path(*local) / "GR" / "kit";
  return platform::home_folder() / "GR" / "kit";
}

fs::path resolve(const std::optional<fs::path>& explicit_kit, const fs::path& application_folder,
                 const std::optional<fs::path>& cache, const CancelFlag& cancel,
                 const StatusSink& status) {
  if (explicit_kit) return *explicit_kit;
  const auto [archive, metadata] = embedded();
  std::error_code ec;
  if (fs::is_regular_file(archive, ec))
    return extract(archive, metadata, cache ? *cache : default_kit_cache(), cancel, status);
  return application_folder / "kit";
}

}  // namespace gr
