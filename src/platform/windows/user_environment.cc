/*
 * Holds the Windows rules for environment names, the per-user data folder and local time.
 */
#include "platform/user_environment.h"

#include "base/text.h"

namespace gr::platform {

bool environment_names_ignore_case() {
  return true;
}

// Names are compared in upper case, so "LocalAppData" matches too. Empty values are passed over.
fs::path workstation_data_folder(const std::map<std::string, std::string>& env) {
  for (const auto& [name, value] : env)
    if (ascii_upper(name) == "LOCALAPPDATA" && !value.empty()) return utf8_path(value);
  return {};
}

std::tm local_time(std::time_t moment) {
  std::tm result{};
  ::localtime_s(&result, &moment);
  return result;
}

}  // namespace gr::platform
