/*
 * Assembles a four-step kit in memory, its two programs, step list and tool environment, then
 * writes the source identity and the kit where the fixture expects them.
 */
#include "windows/step_kit.h"

#include "base/text.h"
#include "platform/program.h"
#include "support/kit_fixture.h"
#include "support/temp_dir.h"

namespace gr::test {

namespace fs = std::filesystem;

fs::path beside(const std::string& name) {
  return platform::executable_path().parent_path() / name;
}

void write_step_kit(InstallFixture& f, const fs::path& hold) {
  KitFiles files;
  files["tools/step.exe"] = read_file(beside("gr-step-tool.exe"));
  files["tools/engine.exe"] = read_file(beside("gr-engine-stand-in.exe"));
  Json steps = Json::array();
  const auto step = [&](const std::string& id, const std::string& mode, const std::string& argument,
                        const std::string& output) {
    Json record = Json::object();
    record["id"] = id;
    record["label"] = "Step " + id;
    record["executable"] = "tools/step.exe";
    record["args"] = Json::array({mode, argument});
    record["outputs"] = Json::array({output});
    steps.push_back(record);
  };
  // The tool derives its file name from the argument, so argument step1 must pair with output
  // out/step1.txt.
  step("step1", "write", "step1", "out/step1.txt");
  step("step2", "write", "step2", "out/step2.txt");
  step("step3", "hold", "step3", "out/step3.txt");
  // The tool copies this path as it receives it, so {kit} has to be replaced before it starts.
  step("assemble", "assemble", "{kit}/tools/engine.exe", "payload");
  Json environment = Json::object();
  environment["TEST_RAN_LOG"] = utf8_text(f.ran_log);
  environment["TEST_SOURCES"] = utf8_text(f.sources_file);
  // Only the path is passed: step3 waits only if a test has created the file.
  environment["TEST_HOLD"] = utf8_text(hold);
  Json overrides = Json::object();
  overrides["source_files"] = source_files();
  overrides["steps"] = steps;
  overrides["version"] = "1.0.0";
  overrides["environment"] = environment;
  // The assemble step reads this through TEST_SOURCES into its receipt's source_identity.
  write_file(f.sources_file, f.sources().dump());
  write_kit(f.kit, files, overrides);
}

}  // namespace gr::test
