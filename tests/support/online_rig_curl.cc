/*
 * Builds an online kit and a matching PC below one folder, then hands out the variables that tie a
 * run to them. The constructor works in a fixed order: the server first, then the Python script
 * that is given the server's address, then the label step on the resulting kit, and last the
 * installed applications. environment() merges the PC's variables with addresses taken from the
 * running server, so it is valid only while the rig lives.
 */
#include "support/online_rig.h"

#include "core/child_environment.h"
#include "core/process.h"
#include "support/python.h"
#include "support/temp_dir.h"

namespace gr::test {

namespace fs = std::filesystem;

OnlineRig::OnlineRig(const fs::path& folder) : folder_(folder) {
  // Must come first, because the script below receives this server's URL.
  server_ = std::make_unique<HttpsServer>(folder / "server");
  CancelFlag never;
  run_command({python3().string(), support_script("online_rig.py").string(), folder.string(),
               server_->url("files"), GR_SOURCE_DIR},
              folder, current_environment(), folder / "rig.log", never);
  run_command({(fs::path(GR_BINARY_DIR) / "gloamreach-kit").string(), "label", kit().string()},
              folder, current_environment(), folder / "label.log", never);
  // Every application is already installed at the kit's versions; Blender brings stale byte
  // code that its copy in the overlay must leave behind.
  fs::create_directories(folder / "pc");
  // The rig installs through its own winget script, so the versions below are recorded there, not
  // on the real machine.
  pc_ = std::make_unique<ToolRig>(folder / "pc");
  pc_->install("python", ToolRig::python_version());
  pc_->install("blender", "5.2.0");
  pc_->install("ffmpeg", "7.1.1");
  pc_->install("cpp", "17.14.0");
  const fs::path scripts =
      pc_->program_files() / "Blender Foundation" / "Blender 5.2" / "5.2" / "scripts" / "startup";
  write_file(scripts / "sample_startup.py", "VALUE = 1\n");
  write_file(scripts / "__pycache__" / "stale.pyc", "stale");
}

std::map<std::string, std::string> OnlineRig::environment() const {
  std::map<std::string, std::string> variables = pc_->variables();
  variables["GLOAMREACH_PACKAGE_INDEX"] = server_->url("files/simple");
  variables["CURL_CA_BUNDLE"] = server_->ca().string();
  variables["REQUESTS_CA_BUNDLE"] = server_->ca().string();
  return variables;
}

}  // namespace gr::test
