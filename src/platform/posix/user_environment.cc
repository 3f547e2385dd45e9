/*
 * Looks up folders in the map it is given, not in the running process's variables, and converts
 * times with the C library.
 */
#include "platform/user_environment.h"

namespace gr::platform {

namespace {

// A missing name and an empty value both give empty text, so the caller's one test for empty
// covers both and moves on to the next variable.
std::string value_of(const std::map<std::string, std::string>& env, const char* name) {
  auto it = env.find(name);
  return it == env.end() ? std::string() : it->second;
}

}  // namespace

bool environment_names_ignore_case() {
  return false;
}

fs::path workstation_data_folder(const std::map<std::string, std::string>& env) {
  std::string local = value_of(env, "LOCALAPPDATA");
  if (!local.empty()) return fs::path(local);
  // The XDG rules ignore a relative XDG_DATA_HOME.
  std::string xdg = value_of(env, "XDG_DATA_HOME");
  if (!xdg.empty() && fs::path(xdg).is_absolute()) return fs::path(xdg);
  std::string home = value_of(env, "HOME");
  if (!home.empty()) return fs::path(home) / ".local" / "share";
  return {};
}

std::tm local_time(std::time_t moment) {
  std::tm result{};
  ::localtime_r(&moment, &result);
  return result;
}

}  // namespace gr::platform
