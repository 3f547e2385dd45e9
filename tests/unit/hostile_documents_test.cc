// Every document the program reads comes from outside: a kit maker, a download, a folder that
// anything can write. Each reader must turn a hostile document into one of our own failures
// that names the document, never a crash or the JSON library's text.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/failures.h"
#include "core/documents.h"
#include "core/install/sources.h"
#include "core/kit/bundled_kit.h"
#include "core/kit/kit.h"
#include "core/launch/launch.h"
#include "core/launch/launcher_profile.h"
#include "core/verify.h"
#include "support/install_fixture.h"
#include "support/kit_fixture.h"
#include "support/messages.h"
#include "support/temp_dir.h"

namespace gr {
namespace {

namespace fs = std::filesystem;

// The installs of these tests run the fixture's shell-script kits, which need a POSIX shell.
#ifdef _WIN32
constexpr bool kShellKits = false;
#else
constexpr bool kShellKits = true;
#endif

using test::text_of;

// "Kind: message" of what `action` throws.
std::string outcome(const std::function<void()>& action) {
  try {
    action();
  } catch (const Failure& e) {
    return std::string(e.kind()) + ": " + e.what();
  } catch (const std::exception& e) {
    return std::string("foreign exception: ") + e.what();
  }
  return "(no failure)";
}

std::string deep_text(std::size_t depth) {
  return "{\"a\": " + std::string(depth, '[') + std::string(depth, ']') + ", \"b\": 1}";
}

// One document kind: `prepare` builds whatever the reader needs around the document and
// returns the document's path; `run` is the program's reader of it.
struct Reader {
  const char* name;
  std::function<fs::path(const fs::path& dir)> prepare;
  std::function<void(const fs::path& dir)> run;
  bool unpacks_archive = false;  // needs the libzip build
};

// Builds without libzip (the Windows cross build) have no archive reader to test.
#ifdef GR_TESTS_WITH_ZIP
constexpr bool kArchives = true;
void extract_embedded(const fs::path& dir) {
  bundled_kit::extract(dir / "bundled-kit.zip", dir / "bundled-kit.json", dir / "cache",
                       CancelFlag(), [](const std::string&) {});
}
#else
constexpr bool kArchives = false;
void extract_embedded(const fs::path&) {}
#endif

const char* const kIdentity = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

std::vector<Reader> readers() {
  return {
      {"BundledKitRecord", [](const fs::path& dir) { return dir / "bundled-kit.json"; },
       extract_embedded, true},
      {"KitManifest",
       [](const fs::path& dir) {
         test::make_kit(dir / "kit", {{"tools/run.sh", "echo"}});
         return dir / "kit" / "kit.json";
       },
       [](const fs::path& dir) { kit(dir / "kit"); }},
      {"CurrentRecord", [](const fs::path& dir) { return dir / "current.json"; },
       [](const fs::path& dir) { launch(dir, Environment{}); }},
      {"InstallationMarker",
       [](const fs::path& dir) {
         test::write_file(dir / "target" / "other.txt", "x");
         return dir / "target" / MARKER_NAME;
       },
       [](const fs::path& dir) { destination(dir / "target", {}); }},
      {"PayloadReceipt",
       [](const fs::path& dir) {
         test::write_file(dir / "current.json",
                          "{\"release\": \"releases/r\", \"disc\": \"disc.iso\"}");
         return dir / "releases" / "r" / "payload.json";
       },
       [](const fs::path& dir) { launch(dir, Environment{}); }},
      {"ProfileSettings", [](const fs::path& dir) { return dir / "profile" / "config.json"; },
       [](const fs::path& dir) { seed(dir / "profile"); }},
  };
}

struct HostileText {
  const char* name;
  std::string text;
  std::string description;  // the second line of the message
};

std::vector<HostileText> hostile_texts() {
  return {
      {"NestedFortyThousandLevels", deep_text(40000),
       "The document is nested too deeply (more than 512 levels)."},
      {"NestedOneLevelTooDeep", deep_text(512),
       "The document is nested too deeply (more than 512 levels)."},
      {"NumberOverflow", "{\"a\": 1e999999}", "The number 1e999999 is out of range."},
      {"NegativeNumberOverflow", "{\"a\": [-1e400]}", "The number -1e400 is out of range."},
      {"WholeNumberBeyond64Bits", "{\"version\": 123456789012345678901234567890}",
       "The whole number 123456789012345678901234567890 is too large: whole numbers must fit "
       "in 64 bits."},
      {"NegativeWholeNumberBeyond64Bits", "{\"a\": -9223372036854775809}",
       "The whole number -9223372036854775809 is too large: whole numbers must fit in 64 bits."},
      {"UnsignedJustBeyond64Bits", "{\"a\": 18446744073709551616}",
       "The whole number 18446744073709551616 is too large: whole numbers must fit in 64 "
       "bits."},
  };
}

struct ReaderAndText {
  Reader reader;
  HostileText text;
};

void PrintTo(const ReaderAndText& c, std::ostream* os) {
  *os << c.reader.name << "/" << c.text.name;
}

std::vector<ReaderAndText> reader_and_text_cases() {
  std::vector<ReaderAndText> cases;
  for (const Reader& reader : readers())
    for (const HostileText& text : hostile_texts()) cases.push_back({reader, text});
  return cases;
}

class HostileDocument : public ::testing::TestWithParam<ReaderAndText> {};

TEST_P(HostileDocument, IsAValidationErrorNamingTheDocument) {
  if (GetParam().reader.unpacks_archive && !kArchives) GTEST_SKIP() << "built without libzip";
  test::TempDir dir;
  const fs::path document = GetParam().reader.prepare(dir.path());
  test::write_file(document, GetParam().text.text);
  EXPECT_EQ(outcome([&] { GetParam().reader.run(dir.path()); }),
            "ValidationError: Invalid JSON document: " + text_of(document) + "\n" +
                GetParam().text.description);
}

INSTANTIATE_TEST_SUITE_P(Readers, HostileDocument, ::testing::ValuesIn(reader_and_text_cases()),
                         [](const auto& param_info) {
                           return std::string(param_info.param.reader.name) + "_" +
                                  param_info.param.text.name;
                         });

// The conversion's step record is read by the install transaction itself.
TEST(HostileDocument, StepRecordIsRefusedByTheInstall) {
  if (!kShellKits) GTEST_SKIP() << "the installs here run shell-script kits";
  test::InstallFixture f;
  f.write_kit(test::standard_steps(2));
  f.run();
  fs::remove(f.target / "current.json");  // no fast path: the step records are read
  for (const HostileText& text : hostile_texts()) {
    const fs::path document = f.work() / "setup-state.json";
    test::write_file(document, text.text);
    EXPECT_EQ(outcome([&] { f.run(); }), "ValidationError: Invalid JSON document: " +
                                             text_of(document) + "\n" + text.description)
        << text.name;
  }
}

// A member of the wrong type: `document` is written into the reader's setting, and the
// failure must be our own sentence (`expected`, where {doc} stands for the document's path).
struct WrongType {
  const char* name;
  std::size_t reader;  // index into readers()
  std::function<std::string(const fs::path& dir)> document;
  std::string expected;
};

void PrintTo(const WrongType& c, std::ostream* os) {
  *os << c.name;
}

// A kit manifest whose first file row gets `member` = `value`.
std::function<std::string(const fs::path&)> kit_row(const char* member, Json value) {
  return [=](const fs::path& dir) {
    Json manifest = test::make_kit(dir / "kit", {{"tools/run.sh", "echo"}});
    manifest["files"][0][member] = value;
    return document_text(manifest);
  };
}

std::function<std::string(const fs::path&)> text(const std::string& content) {
  return [=](const fs::path&) { return content; };
}

std::string record(const std::string& max_path) {
  return std::string("{\"archive_sha256\": \"") + kIdentity + "\", \"kit_sha256\": \"" + kIdentity +
         "\", \"max_path\": " + max_path + "}";
}

// A receipt whose engine row carries `bytes`.
std::string receipt(const std::string& bytes) {
  return "{\"files\": [{\"path\": \"engine/zodazurur.exe\", \"bytes\": " + bytes +
         ", \"sha256\": \"" + kIdentity + "\"}]}";
}

const char* const kWholeNumber = "a whole number from 0 up: ";
const char* const kKitRow = "row 1 of \"files\" in {doc}";
const char* const kEngineRow = "row 1 of \"files\" in {doc}";

std::vector<WrongType> wrong_types() {
  const std::string bytes = std::string("GenericFailure: Member \"bytes\" must be ") + kWholeNumber;
  return {
      {"RecordMaxPathText", 0, text(record("\"72\"")),
       std::string("GenericFailure: Member \"max_path\" must be ") + kWholeNumber + "{doc}"},
      {"RecordMaxPathNegative", 0, text(record("-1")),
       std::string("GenericFailure: Member \"max_path\" must be ") + kWholeNumber + "{doc}"},
      {"RecordMaxPathFraction", 0, text(record("72.5")),
       std::string("GenericFailure: Member \"max_path\" must be ") + kWholeNumber + "{doc}"},
      {"RecordWithoutMaxPath", 0,
       text(std::string("{\"archive_sha256\": \"") + kIdentity + "\", \"kit_sha256\": \"x\"}"),
       "GenericFailure: Missing member \"max_path\": {doc}"},
      {"KitRowFractionalBytes", 1, kit_row("bytes", 4.7), bytes + kKitRow},
      {"KitRowNegativeBytes", 1, kit_row("bytes", -1), bytes + kKitRow},
      {"KitRowBytesAsText", 1, kit_row("bytes", "4"), bytes + kKitRow},
      {"KitRowPathAsNumber", 1, kit_row("path", 5),
       std::string("GenericFailure: Member \"path\" must be a text: ") + kKitRow},
      {"KitRowDigestAsNull", 1, kit_row("sha256", nullptr),
       std::string("GenericFailure: Member \"sha256\" must be a text: ") + kKitRow},
      {"KitRowAsText", 1,
       [](const fs::path& dir) {
         Json manifest = test::make_kit(dir / "kit", {{"tools/run.sh", "echo"}});
         manifest["files"][0] = "tools/run.sh";
         return document_text(manifest);
       },
       std::string("GenericFailure: Expected a JSON object: ") + kKitRow},
      {"KitFilesAsObject", 1,
       [](const fs::path& dir) {
         Json manifest = test::make_kit(dir / "kit", {{"tools/run.sh", "echo"}});
         manifest["files"] = Json::object();
         return document_text(manifest);
       },
       "GenericFailure: The file list must be a list: \"files\" in {doc}"},
      {"CurrentReleaseAsNumber", 2, text("{\"release\": 5, \"disc\": \"d\"}"),
       "GenericFailure: Member \"release\" must be a text: {doc}"},
      {"CurrentAsList", 2, text("[]"), "GenericFailure: Document is not a JSON object: {doc}"},
      {"MarkerAsList", 3, text("[1]"), "GenericFailure: Document is not a JSON object: {doc}"},
      {"MarkerKindAsNumber", 3, text("{\"kind\": 5}"),
       "ValidationError: This folder is not a Gloamreach installation\nFolder: {doc folder}"},
      {"ReceiptEngineBytesFraction", 4, text(receipt("4.7")), bytes + kEngineRow},
      {"ReceiptEngineBytesNegative", 4, text(receipt("-1")), bytes + kEngineRow},
      {"ReceiptFilesAsText", 4, text("{\"files\": \"engine\"}"),
       "GenericFailure: Member \"files\" must be a list: {doc}"},
      {"SettingsAsList", 5, text("[]"), "ValidationError: Expected a settings object: {doc}"},
  };
}

// {doc} stands for the document's path, {doc folder} for its folder.
std::string with_document(std::string text, const fs::path& document) {
  for (const auto& [placeholder, value] :
       {std::pair<std::string, std::string>{"{doc}", text_of(document)},
        {"{doc folder}", text_of(document.parent_path())}})
    for (std::size_t at; (at = text.find(placeholder)) != std::string::npos;)
      text.replace(at, placeholder.size(), value);
  return text;
}

class WrongMemberType : public ::testing::TestWithParam<WrongType> {};

TEST_P(WrongMemberType, IsOurOwnSentence) {
  test::TempDir dir;
  const Reader reader = readers()[GetParam().reader];
  if (reader.unpacks_archive && !kArchives) GTEST_SKIP() << "built without libzip";
  const fs::path document = reader.prepare(dir.path());
  test::write_file(document, GetParam().document(dir.path()));
  EXPECT_EQ(outcome([&] { reader.run(dir.path()); }), with_document(GetParam().expected, document));
}

INSTANTIATE_TEST_SUITE_P(Members, WrongMemberType, ::testing::ValuesIn(wrong_types()),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Rows are taken in list order: a damaged file is reported before a malformed later row.
TEST(WrongMemberType, EarlierDamagedFileIsReportedBeforeALaterMalformedRow) {
  test::TempDir dir;
  Json manifest = test::make_kit(dir / "kit", {{"a.txt", "A"}, {"b.txt", "B"}});
  manifest["files"][0]["sha256"] = std::string(64, '0');
  manifest["files"][1]["bytes"] = 4.7;
  test::write_manifest(dir / "kit", manifest);
  EXPECT_EQ(
      outcome([&] { kit(dir / "kit"); }).rfind("ValidationError: File checksum mismatch: ", 0), 0u);

  manifest["files"][0]["sha256"] = test::make_kit(dir / "kit", {})["files"][0]["sha256"];
  test::write_manifest(dir / "kit", manifest);
  EXPECT_EQ(outcome([&] { kit(dir / "kit"); }),
            "GenericFailure: Member \"bytes\" must be a whole number from 0 up: row 2 of "
            "\"files\" in " +
                text_of(fs::canonical(dir / "kit") / "kit.json"));
}

// A recorded step output whose size is not a whole number is a malformed row, not a
// recorded output that no longer verifies (which would quietly run the step again).
TEST(WrongMemberType, StepRecordRowIsMalformed) {
  if (!kShellKits) GTEST_SKIP() << "the installs here run shell-script kits";
  test::InstallFixture f;
  f.write_kit(test::standard_steps(2));
  f.run();
  fs::remove(f.target / "current.json");  // no fast path: the step records are read
  const fs::path document = f.work() / "setup-state.json";
  Json state = read(document);
  state["steps"]["step1"]["outputs"][0]["bytes"] = -1;
  atomic(document, state);
  EXPECT_EQ(outcome([&] { f.run(); })
                .rfind("GenericFailure: Member \"bytes\" must be a whole "
                       "number from 0 up: row 1 of \"outputs\" of the "
                       "record of step \"step1\" in ",
                       0),
            0u);
}

// The chain of earlier records in current.json grows one level per publication; at the
// depth limit its oldest records give way and the installation stays readable.
TEST(CurrentRecordHistory, OldestRecordsGiveWayAtTheDepthLimit) {
  if (!kShellKits) GTEST_SKIP() << "the installs here run shell-script kits";
  test::InstallFixture f;
  f.write_kit(test::standard_steps(2));
  f.run();
  const fs::path current_file = f.target / "current.json";
  Json former = read(current_file);
  for (;;) {
    Json deeper = former;
    deeper["previous"] = former;
    if (nesting_depth(deeper) > MAX_DEPTH) break;
    former = std::move(deeper);
  }
  former["identity"] = Json::object();  // another conversion: the next run publishes again
  atomic(current_file, former);

  f.run();
  const Json current = read(current_file);
  EXPECT_LE(nesting_depth(current), MAX_DEPTH);
  EXPECT_EQ(current.at("previous").at("identity"), Json::object());  // the newest record stays
}

// A record whose max_path is the largest 64-bit number must not wrap the path-length sum.
TEST(EmbeddedKitRecord, HugeMaxPathIsTooLongNotWrapped) {
  if (!kArchives) GTEST_SKIP() << "built without libzip";
  test::TempDir dir;
  test::write_file(dir / "bundled-kit.zip", "archive");
  test::write_file(dir / "bundled-kit.json", "{\"archive_sha256\": \"" +
                                                 sha(dir / "bundled-kit.zip") +
                                                 "\", \"kit_sha256\": \"" + kIdentity +
                                                 "\", \"max_path\": 18446744073709551615}");
  EXPECT_EQ(outcome([&] { extract_embedded(dir.path()); }),
            "ValidationError: Setup cache path is too long. Use --kit-cache with a short folder "
            "path.");
  EXPECT_FALSE(fs::exists(dir / "cache"));
}

}  // namespace
}  // namespace gr
