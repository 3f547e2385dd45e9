#include "platform/user_environment.h"

namespace gr::platform {

namespace {

std::string upper_ascii(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

fs::path from_utf8(const std::string& text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

}  // namespace

bool environment_names_ignore_case() {
  return true;
}

fs::path local_data_folder(const std::map<std::string, std::string>& env) {
  for (const auto& [name, value] : env)
    if (upper_ascii(name) == "LOCALAPPDATA" && !value.empty()) return from_utf8(value);
  return {};
}

std::tm local_time(std::time_t moment) {
  std::tm result{};
  ::localtime_s(&result, &moment);
  return result;
}

}  // namespace gr::platform
