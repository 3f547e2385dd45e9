/*
 * Computes SHA-256 digests through Windows CNG. Each object owns one hash handle, created in the
 * constructor and fed by any number of update calls; hex_digest then finishes it. Finishing uses
 * the handle up, so hex_digest is called once, after the last update.
 */
#include "platform/sha256.h"

// windows.h first: bcrypt.h relies on its types.
#include <windows.h>

#include <bcrypt.h>

#include <vector>

#include "base/failures.h"

namespace gr::platform {

namespace {

// One provider for the process; CNG's algorithm providers are thread-safe.
BCRYPT_ALG_HANDLE sha256_provider() {
  // Opened on first use and kept until the process ends. If opening throws, the static stays
  // uninitialized and the next call tries again.
  static BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE handle = nullptr;
    if (BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0)
      throw GenericFailure("SHA-256 is not available");
    return handle;
  }();
  return provider;
}

}  // namespace

struct Sha256::State {
  BCRYPT_HASH_HANDLE hash = nullptr;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  if (BCryptCreateHash(sha256_provider(), &state_->hash, nullptr, 0, nullptr, 0, 0) != 0)
    throw GenericFailure("Cannot start a SHA-256 digest");
}

Sha256::~Sha256() {
  if (state_->hash) BCryptDestroyHash(state_->hash);
}

void Sha256::update(const void* data, std::size_t size) {
  auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    // CNG takes a 32-bit length, so larger input goes in pieces of at most 1 GiB: 2.5 GiB becomes
    // 1, 1 and 0.5.
    ULONG chunk = size > 0x40000000u ? 0x40000000u : static_cast<ULONG>(size);
    if (BCryptHashData(state_->hash, const_cast<PUCHAR>(bytes), chunk, 0) != 0)
      throw GenericFailure("SHA-256 update failed");
    bytes += chunk;
    size -= chunk;
  }
}

std::string Sha256::hex_digest() {
  unsigned char digest[32];
  if (BCryptFinishHash(state_->hash, digest, sizeof digest, 0) != 0)
    throw GenericFailure("SHA-256 final failed");
  static const char* digits = "0123456789abcdef";
  std::string hex(64, '0');
  for (std::size_t i = 0; i < 32; ++i) {
    // High half first: the byte 0x3f becomes "3" and then "f".
    hex[2 * i] = digits[digest[i] >> 4];
    hex[2 * i + 1] = digits[digest[i] & 15];
  }
  return hex;
}

}  // namespace gr::platform
