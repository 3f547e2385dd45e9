// The PC and network an online kit meets (online_rig.py beside this file): a package index and
// the pinned archives on a local HTTPS server, the sample online kit made for that server, and
// the applications already installed by the discovery rig's winget (support/tool_rig.h).
//
//   test::OnlineRig rig(dir / "rig");
//   run setup with rig.environment() and --kit rig.kit()
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "support/https_server.h"
#include "support/tool_rig.h"

namespace gr::test {

class OnlineRig {
 public:
  // Starts the server and writes everything below `folder`; the kit gets its "files" from the
  // built gloamreach-kit.
  explicit OnlineRig(const std::filesystem::path& folder);

  std::filesystem::path kit() const { return folder_ / "kit"; }
  // The PC: its application folders and the winget that records its calls.
  const ToolRig& pc() const { return *pc_; }
  // The variables a run needs: the application folders, winget on PATH, the package index
  // and the test certificate authority for curl and pip.
  std::map<std::string, std::string> environment() const;

 private:
  std::filesystem::path folder_;
  std::unique_ptr<HttpsServer> server_;
  std::unique_ptr<ToolRig> pc_;
};

}  // namespace gr::test
