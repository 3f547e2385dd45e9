// The PC and network an online kit meets (online_rig.py beside this file): a package index and
// the pinned archives on a local HTTPS server, the sample online kit made for that server, and
// the applications already installed as stand-ins.
//
//   test::OnlineRig rig(dir / "rig");
//   run setup with rig.environment() and --kit rig.kit()
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "support/https_server.h"

namespace gr::test {

class OnlineRig {
 public:
  // Starts the server and writes everything below `folder`; the kit gets its "files" from the
  // built gloamreach-kit.
  explicit OnlineRig(const std::filesystem::path& folder);

  std::filesystem::path kit() const { return folder_ / "kit"; }
  // Where the stand-in winget records one line of arguments per call.
  std::filesystem::path winget_log() const { return folder_ / "pc" / "winget.log"; }
  // The variables a run needs: the application folders, winget on PATH, the package index
  // and the test certificate authority for curl and pip.
  std::map<std::string, std::string> environment() const;

 private:
  std::filesystem::path folder_;
  std::unique_ptr<HttpsServer> server_;
};

}  // namespace gr::test
