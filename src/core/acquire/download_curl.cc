#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/failures.h"
#include "base/text.h"
#include "base/utf8.h"
#include "core/acquire/download.h"
#include "core/json_access.h"
#include "core/tree.h"
#include "core/verify.h"
#include "platform/disk.h"
#include "platform/files.h"
#include "platform/program.h"

namespace gr {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t CHUNK = 1 << 20;
constexpr const char* PENDING_SUFFIX = ".partial";
constexpr long MAX_REDIRECTS = 10;

class CurlCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "curl"; }
  std::string message(int code) const override {
    return curl_easy_strerror(static_cast<CURLcode>(code));
  }
};

const std::error_category& curl_category() {
  static const CurlCategory category;
  return category;
}

void initialise_curl() {
  static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (result != CURLE_OK)
    throw PlatformError(
        "The download library cannot start: " + std::string(curl_easy_strerror(result)),
        std::error_code(result, curl_category()));
}

struct EasyCloser {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct ListCloser {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// The state that libcurl's callbacks share with `download`. Callbacks never throw through
// libcurl: they record what happened and make the transfer stop.
struct Transfer {
  CURL* curl = nullptr;
  fs::path pending;
  const CancelFlag* cancel = nullptr;
  std::chrono::milliseconds timeout{};

  platform::File file;
  std::vector<char> chunk;
  std::exception_ptr failure;
  bool cancelled = false;
  bool insecure = false;
  bool stalled = false;
  bool answered = false;
  curl_off_t received = -1;
  Clock::time_point last_progress = Clock::now();

  // The response has arrived: the pending file is started afresh, whatever an earlier
  // attempt left in it.
  void open_pending() {
    if (!file.is_open()) file = platform::disk().create(pending, false);
  }

  // Writes the chunk read so far, unless the user stopped the work meanwhile.
  bool write_chunk() {
    if (cancel->is_set()) {
      cancelled = true;
      return false;
    }
    platform::disk().write(file, chunk.data(), chunk.size());
    chunk.clear();
    return true;
  }
};

std::string effective_url(CURL* curl, const std::string& fallback) {
  char* url = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url != nullptr)
    return url;
  return fallback;
}

long response_code(CURL* curl) {
  long code = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
  return code;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  const std::string_view line(data, length);
  if (line != "\r\n" && line != "\n") return length;
  // The end of one response's headers. Redirects and interim answers pass by; a success is
  // the response that carries the body.
  const long code = response_code(transfer.curl);
  if (code < 200 || code >= 300) return length;
  transfer.answered = true;
  try {
    transfer.open_pending();
    if (!is_https(effective_url(transfer.curl, ""))) {
      transfer.insecure = true;
      return 0;
    }
  } catch (...) {
    transfer.failure = std::current_exception();
    return 0;
  }
  return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  try {
    transfer.open_pending();
    std::size_t done = 0;
    while (done < length) {
      const std::size_t take = std::min(length - done, CHUNK - transfer.chunk.size());
      transfer.chunk.insert(transfer.chunk.end(), data + done, data + done + take);
      done += take;
      if (transfer.chunk.size() == CHUNK && !transfer.write_chunk()) return 0;
    }
  } catch (...) {
    transfer.failure = std::current_exception();
    return 0;
  }
  return length;
}

// Called often, also while nothing arrives: the place to notice a stalled server and a
// cancellation that would otherwise wait for the next chunk.
int on_progress(void* user, curl_off_t, curl_off_t now_received, curl_off_t, curl_off_t) {
  auto& transfer = *static_cast<Transfer*>(user);
  if (transfer.cancel->is_set()) {
    transfer.cancelled = true;
    return 1;
  }
  const Clock::time_point now = Clock::now();
  if (now_received != transfer.received) {
    transfer.received = now_received;
    transfer.last_progress = now;
  } else if (now - transfer.last_progress > transfer.timeout) {
    transfer.stalled = true;
    return 1;
  }
  return 0;
}

std::string seconds_text(std::chrono::milliseconds timeout) {
  const auto ms = timeout.count();
  if (ms == 1000) return "1 second";
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " seconds";
  return std::to_string(ms) + " milliseconds";
}

// A failed transfer as a sentence that says what happened, names the address and keeps the
// library's own detail on a second line. A time-out of our own, which ended the transfer from
// the progress callback, has no detail worth showing: the library only says that we stopped it.
[[noreturn]] void transfer_failure(CURLcode result, CURL* curl, const std::string& url,
                                   const char* detail, std::chrono::milliseconds timeout,
                                   bool own_timeout) {
  std::string what;
  switch (result) {
    case CURLE_HTTP_RETURNED_ERROR:
      what = "The download server answered with HTTP status " + std::to_string(response_code(curl));
      break;
    case CURLE_COULDNT_RESOLVE_HOST:
      what = "The download server's name could not be resolved";
      break;
    case CURLE_COULDNT_CONNECT:
      what = "The download server refused the connection or could not be reached";
      break;
    case CURLE_OPERATION_TIMEDOUT:
      what = "The download server did not answer within " + seconds_text(timeout);
      break;
    case CURLE_PEER_FAILED_VERIFICATION:
      what = "The download server's certificate is not trusted";
      break;
    case CURLE_SSL_CONNECT_ERROR:
      what = "The secure connection to the download server failed";
      break;
    case CURLE_SSL_CACERT_BADFILE:
      what = "The certificate bundle for downloads cannot be read";
      break;
    case CURLE_TOO_MANY_REDIRECTS:
      what = "The download was redirected too many times";
      break;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
      what = "The connection to the download server broke off";
      break;
    default:
      what = "The download failed";
      break;
  }
  const std::string message = what + ": " + url;
  const std::error_code code(result, curl_category());
  if (own_timeout) throw PlatformError(message, code);
  // The library's own words are the cause, for the log, not a hint for the player.
  const std::string reason = detail != nullptr && *detail != '\0'
                                 ? std::string(detail)
                                 : std::string(curl_easy_strerror(result));
  try {
    throw PlatformError(clean_utf8(reason), code);
  } catch (const PlatformError&) {
    std::throw_with_nested(PlatformError(message, code));
  }
}

void set(CURLcode result) {
  if (result != CURLE_OK)
    throw PlatformError(
        "The download cannot be prepared: " + std::string(curl_easy_strerror(result)),
        std::error_code(result, curl_category()));
}

// Another certificate bundle, for a test server or a proxy that inspects connections, named
// the way curl's own tool takes it.
std::optional<std::string> certificate_bundle() {
  for (const char* name : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"}) {
    std::optional<std::string> value = platform::environment_variable(name);
    if (value && !value->empty()) return value;
  }
  return std::nullopt;
}

// Fetches `url` into the pending file. On return the pending file holds the whole body.
void fetch(const std::string& url, const fs::path& pending, const CancelFlag& cancel,
           std::chrono::milliseconds timeout) {
  initialise_curl();
  std::unique_ptr<CURL, EasyCloser> curl(curl_easy_init());
  if (!curl)
    throw PlatformError("The download cannot be prepared: " + url,
                        std::error_code(CURLE_FAILED_INIT, curl_category()));
  // Only our User-Agent; the library's own Accept line is dropped so that nothing else of
  // ours travels with the request (Host belongs to the protocol).
  std::unique_ptr<curl_slist, ListCloser> headers(curl_slist_append(nullptr, "Accept:"));
  if (!headers)
    throw PlatformError("The download cannot be prepared: " + url,
                        std::error_code(CURLE_OUT_OF_MEMORY, curl_category()));

  Transfer transfer;
  transfer.curl = curl.get();
  transfer.pending = pending;
  transfer.cancel = &cancel;
  transfer.timeout = timeout;
  transfer.chunk.reserve(CHUNK);

  char detail[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  set(curl_easy_setopt(c, CURLOPT_ERRORBUFFER, detail));
  set(curl_easy_setopt(c, CURLOPT_URL, url.c_str()));
  set(curl_easy_setopt(c, CURLOPT_HTTPGET, 1L));
  set(curl_easy_setopt(c, CURLOPT_USERAGENT, DOWNLOAD_USER_AGENT));
  set(curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get()));
  set(curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L));
  // Redirects are followed, but only to HTTPS: a redirect elsewhere is refused before any
  // byte of it arrives.
  set(curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https"));
  set(curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https"));
  set(curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L));
  set(curl_easy_setopt(c, CURLOPT_MAXREDIRS, MAX_REDIRECTS));
  set(curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L));
  set(curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout.count())));
  if (const std::optional<std::string> bundle = certificate_bundle())
    set(curl_easy_setopt(c, CURLOPT_CAINFO, bundle->c_str()));
  set(curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header));
  set(curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer));
  set(curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body));
  set(curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer));
  set(curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress));
  set(curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer));
  set(curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L));

  CURLcode result = curl_easy_perform(c);
  if (transfer.failure) std::rethrow_exception(transfer.failure);
  if (transfer.cancelled) throw Cancelled();
  if (transfer.insecure) throw ValidationError("Insecure download redirect");
  long redirects = 0;
  curl_easy_getinfo(c, CURLINFO_REDIRECT_COUNT, &redirects);
  if (result == CURLE_UNSUPPORTED_PROTOCOL && redirects > 0) {
    // The redirect was refused before it was followed; the outcome is the one of a response
    // that arrived from an address without HTTPS.
    transfer.open_pending();
    transfer.file.close();
    throw ValidationError("Insecure download redirect");
  }
  const std::string address = effective_url(c, url);
  const bool own_timeout = transfer.stalled && !transfer.answered;
  if (own_timeout) result = CURLE_OPERATION_TIMEDOUT;
  if (transfer.stalled && transfer.answered)
    throw PlatformError("The download server stopped sending data: " + address +
                            "\nNothing arrived for " + seconds_text(timeout) + ".",
                        std::error_code(CURLE_OPERATION_TIMEDOUT, curl_category()));
  if (result != CURLE_OK) transfer_failure(result, c, address, detail, timeout, own_timeout);

  transfer.open_pending();
  if (!transfer.chunk.empty() && !transfer.write_chunk()) throw Cancelled();
  platform::disk().sync(transfer.file);
  transfer.file.close();
}

}  // namespace

fs::path download(const Json& record, const fs::path& destination, const CancelFlag& cancel,
                  const DownloadOptions& options) {
  const std::string url = text_member(record, "url", "the download record");
  if (!is_https(url)) throw ValidationError("Dependency downloads require HTTPS");
  const std::string expected = text_member(record, "sha256", "the download record");

  if (is_file_followed_or_false(destination) && sha(destination) == expected) return destination;

  const fs::path folder = destination.parent_path();
  if (!folder.empty()) create_folders(folder);

  fs::path pending = destination;
  pending += PENDING_SUFFIX;
  fetch(url, pending, cancel, options.timeout);

  std::error_code ec;
  if (sha(pending) != expected) {
    platform::disk().remove(pending, ec);
    throw ValidationError("Dependency download checksum mismatch. Run setup again: " +
                          utf8_text(destination.filename()));
  }
  try {
    platform::disk().rename(pending, destination, true);
  } catch (const PlatformError& e) {
    throw_platform("Cannot rename file", pending, e.code());
  }
  platform::disk().sync_folder(folder.empty() ? fs::path(".") : folder);
  return destination;
}

}  // namespace gr
