// The conversion step of the Windows black-box kit, a real Windows program as a kit's own tools
// are. It runs in the work folder and first appends NAME to the file %TEST_RAN_LOG%.
//
//   gr-step-tool write NAME      writes out\NAME.txt
//   gr-step-tool hold NAME       while the file %TEST_HOLD% exists: writes its process id to
//                                %TEST_HOLD%.pid and waits (two minutes at most); then as write
//   gr-step-tool assemble ENGINE builds payload\ from out\*.txt with ENGINE as the game, and
//                                its receipt with the source identity from %TEST_SOURCES%
//   gr-step-tool assemble ENGINE DISC DSR FILE...
//                                the same, with the source identity made from the inputs as
//                                the setup passed them (for kits made outside the tests)
//   gr-step-tool tools OVERLAY   runs the acquired tools of an online kit's overlay (its
//                                environment's and Blender's interpreters, ffmpeg, Blender),
//                                writes their answers to out\tools.txt
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "core/documents.h"
#include "core/inventory.h"
#include "core/json.h"
#include "core/process.h"
#include "core/verify.h"
#include "platform/program.h"

namespace fs = std::filesystem;

namespace {

fs::path variable_path(const char* name) {
  const std::optional<std::string> value = gr::platform::environment_variable(name);
  if (!value || value->empty()) throw std::runtime_error(std::string(name) + " is not set");
  return gr::utf8_path(*value);
}

void append_line(const fs::path& file, const std::string& line) {
  std::ofstream out(file, std::ios::binary | std::ios::app);
  out << line << "\n";
  if (!out.flush()) throw std::runtime_error("cannot append to " + gr::utf8_text(file));
}

void write_text(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out.flush()) throw std::runtime_error("cannot write " + gr::utf8_text(file));
}

void hold() {
  const fs::path hold = variable_path("TEST_HOLD");
  if (!fs::exists(hold)) return;
  // Written whole under another name, so the test never reads half a number.
  const fs::path pid = hold.string() + ".pid";
  write_text(pid.string() + ".tmp", std::to_string(::GetCurrentProcessId()));
  fs::rename(pid.string() + ".tmp", pid);
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (fs::exists(hold) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// The identity of the game files as the setup forms it: the disc image and the listed files
// of the game folder with their digests.
gr::Json identity(const std::vector<std::string>& inputs) {
  const fs::path disc = gr::utf8_path(inputs.at(0));
  const fs::path dsr = gr::utf8_path(inputs.at(1));
  gr::Json sources = gr::Json::object();
  sources["disc"] = gr::Json::object();
  sources["disc"]["path"] = inputs[0];
  sources["disc"]["sha256"] = gr::sha(disc);
  sources["dsr"] = inputs[1];
  sources["files"] = gr::Json::array();
  for (std::size_t i = 2; i < inputs.size(); ++i) {
    gr::Json row = gr::Json::object();
    row["path"] = inputs[i];
    row["sha256"] = gr::sha(dsr / gr::utf8_path(inputs[i]));
    sources["files"].push_back(row);
  }
  return sources;
}

void assemble(const fs::path& engine, const std::vector<std::string>& inputs) {
  fs::remove_all("payload");
  fs::create_directories("payload/engine");
  fs::create_directories("payload/data");
  fs::copy_file(engine, "payload/engine/zodazurur.exe");
  if (fs::exists("out"))
    for (const auto& entry : fs::directory_iterator("out"))
      fs::copy_file(entry.path(), fs::path("payload/data") / entry.path().filename());
  gr::Json receipt = gr::Json::object();
  receipt["files"] = gr::to_json(gr::inventory("payload"));
  receipt["source_identity"] =
      inputs.empty() ? gr::read(variable_path("TEST_SOURCES")) : identity(inputs);
  gr::atomic("payload/payload.json", receipt);
}

// Each tool's output, one after the other; a tool that fails ends the step.
void run_tools(const fs::path& overlay) {
  const fs::path tools = overlay / "tools";
  const std::vector<std::vector<std::string>> commands = {
      {gr::utf8_text(tools / "python" / "Scripts" / "python.exe"), "-I", "-c",
       "import numpy,PIL,meshoptimizer,zstandard"},
      {gr::utf8_text(tools / "blender" / "5.2" / "python" / "bin" / "python.exe"), "-I", "-c",
       "import sys; sys.path.insert(0,sys.argv[1]); import numpy,PIL,meshoptimizer",
       gr::utf8_text(tools / "blender-extras")},
      {gr::utf8_text(tools / "blender" / "blender.exe"), "--version"},
      {gr::utf8_text(tools / "ffmpeg" / "ffmpeg.exe"), "-version"}};
  fs::create_directories("out");
  fs::create_directories("tool-logs");
  std::string report;
  gr::CancelFlag never;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    const fs::path log = fs::path("tool-logs") / ("tool" + std::to_string(i) + ".log");
    gr::run_command(commands[i], fs::current_path(), gr::current_environment(), log, never);
    std::ifstream in(log, std::ios::binary);
    report += std::string(std::istreambuf_iterator<char>(in), {});
  }
  write_text(fs::path("out") / "tools.txt", report);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = gr::platform::arguments(argc, argv);
  if (args.size() < 2 || (args.size() > 2 && (args[0] != "assemble" || args.size() < 4))) {
    std::cerr << "usage: gr-step-tool write|hold|assemble|tools ARGUMENT [DISC DSR FILE...]\n";
    return 2;
  }
  try {
    const std::string& mode = args[0];
    append_line(variable_path("TEST_RAN_LOG"),
                mode == "assemble" || mode == "tools" ? mode : args[1]);
    if (mode == "hold") hold();
    if (mode == "assemble") {
      assemble(gr::utf8_path(args[1]), std::vector<std::string>(args.begin() + 2, args.end()));
    } else if (mode == "tools") {
      run_tools(gr::utf8_path(args[1]));
    } else {
      write_text(fs::path("out") / gr::utf8_path(args[1] + ".txt"), args[1]);
    }
    std::cout << mode << " " << args[1] << " done\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "gr-step-tool: " << e.what() << "\n";
    return 1;
  }
}
