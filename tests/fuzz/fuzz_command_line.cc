// The command-line parser on arguments split from the fuzzer's bytes at each NUL (a NUL can
// never be part of a real argument). It yields options and a mode, or a UsageError whose
// message the program shows with the usage summary.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/failures.h"
#include "setup/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> arguments;
  for (std::size_t from = 0; from < input.size();) {
    std::size_t end = input.find('\0', from);
    if (end == std::string_view::npos) end = input.size();
    arguments.emplace_back(input.substr(from, end - from));
    from = end + 1;
  }
  try {
    const gr::setup::ParsedCommandLine parsed = gr::setup::parse_command_line(arguments);
    (void)gr::setup::choose_mode(parsed.options);
  } catch (const gr::setup::UsageError& e) {
    (void)gr::setup::usage_error_text(e.what());
  } catch (const gr::Failure&) {
  }
  return 0;
}
