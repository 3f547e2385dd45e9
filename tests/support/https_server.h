// A real HTTPS server on 127.0.0.1 for download tests (POSIX) (https_server.py beside this file),
// with a certificate authority of its own made by the openssl command line. The server is a
// child process that ends with the object.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/json.h"

namespace gr {
class ToolProcess;
}

namespace gr::test {

class HttpsServer {
 public:
  // Starts the server on the files and certificates of `folder` (created when missing).
  explicit HttpsServer(const std::filesystem::path& folder);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  // "https://127.0.0.1:PORT/" followed by `path`.
  std::string url(const std::string& path) const;
  int port() const { return port_; }
  // The certificate of the authority that signed the server's certificate.
  std::filesystem::path ca() const { return folder_ / "ca.pem"; }
  // Where /files/NAME is served from.
  std::filesystem::path files() const { return folder_ / "files"; }
  // The requests received so far: {"path": ..., "headers": [[name, value], ...]} each.
  std::vector<Json> requests() const;

 private:
  std::filesystem::path folder_;
  std::unique_ptr<ToolProcess> process_;
  int port_ = 0;
};

// A port on 127.0.0.1 on which nothing listens (bound once, then released).
int refused_port();

// A port on 127.0.0.1 that accepts connections into its queue and never answers.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  int port() const { return port_; }

 private:
  int socket_ = -1;
  int port_ = 0;
};

}  // namespace gr::test
