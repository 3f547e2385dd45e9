/*
 * Runs the HTTPS server as a child process and learns about it through files in one folder: "port"
 * appears once it is up, and "requests.log" holds one JSON value per line. The rest makes ports
 * for failing connections, both from bound_socket: one is closed again, the other listens without
 * accepting.
 */
#include "support/https_server.h"

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "core/process.h"
#include "platform/files.h"
#include "support/python.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <tuple>
#include <utility>

namespace gr::test {

namespace fs = std::filesystem;

HttpsServer::HttpsServer(const fs::path& folder) : folder_(folder) {
  fs::create_directories(folder_ / "files");
  // A port file left by an earlier server in this folder would otherwise be taken for this one's.
  fs::remove(folder_ / "port");
  const platform::File log = platform::File::create_truncate(folder_ / "server.log");
  process_ = std::make_unique<ToolProcess>(
      std::vector<std::string>{python3().string(), support_script("https_server.py").string(),
                               folder_.string()},
      folder_, current_environment(), log);
  // Making the certificates and starting take a moment; a server that never comes up is a
  // broken test machine, not a result.
  for (int attempt = 0; attempt < 1200; ++attempt) {
    // Opened anew on each attempt: while the file is missing or empty the read fails and the loop
    // goes on, for 1200 waits of 50 ms, about a minute.
    std::ifstream in(folder_ / "port");
    if (in >> port_) return;
    if (process_->poll())
      throw std::runtime_error("the test HTTPS server ended; see " +
                               (folder_ / "server.log").string());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  throw std::runtime_error("the test HTTPS server did not start");
}

// Defined here, where ToolProcess is a complete type; the header only declares it, and unique_ptr
// cannot delete it there.
HttpsServer::~HttpsServer() = default;

std::string HttpsServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + "/" + path;
}

std::vector<Json> HttpsServer::requests() const {
  std::vector<Json> result;
  std::ifstream in(folder_ / "requests.log");
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) result.push_back(Json::parse(line));
  return result;
}

namespace {

// A socket bound to a free port of 127.0.0.1, and that port.
std::pair<int, int> bound_socket() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose; getsockname then reads the choice back.
  address.sin_port = 0;
  socklen_t size = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    throw std::runtime_error("cannot find a free port");
  // The caller owns the descriptor and has to close it.
  return {fd, ntohs(address.sin_port)};
}

}  // namespace

int refused_port() {
  const auto [fd, port] = bound_socket();
  ::close(fd);
  return port;
}

SilentListener::SilentListener() {
  std::tie(socket_, port_) = bound_socket();
  // With no accept call, the system itself completes connections into the queue, so a client
  // connects and then waits for an answer.
  if (::listen(socket_, 8) != 0) throw std::runtime_error("cannot listen");
}

SilentListener::~SilentListener() {
  ::close(socket_);
}

}  // namespace gr::test
