#include "core/kit/bundled_kit.h"

#include <string>
#include <system_error>

#include "base/failures.h"
#include "base/text.h"
#include "core/application.h"
#include "platform/desktop.h"
#include "platform/program.h"
#include "platform/user_environment.h"

namespace gr::bundled_kit {

std::pair<fs::path, fs::path> embedded() {
  const fs::path folder = data_folder();
  return {folder / "bundled-kit.zip", folder / "bundled-kit.json"};
}

fs::path default_cache() {
  return platform::kit_cache_folder();
}

fs::path resolve(const std::optional<fs::path>& explicit_kit, const fs::path& application_folder,
                 const std::optional<fs::path>& cache, const CancelFlag& cancel,
                 const StatusSink& status) {
  if (explicit_kit) return *explicit_kit;
  const auto [archive, metadata] = embedded();
  std::error_code ec;
  if (fs::is_regular_file(archive, ec))
    return extract(archive, metadata, cache ? *cache : default_cache(), cancel, status);
  const fs::path folder = application_folder / "kit";
  // Where neither form of the kit exists, say so and where they were looked for; a kit folder
  // that exists but is damaged fails later, in its validation, with what is wrong with it.
  if (fs::symlink_status(folder, ec).type() == fs::file_type::not_found)
    throw ValidationError(
        "No build kit was found.\nLooked for the embedded kit: " + shown_path(archive) +
        "\nLooked for a kit folder beside the program: " + shown_path(folder) +
        "\nDownload setup again, or choose a kit folder with --kit.");
  return folder;
}

}  // namespace gr::bundled_kit
