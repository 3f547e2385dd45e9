// Pinned archives fetched over HTTPS. A file under its final name is always one whose digest
// was checked: the bytes arrive under "<name>.partial" and take the final name only after
// their digest matched.
#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>

#include "core/cancel.h"
#include "core/json.h"

namespace gr {

namespace fs = std::filesystem;

// The one header the setup adds to its requests.
inline constexpr const char* DOWNLOAD_USER_AGENT = "GloamreachSetup/0.1.2.0";

struct DownloadOptions {
  // Limit for establishing the connection, and for any stretch without a received byte.
  std::chrono::milliseconds timeout{60'000};
};

// Whether `url` is an address that `download` accepts, and a redirect may lead to.
inline bool is_https(std::string_view url) {
  return url.starts_with("https://");
}

// Makes `destination` hold the bytes whose SHA-256 is the record's `sha256`, fetched from its
// `url` (both texts; other members are ignored). A destination that already verifies is used
// again without a request. Throws ValidationError for an address or redirect without HTTPS and
// for a digest mismatch, PlatformError when the transfer or the file system fails, Cancelled
// when `cancel` is set during the transfer.
//
// Certificates come from the system's store, or from the bundle named by CURL_CA_BUNDLE or
// else SSL_CERT_FILE, as curl's own command-line tool does.
fs::path download(const Json& record, const fs::path& destination, const CancelFlag& cancel,
                  const DownloadOptions& options = {});

}  // namespace gr
