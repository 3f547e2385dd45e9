/*
 * Exercises `download` against a local HTTPS server, covering verification by digest, redirects,
 * certificates, cancelling and time-outs. A test places bytes on the server through `serve`,
 * builds a `record` from the address and digest, and calls `download` with a destination in its
 * own temporary folder. It then checks the destination, the pending file beside it and the
 * requests the server saw. The server outlives the single tests, so each one counts requests from
 * a mark taken in `SetUp`.
 */
#include "core/acquire/download.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "base/failures.h"
#include "platform/sha256.h"
#include "support/https_server.h"
#include "support/messages.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace gr {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The cancelling test relies on this being the size in which received data is written to the
// pending file.
constexpr std::size_t MIB = 1 << 20;

std::string digest_of(const std::string& bytes) {
  platform::Sha256 hash;
  hash.update(bytes.data(), bytes.size());
  return hash.hex_digest();
}

// The extra `prefix` member belongs to the record but must have no influence on where the file
// goes.
Json record(const std::string& url, const std::string& sha256) {
  return Json{{"url", url}, {"sha256", sha256}, {"prefix", "ignored/"}};
}

// Plain appending is needed here: += turns source.zip into source.zip.partial, while /= would name
// a file inside a folder called source.zip.
fs::path pending_of(const fs::path& destination) {
  fs::path pending = destination;
  pending += ".partial";
  return pending;
}

std::string some_bytes(std::size_t size, char seed) {
  std::string bytes(size, '\0');
  // The i * 7 part alone repeats every 256 bytes; i / 251 shifts it so that equal blocks do not
  // recur at once. With seed 'a' (97), byte 0 is 97 and byte 256 is 98. Bytes one MiB apart differ
  // too, so a chunk that is lost, doubled or misplaced changes the content.
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>(static_cast<std::size_t>(seed) + i * 7 + i / 251);
  return bytes;
}

// One server for the whole suite (making its certificates takes a moment); each test gets
// its own folder for destinations and trusts the server's authority through CURL_CA_BUNDLE.
class Download : public testing::Test {
 protected:
  // GoogleTest runs this once for each suite, so the derived `DownloadTransferFailure` suite gets
  // a server of its own. The folder comes first because the server works inside it.
  static void SetUpTestSuite() {
    server_folder_ = new test::TempDir;
    server_ = new test::HttpsServer(server_folder_->path());
  }
  static void TearDownTestSuite() {
    // The server goes before the folder it uses, in the reverse order of their creation.
    delete server_;
    delete server_folder_;
  }

  // The server's list of requests keeps growing through the suite; its present length marks where
  // this test's own requests begin.
  void SetUp() override { requests_before_ = server_->requests().size(); }

  // The server's file NAME with `bytes`; returns its address.
  std::string serve(const std::string& name, const std::string& bytes, const char* kind = "files") {
    // The bytes are stored in the same folder whatever `kind` is; `kind` just selects the address
    // under which the server delivers them, such as trickle or stall.
    test::write_file(server_->files() / name, bytes);
    return server_->url(std::string(kind) + "/" + name);
  }
  std::vector<Json> new_requests() const {
    std::vector<Json> all = server_->requests();
    return {all.begin() + static_cast<std::ptrdiff_t>(requests_before_), all.end()};
  }

  static test::TempDir* server_folder_;
  static test::HttpsServer* server_;
  // Must be declared before `folder_`, whose initial value is computed from it.
  test::TempDir dir_;
  // Spaces, letters beyond ASCII and braces in the folder that downloads go to.
  fs::path folder_ = dir_.path() / "down loads {ü}" / "nested";
  CancelFlag cancel_;
  // `server_` is already set when this initializer runs, because the suite's set-up precedes the
  // construction of its fixtures.
  test::ScopedEnv bundle_{"CURL_CA_BUNDLE", server_->ca().string()};
  // Cleared so that a value from the surrounding environment cannot decide which certificates are
  // trusted.
  test::ScopedEnv cert_file_{"SSL_CERT_FILE", std::nullopt};
  std::size_t requests_before_ = 0;
};

test::TempDir* Download::server_folder_ = nullptr;
test::HttpsServer* Download::server_ = nullptr;

TEST_F(Download, FetchesIntoANewFolderWithOnlyOurUserAgent) {
  // The extra 123 bytes leave a last chunk that is shorter than one MiB.
  const std::string bytes = some_bytes(3 * MIB + 123, 'a');
  const std::string url = serve("source.zip", bytes);
  const fs::path destination = folder_ / "soulstruct-source.zip";

  EXPECT_EQ(download(record(url, digest_of(bytes)), destination, cancel_), destination);

  EXPECT_EQ(test::read_file(destination), bytes);
  EXPECT_FALSE(fs::exists(pending_of(destination)));
  const std::vector<Json> requests = new_requests();
  // An ASSERT, since the lines below index the first request.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["path"], "/files/source.zip");
  std::vector<std::string> names;
  for (const Json& header : requests[0]["headers"]) {
    names.push_back(header[0]);
    if (header[0] == "User-Agent") {
      EXPECT_EQ(header[1], "GloamreachSetup/0.1.2.0");
    }
  }
  // The exact list rules out further headers, including the Accept header that libcurl sends by
  // default.
  EXPECT_EQ(names, (std::vector<std::string>{"Host", "User-Agent"}));
}

TEST_F(Download, AddressesWithoutLowerCaseHttpsAreRefusedBeforeAnythingElse) {
  const std::string bytes = "pinned bytes";
  const std::string good = serve("refused.bin", bytes);
  // Cutting off "https" leaves the part from the colon onward, so the variants differ from a
  // working address in their scheme alone.
  const std::string rest = good.substr(std::string("https").size());
  for (const std::string& url : {"http" + rest, "HTTPS" + rest, "Https" + rest, "ftp" + rest,
                                 std::string("127.0.0.1/files/refused.bin"), std::string()}) {
    SCOPED_TRACE(url);
    // A destination that already holds the pinned bytes is no reason to skip the check.
    const fs::path present = dir_ / "present.bin";
    test::write_file(present, bytes);
    EXPECT_EQ(test::validation_message(
                  [&] { download(record(url, digest_of(bytes)), present, cancel_); }),
              "Dependency downloads require HTTPS");
    EXPECT_EQ(test::read_file(present), bytes);
    EXPECT_FALSE(fs::exists(pending_of(present)));

    const fs::path missing = folder_ / "missing.bin";
    EXPECT_EQ(test::validation_message(
                  [&] { download(record(url, digest_of(bytes)), missing, cancel_); }),
              "Dependency downloads require HTTPS");
    // The parent is the outer of the two nested folders, so this shows that a refused address does
    // not even cause a folder to be created.
    EXPECT_FALSE(fs::exists(folder_.parent_path()));
  }
  EXPECT_TRUE(new_requests().empty());
}

TEST_F(Download, AVerifiedDestinationIsReturnedWithoutARequest) {
  const std::string bytes = "already here";
  const fs::path destination = folder_ / "donor.zip";
  test::write_file(destination, bytes);
  // The address would fail if it were asked.
  EXPECT_EQ(download(record(server_->url("status/500"), digest_of(bytes)), destination, cancel_),
            destination);
  // The server keeps a record of what it is asked, so an empty list proves that the digest of the
  // existing file settled the matter.
  EXPECT_TRUE(new_requests().empty());
  EXPECT_EQ(test::read_file(destination), bytes);
}

TEST_F(Download, OtherBytesAreRefusedAndTheOldDestinationStaysUntilNewOnesVerify) {
  const fs::path destination = folder_ / "source.zip";
  test::write_file(destination, "old bytes");
  const std::string wanted = some_bytes(MIB + 5, 'w');
  const std::string url = serve("changing.zip", "bytes the server has now");

  EXPECT_EQ(test::validation_message(
                [&] { download(record(url, digest_of(wanted)), destination, cancel_); }),
            "Dependency download checksum mismatch. Run setup again: source.zip");
  EXPECT_EQ(test::read_file(destination), "old bytes");
  EXPECT_FALSE(fs::exists(pending_of(destination)));

  // The same name now delivers the wanted bytes, so the second call plays the part of running
  // setup again.
  serve("changing.zip", wanted);
  download(record(url, digest_of(wanted)), destination, cancel_);
  EXPECT_EQ(test::read_file(destination), wanted);
  // One request per call: a mismatch is reported at once and not tried again within the same call.
  EXPECT_EQ(new_requests().size(), 2u);
}

TEST_F(Download, DigestsAreComparedAsExactText) {
  const std::string bytes = "case matters";
  const std::string url = serve("case.bin", bytes);
  std::string upper = digest_of(bytes);
  // The cast to unsigned char is required because `std::toupper` is undefined for negative values
  // other than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const fs::path destination = folder_ / "case.bin";
  // Even the right bytes at the destination do not match an upper-case digest.
  test::write_file(destination, bytes);
  EXPECT_EQ(test::validation_message([&] { download(record(url, upper), destination, cancel_); }),
            "Dependency download checksum mismatch. Run setup again: case.bin");
  // The single request shows that the file already present was not accepted; the downloaded copy
  // then failed the same comparison.
  EXPECT_EQ(new_requests().size(), 1u);
}

TEST_F(Download, AnEmptyBodyIsCheckedLikeAnyOther) {
  const std::string url = serve("empty.bin", "");
  const fs::path destination = folder_ / "empty.bin";
  EXPECT_EQ(test::validation_message(
                [&] { download(record(url, digest_of("x")), destination, cancel_); }),
            "Dependency download checksum mismatch. Run setup again: empty.bin");
  EXPECT_FALSE(fs::exists(destination));
  // The same empty answer passes once the digest is that of no bytes, and leaves a real file of
  // length 0.
  download(record(url, digest_of("")), destination, cancel_);
  EXPECT_TRUE(fs::exists(destination));
  EXPECT_EQ(fs::file_size(destination), 0u);
}

TEST_F(Download, RedirectsAreFollowedOnlyToHttps) {
  const std::string bytes = some_bytes(2 * MIB, 'r');
  serve("moved.zip", bytes);
  const fs::path destination = folder_ / "moved.zip";
  download(record(server_->url("redirect/files/moved.zip"), digest_of(bytes)), destination,
           cancel_);
  EXPECT_EQ(test::read_file(destination), bytes);

  // A plain-HTTP target: the pending file is started afresh and nothing of the answer lands.
  const fs::path insecure = folder_ / "insecure.zip";
  test::write_file(pending_of(insecure), "left by an earlier attempt");
  EXPECT_EQ(test::validation_message([&] {
              download(record(server_->url("redirect-http/files/moved.zip"), digest_of(bytes)),
                       insecure, cancel_);
            }),
            "Insecure download redirect");
  EXPECT_TRUE(fs::exists(pending_of(insecure)));
  EXPECT_EQ(fs::file_size(pending_of(insecure)), 0u);
  EXPECT_FALSE(fs::exists(insecure));
  // The plain-HTTP address was never asked: two requests for the first download's redirect and
  // file, one for the refused redirect.
  EXPECT_EQ(new_requests().size(), 3u);
}

// Failures of the transfer name the address and say what happened; a pending file from an
// earlier attempt stays as it was.
struct TransferCase {
  const char* name;
  // A function and not a finished text, because the table is built before the suite's server
  // exists and its address is known. The lambdas in the table capture nothing, which lets them
  // convert to this pointer.
  std::string (*address)(const test::HttpsServer&);
  // The message up to the colon; the test appends the address itself.
  const char* says;
};

void PrintTo(const TransferCase& c, std::ostream* os) {
  *os << c.name;
}

// The download library's own text travels as the failure's nested cause.
bool has_library_cause(const PlatformError& e) {
  // `std::rethrow_if_nested` does nothing when the failure carries no cause, and control then
  // reaches the final return.
  try {
    std::rethrow_if_nested(e);
  } catch (const PlatformError& cause) {
    return !std::string(cause.what()).empty();
  }
  return false;
}

// `Download` is already a test class, so the parameter comes in through the interface alone;
// `TestWithParam` would add a second `Test` base.
class DownloadTransferFailure : public Download,
                                public testing::WithParamInterface<TransferCase> {};

TEST_P(DownloadTransferFailure, IsAPlatformErrorNamingTheAddress) {
  const TransferCase& c = GetParam();
  const std::string url = c.address(*server_);
  const fs::path destination = folder_ / "failed.zip";
  test::write_file(pending_of(destination), "earlier");
  try {
    // The digest is that of an empty file, so an error answer mistaken for an empty download would
    // verify and reach FAIL.
    download(record(url, digest_of("")), destination, cancel_);
    FAIL() << "no failure";
  } catch (const PlatformError& e) {
    EXPECT_EQ(std::string(e.what()), std::string(c.says) + ": " + url);
    EXPECT_TRUE(has_library_cause(e)) << diagnostic_text(e);
  }
  EXPECT_EQ(test::read_file(pending_of(destination)), "earlier");
  EXPECT_FALSE(fs::exists(destination));
}

// The names under .invalid are reserved and do not resolve, which provides an unknown host without
// depending on a real one.
INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadTransferFailure,
    testing::Values(
        TransferCase{"NotFound", [](const test::HttpsServer& s) { return s.url("status/404"); },
                     "The download server answered with HTTP status 404"},
        TransferCase{"ServerError", [](const test::HttpsServer& s) { return s.url("status/503"); },
                     "The download server answered with HTTP status 503"},
        TransferCase{"RefusedPort",
                     [](const test::HttpsServer&) {
                       return "https://127.0.0.1:" + std::to_string(test::refused_port()) +
                              "/source.zip";
                     },
                     "The download server refused the connection or could not be reached"},
        TransferCase{"UnknownHost",
                     [](const test::HttpsServer&) {
                       return std::string("https://no-such-host.invalid/source.zip");
                     },
                     "The download server's name could not be resolved"}),
    [](const testing::TestParamInfo<TransferCase>& param_info) { return param_info.param.name; });

TEST_F(Download, CertificatesComeFromTheSystemOrTheNamedBundle) {
  const std::string bytes = "trusted";
  const std::string url = serve("trust.bin", bytes);
  const fs::path destination = folder_ / "trust.bin";
  {
    // Overrides the fixture's setting until the block ends, so both downloads below run without
    // the first variable.
    test::ScopedEnv no_bundle("CURL_CA_BUNDLE", std::nullopt);
    try {
      download(record(url, digest_of(bytes)), destination, cancel_);
      FAIL() << "the test authority is trusted without being named";
    } catch (const PlatformError& e) {
      EXPECT_EQ(std::string(e.what()), "The download server's certificate is not trusted: " + url);
      EXPECT_TRUE(has_library_cause(e)) << diagnostic_text(e);
    }
    // The connection failed before any content arrived, and no pending file was created for it.
    EXPECT_FALSE(fs::exists(pending_of(destination)));
    // The second name, as curl's own tool takes it.
    test::ScopedEnv cert_file("SSL_CERT_FILE", server_->ca().string());
    download(record(url, digest_of(bytes)), destination, cancel_);
    EXPECT_EQ(test::read_file(destination), bytes);
  }
}

TEST_F(Download, CancellingKeepsTheWrittenChunksAndTheOldDestination) {
  const std::string bytes = some_bytes(3 * MIB, 'c');
  const std::string url = serve("slow.zip", bytes, "trickle");
  const fs::path destination = folder_ / "slow.zip";
  test::write_file(destination, "old bytes");
  // The first MiB arrives at once and is written; the rest trickles in. Cancel once the
  // first chunk is on disk.
  std::atomic<bool> done{false};
  std::thread canceller([&] {
    // The overloads taking an error code do not throw while the pending file is still missing; an
    // exception leaving this thread would end the whole program.
    std::error_code ec;
    while (!done && !(fs::exists(pending_of(destination), ec) &&
                      fs::file_size(pending_of(destination), ec) >= MIB))
      std::this_thread::sleep_for(5ms);
    cancel_.set();
  });
  // EXPECT and not ASSERT: returning from here would destroy a thread that has not been joined,
  // which terminates the program.
  EXPECT_THROW(download(record(url, digest_of(bytes)), destination, cancel_), Cancelled);
  // Frees the canceller if the pending file never reached one MiB, so that `join` cannot wait
  // forever.
  done = true;
  canceller.join();
  const std::uintmax_t kept = fs::file_size(pending_of(destination));
  EXPECT_GE(kept, MIB);
  EXPECT_LT(kept, bytes.size());
  // Together with the bounds above, this leaves one or two MiB of the three: data is kept in whole
  // chunks, and a partly filled one is not written.
  EXPECT_EQ(kept % MIB, 0u);
  EXPECT_EQ(test::read_file(pending_of(destination)), bytes.substr(0, kept));
  EXPECT_EQ(test::read_file(destination), "old bytes");
}

TEST_F(Download, AStalledServerEndsTheDownloadAfterTheTimeOut) {
  const std::string bytes = some_bytes(1000, 's');
  const std::string url = serve("stall.zip", bytes, "stall");
  const fs::path destination = folder_ / "stall.zip";
  try {
    // The option shortens the time-out to one second, the same figure that the expected message
    // names.
    download(record(url, digest_of(bytes)), destination, cancel_, DownloadOptions{1000ms});
    FAIL() << "no failure";
  } catch (const PlatformError& e) {
    EXPECT_EQ(std::string(e.what()), "The download server stopped sending data: " + url +
                                         "\nNothing arrived for 1 second.");
  }
  EXPECT_FALSE(fs::exists(destination));
}

TEST_F(Download, AServerThatNeverAnswersEndsTheDownloadAfterTheTimeOut) {
  // Stays alive until the end of the test, so the port remains occupied while the download waits
  // on it.
  test::SilentListener silent;
  const std::string url = "https://127.0.0.1:" + std::to_string(silent.port()) + "/source.zip";
  const fs::path destination = folder_ / "silent.zip";
  try {
    download(record(url, digest_of("")), destination, cancel_, DownloadOptions{1000ms});
    FAIL() << "no failure";
  } catch (const PlatformError& e) {
    // The whole message: nothing of the library's own stopping of the transfer follows.
    EXPECT_EQ(std::string(e.what()), "The download server did not answer within 1 second: " + url);
  }
  // In contrast to a transfer that stops halfway, a server that sends no answer leads to no
  // pending file at all.
  EXPECT_FALSE(fs::exists(pending_of(destination)));
}

}  // namespace
}  // namespace gr
