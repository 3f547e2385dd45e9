// The per-user folder rules that read the running process's environment, the same on every
// system but for the branches they take there.
#include "base/text.h"
#include "platform/desktop.h"
#include "platform/program.h"
#include "platform/user_environment.h"
#include "platform/user_folders.h"

namespace gr::platform {

namespace {

// The variable's value when it is set and not empty.
std::optional<std::string> non_empty(const VariableLookup& variable, const std::string& name) {
  std::optional<std::string> value = variable(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

std::optional<std::string> process_variable(const std::string& name) {
  return environment_variable(name);
}

}  // namespace

fs::path setup_data_folder(bool windows, const VariableLookup& variable,
                           const std::function<fs::path()>& home) {
  if (const auto value = non_empty(variable, windows ? "LOCALAPPDATA" : "XDG_DATA_HOME"))
    return utf8_path(*value);
  return windows ? home() : home() / ".local" / "share";
}

fs::path kit_cache_folder() {
  if (const auto local = non_empty(process_variable, "LOCALAPPDATA"))
    return utf8_path(*local) / "GR" / "kit";
  if (is_windows()) return home_folder() / "GR" / "kit";
  // Elsewhere a cache belongs in the user's cache folder, not in sight in the home folder; the
  // XDG rules ignore a relative XDG_CACHE_HOME.
  const std::optional<std::string> cache = process_variable("XDG_CACHE_HOME");
  if (cache && utf8_path(*cache).is_absolute()) return utf8_path(*cache) / "Gloamreach" / "kit";
  return home_folder() / ".cache" / "Gloamreach" / "kit";
}

std::optional<fs::path> steam_data_folder() {
  if (const auto data = non_empty(process_variable, "XDG_DATA_HOME")) return utf8_path(*data);
  if (const auto home = non_empty(process_variable, "HOME"))
    return utf8_path(*home) / ".local" / "share";
  return std::nullopt;
}

}  // namespace gr::platform
