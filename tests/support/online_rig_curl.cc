#include "support/online_rig.h"

#include <cstdlib>

#include "core/child_environment.h"
#include "core/process.h"
#include "support/python.h"

namespace gr::test {

namespace fs = std::filesystem;

OnlineRig::OnlineRig(const fs::path& folder) : folder_(folder) {
  server_ = std::make_unique<HttpsServer>(folder / "server");
  CancelFlag never;
  run_command({python3().string(), support_script("online_rig.py").string(), folder.string(),
               server_->url("files"), GR_SOURCE_DIR},
              folder, current_environment(), folder / "rig.log", never);
  run_command({(fs::path(GR_BINARY_DIR) / "gloamreach-kit").string(), "label", kit().string()},
              folder, current_environment(), folder / "label.log", never);
}

std::map<std::string, std::string> OnlineRig::environment() const {
  const fs::path pc = folder_ / "pc";
  const char* path = std::getenv("PATH");
  return {{"LOCALAPPDATA", (pc / "local").string()},
          {"PROGRAMFILES", (pc / "programs").string()},
          {"PROGRAMFILES(X86)", (pc / "programs-x86").string()},
          {"PATH", (pc / "bin").string() + ":" + (path ? path : "")},
          {"GLOAMREACH_PACKAGE_INDEX", server_->url("files/simple")},
          {"CURL_CA_BUNDLE", server_->ca().string()},
          {"REQUESTS_CA_BUNDLE", server_->ca().string()}};
}

}  // namespace gr::test
