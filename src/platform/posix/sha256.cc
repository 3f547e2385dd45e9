/*
 * Computes SHA-256 digests with OpenSSL: construct, call update for each piece of data in order,
 * then hex_digest once. Failures of the library are thrown as GenericFailure.
 */
#include "platform/sha256.h"

#include <openssl/evp.h>

#include "base/failures.h"

namespace gr::platform {

namespace {

// Fetched once: EVP_MD_fetch looks the algorithm up in the provider tables, which is
// measurable when thousands of small files are hashed.
const EVP_MD* sha256_algorithm() {
  // A failed fetch is kept as well: later calls find the null and throw without trying again.
  static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
  if (!md) throw GenericFailure("SHA-256 is not available");
  return md;
}

}  // namespace

struct Sha256::State {
  EVP_MD_CTX* ctx = nullptr;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->ctx = EVP_MD_CTX_new();
  if (!state_->ctx || EVP_DigestInit_ex2(state_->ctx, sha256_algorithm(), nullptr) != 1) {
    EVP_MD_CTX_free(state_->ctx);
    throw GenericFailure("Cannot start a SHA-256 digest");
  }
}

Sha256::~Sha256() {
  EVP_MD_CTX_free(state_->ctx);
}

void Sha256::update(const void* data, std::size_t size) {
  if (EVP_DigestUpdate(state_->ctx, data, size) != 1) throw GenericFailure("SHA-256 update failed");
}

// Finalizes the context, so no update may follow.
std::string Sha256::hex_digest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(state_->ctx, digest, &length) != 1)
    throw GenericFailure("SHA-256 final failed");
  static const char* digits = "0123456789abcdef";
  std::string hex(2 * length, '0');
  for (unsigned int i = 0; i < length; ++i) {
    // The high half of the byte comes first: 0xa7 becomes "a7". The 32 bytes give 64 digits.
    hex[2 * i] = digits[digest[i] >> 4];
    hex[2 * i + 1] = digits[digest[i] & 15];
  }
  return hex;
}

}  // namespace gr::platform
