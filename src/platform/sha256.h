// Streaming SHA-256: OpenSSL's EVP on POSIX, the system's CNG (BCrypt) on Windows.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace gr::platform {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const void* data, std::size_t size);
  // The digest as 64 lowercase hexadecimal digits. The object cannot be reused afterwards.
  std::string hex_digest();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace gr::platform
