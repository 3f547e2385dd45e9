// Stands in for the game's engine in the Windows black-box tests: writes the command line that
// Windows gave it (UTF-8) to %FAKE_ENGINE_RECORD%.cmdline and its working folder to
// %FAKE_ENGINE_RECORD%.cwd, then exits 0.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/text.h"
#include "platform/program.h"

int main() {
  const std::optional<std::string> record =
      gr::platform::environment_variable("FAKE_ENGINE_RECORD");
  if (!record) return 3;
  const wchar_t* line = ::GetCommandLineW();
  const std::string command_line = gr::utf8_text(std::filesystem::path(std::wstring(line)));
  std::ofstream(gr::utf8_path(*record + ".cmdline"), std::ios::binary) << command_line;
  std::ofstream(gr::utf8_path(*record + ".cwd"), std::ios::binary)
      << gr::utf8_text(std::filesystem::current_path());
  return 0;
}
