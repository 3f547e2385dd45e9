/*
 * Builds small add-on, wheel and donor archives in a temporary folder, runs assemble() on them and
 * reads the resulting zip back through inspect_zip. The Assemble fixture holds the inputs as
 * files, and spec() describes them with digests taken from disk at the moment it is called.
 * Whether a test alters an input before or after that call therefore decides which check in the
 * assembly it reaches. Successful runs are judged by member order, compression, attributes and
 * digests, failing ones by their exception and by what is left at the output path.
 */
#include "core/acquire/assemble.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "base/failures.h"
#include "core/acquire/wheel_record.h"
#include "core/verify.h"
#include "support/memory_cap.h"
#include "support/messages.h"
#include "support/temp_dir.h"
#include "support/zip_tool.h"

namespace gr {
namespace {

namespace fs = std::filesystem;

// The wheel that the assembly patches: it gets a new trs_transform.py and the NATIVE member taken
// from the donor wheel. The fixture builds it without NATIVE, so that member has to be appended
// and not replaced.
constexpr const char* HAVOK = "soulstruct_havok-1.0-py3-none-any.whl";
constexpr const char* NATIVE = "soulstruct/havok/fromsoft/wavelet.pyd";

Json text_member(const std::string& name, const std::string& text) {
  return Json{{"name", name}, {"text", text}};
}

Json wheel_spec(const std::vector<Json>& members) {
  return Json{{"members", members}};
}

// Keeps the order of the listing, so comparing the result checks the position of each member as
// well as its presence. Works on the outer listing and on the "wheel" listing of a nested archive
// alike.
std::vector<std::string> names(const Json& listing) {
  std::vector<std::string> result;
  for (const Json& member : listing) result.push_back(member["name"]);
  return result;
}

// The pieces an assembly takes, built in a temp folder whose name has spaces, a letter beyond
// ASCII and braces.
class Assemble : public testing::Test {
 protected:
  void SetUp() override {
    // Each entry exercises one filter: README.md lies outside the prefix, the folder entry has no
    // content, and the __pycache__ file and the old wheel are to be left out. "addon-mainly/"
    // begins with "addon-main" but not with "addon-main/", so a prefix compared without its slash
    // would let other.py in. The odd name is stored uncompressed, which shows that the output is
    // deflated whatever the source used.
    test::build_zip(
        Json{{"members",
              {text_member("README.md", "outside the prefix"),
               Json{{"name", "addon-main/"}, {"text", ""}},
               text_member("addon-main/__init__.py", "init"),
               text_member("addon-main/pkg/mod.py", "mod"),
               text_member("addon-main/pkg/__pycache__/mod.cpython-313.pyc", "cache"),
               text_member("addon-main/wheels/old-0.1-py3-none-any.whl", "old wheel"),
               Json{{"name", "addon-main/pkg/ü {x}.txt"}, {"text", "odd name"}, {"stored", true}},
               text_member("addon-mainly/other.py", "a longer folder name")}}},
        source_);
    test::build_zip(wheel_spec({text_member("numpy/__init__.py", "numpy"),
                                text_member("numpy-2.dist-info/RECORD", "upstream record\r\n")}),
                    wheels_ / "numpy-2-py3-none-any.whl");
    // RECORD stands ahead of trs_transform.py, so the order checks also show that a rewritten
    // RECORD stays in its place although it must cover members that follow it. Its text "stale"
    // could not pass as a valid record if it were copied unchanged.
    test::build_zip(
        wheel_spec({text_member("soulstruct/havok/__init__.py", "havok"),
                    text_member("soulstruct_havok-1.0.dist-info/RECORD", "stale"),
                    text_member("soulstruct/havok/utilities/maths/trs_transform.py", "old trs"),
                    text_member("soulstruct_havok-1.0.dist-info/METADATA", "Name: x, \"y\"")}),
        wheels_ / HAVOK);
    // The donor is an archive within an archive: the native module sits in a wheel that is itself
    // a member of the outer zip.
    test::build_zip(Json{{"members",
                          {text_member("other.txt", "x"),
                           Json{{"name", "donor/donor-1.whl"},
                                {"archive", wheel_spec({text_member("donor/a.py", "a"),
                                                        text_member(NATIVE, "native module")})}}}}},
                    donor_);
    test::write_file(support_ / "trs_transform.py", "new trs, with \"quotes\"\n");
    test::write_file(support_ / ADDED_WHEEL, "pyrelink wheel bytes");
    // Set explicitly, so the mode is 0640 under any umask; the umask tests below count on this.
    fs::permissions(support_ / ADDED_WHEEL, fs::perms(0640));
    // An age of 400 days keeps the file's time well apart from the time of the run, so a writer
    // that stamped members with the current time would be noticed.
    fs::last_write_time(support_ / ADDED_WHEEL,
                        fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
  }

  // The wheel digests are computed here from the files as they are now, so a wheel changed before
  // this call is pinned in its changed form. The digests of the source and donor archives are
  // placeholders, which successful runs accept: assemble() does not compare them. The digest of
  // the native module is a parameter so that a test can pin a different one.
  Json spec(const std::string& native_sha) const {
    return Json{{"url", "https://example.invalid/source.zip"},
                {"sha256", "ignored"},
                {"prefix", "addon-main/"},
                {"wheels",
                 {Json{{"wheel", "numpy-2-py3-none-any.whl"},
                       {"sha256", sha(wheels_ / "numpy-2-py3-none-any.whl")}},
                  Json{{"wheel", HAVOK}, {"sha256", sha(wheels_ / HAVOK)}}}},
                {"native_donor",
                 {{"url", "https://example.invalid/donor.zip"},
                  {"sha256", "ignored"},
                  {"wheel", "donor/donor-1.whl"},
                  {"member", NATIVE},
                  {"member_sha256", native_sha}}}};
  }
  Json good_spec() const { return spec(sha_bytes("native module")); }
  void run(const Json& s) { assemble(source_, wheels_, support_, donor_, output_, s); }

  // Members are initialized in the order they are declared and each path builds on root_, which
  // builds on dir_, so these two must stay first.
  test::TempDir dir_;
  fs::path root_ = dir_.path() / "acq {ü} x";
  fs::path source_ = root_ / "soulstruct-source.zip";
  fs::path donor_ = root_ / "soulstruct-native-donor.zip";
  fs::path wheels_ = root_ / "soulstruct-wheels";
  fs::path support_ = root_ / "kit" / "tools" / "soulstruct-support";
  fs::path output_ = root_ / "io_soulstruct-assembled.zip";
};

TEST_F(Assemble, AddonFilesThenPinnedWheelsThenTheAddedWheelAllDeflated) {
  // A file already at the output path must be replaced; the exact member list below would fail if
  // anything of it survived.
  test::write_file(output_, "an older output");
  run(good_spec());

  const Json listing = test::inspect_zip(output_)["members"];
  EXPECT_EQ(names(listing),
            (std::vector<std::string>{
                "__init__.py", "pkg/mod.py", "pkg/ü {x}.txt", "wheels/numpy-2-py3-none-any.whl",
                std::string("wheels/") + HAVOK, std::string("wheels/") + ADDED_WHEEL}));
  for (const Json& member : listing) EXPECT_EQ(member["method"], "deflate") << member["name"];

  // An unpatched wheel keeps its bytes, its RECORD untouched.
  EXPECT_EQ(listing[3]["sha256"], sha(wheels_ / "numpy-2-py3-none-any.whl"));
  // The fixture's RECORD for this wheel is plain text that matches no member, so a record that
  // checks out here would mean the wheel had been rebuilt.
  EXPECT_FALSE(listing[3]["record"]["ok"]);

  // The patched wheel: replaced members keep their places, the new one comes last, RECORD
  // recomputed by the independent reader.
  const Json& havok = listing[4];
  EXPECT_EQ(names(havok["wheel"]),
            (std::vector<std::string>{"soulstruct/havok/__init__.py",
                                      "soulstruct_havok-1.0.dist-info/RECORD",
                                      "soulstruct/havok/utilities/maths/trs_transform.py",
                                      "soulstruct_havok-1.0.dist-info/METADATA", NATIVE}));
  EXPECT_TRUE(havok["record"]["ok"]) << havok["record"].dump();
  EXPECT_EQ(havok["wheel"][2]["sha256"], sha(support_ / "trs_transform.py"));
  EXPECT_EQ(havok["wheel"][4]["sha256"], sha_bytes("native module"));
  for (const Json& member : havok["wheel"]) EXPECT_EQ(member["method"], "deflate");

  // The added wheel carries the support file's time and permission bits.
  const Json& added = listing[5];
  EXPECT_EQ(added["sha256"], sha(support_ / ADDED_WHEEL));
  // The upper 16 bits of a zip member's external attributes hold the Unix mode: 0100000 for a
  // regular file plus the permissions 0640.
  EXPECT_EQ(added["attributes"].get<std::uint32_t>(), 0100640u << 16);
  // Zip times carry no time zone and are written as local time, hence the conversion through
  // localtime_r.
  const std::time_t modified = std::chrono::system_clock::to_time_t(
      std::chrono::file_clock::to_sys(fs::last_write_time(support_ / ADDED_WHEEL)));
  std::tm local{};
  localtime_r(&modified, &local);
  // The zip format counts seconds in steps of two, so an odd second is rounded down: 37 / 2 * 2
  // gives 36.
  EXPECT_EQ(added["time"], (Json{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                 local.tm_hour, local.tm_min, local.tm_sec / 2 * 2}));
  // Members written from memory carry the writer's default attributes.
  EXPECT_EQ(listing[0]["attributes"].get<std::uint32_t>(), 0100666u << 16);
}

TEST_F(Assemble, AnotherNativeModuleFailsBeforeTheOutputExists) {
  EXPECT_EQ(test::validation_message([&] { run(spec(sha_bytes("other module"))); }),
            "Upstream wavelet decoder changed");
  // The fixture never creates the output, so its absence shows that the donor's module is checked
  // before the output is opened.
  EXPECT_FALSE(fs::exists(output_));
}

TEST_F(Assemble, AWheelChangedAfterDownloadLeavesAReadablePartialOutput) {
  // The spec must be taken before the wheel is overwritten; taken afterwards, it would pin the
  // changed bytes and the digest check would pass.
  const Json pinned = good_spec();
  test::write_file(wheels_ / HAVOK, "changed after download");
  EXPECT_EQ(test::validation_message([&] { run(pinned); }),
            std::string("Downloaded wheel changed: ") + HAVOK);
  // Wheels are checked one by one as they are added: the add-on files and the numpy wheel are
  // already in when the second wheel fails. That the archive can be listed at all shows it was
  // closed properly despite the failure.
  EXPECT_EQ(names(test::inspect_zip(output_)["members"]),
            (std::vector<std::string>{"__init__.py", "pkg/mod.py", "pkg/ü {x}.txt",
                                      "wheels/numpy-2-py3-none-any.whl"}));
}

TEST_F(Assemble, NamesLeftOutMustStillBeSafe) {
  // Both names fall under folders that the assembly leaves out, yet climb above the add-on's root
  // once the prefix is removed: pkg/__pycache__ is two levels deep and is followed by three "..".
  // The name check must therefore come before the filter.
  for (const std::string& name : {std::string("addon-main/pkg/__pycache__/../../../x.pyc"),
                                  std::string("addon-main/wheels/../../evil.whl")}) {
    SCOPED_TRACE(name);
    test::build_zip(
        Json{{"members", {text_member("addon-main/ok.py", "ok"), text_member(name, "x")}}},
        source_);
    // rfind with position 0 can match at the very start alone, so this tests that the message
    // begins with the text, whatever name follows.
    EXPECT_EQ(test::failure_message([&] { run(good_spec()); }).rfind("Unsafe package path: ", 0),
              0u);
  }
}

TEST_F(Assemble, MissingSupportFilesArePlatformErrors) {
  for (const std::string& file : {std::string("trs_transform.py"), std::string(ADDED_WHEEL)}) {
    SCOPED_TRACE(file);
    // Puts back the file that the previous round removed, so that each round lacks exactly one.
    SetUp();
    fs::remove(support_ / file);
    EXPECT_THROW(run(good_spec()), PlatformError);
  }
}

// Every member written anew carries the writer's default attributes, whatever the umask gave
// the files it came from; only the added wheel keeps its file's own.
class AssembleUnderUmask : public Assemble, public testing::WithParamInterface<mode_t> {
 protected:
  void SetUp() override {
    // The mask is set before the base class writes the input files, since it acts when a file is
    // created. It belongs to the whole process, so TearDown has to restore it for the tests that
    // follow.
    old_mask_ = umask(GetParam());
    Assemble::SetUp();
  }
  void TearDown() override { umask(old_mask_); }
  mode_t old_mask_ = 0;
};

TEST_P(AssembleUnderUmask, EveryMemberGetsTheWritersDefaultAttributes) {
  run(good_spec());
  const Json listing = test::inspect_zip(output_)["members"];
  // The loop below would pass on an empty or shortened listing, so the count is fixed first.
  ASSERT_EQ(listing.size(), 6u);
  for (const Json& member : listing) {
    const std::uint32_t expected =
        member["name"] == std::string("wheels/") + ADDED_WHEEL ? 0100640u << 16 : 0100666u << 16;
    EXPECT_EQ(member["attributes"].get<std::uint32_t>(), expected) << member["name"];
    // So do the members of the patched wheel, which is rebuilt.
    if (member["name"] == std::string("wheels/") + HAVOK) {
      for (const Json& inner : member["wheel"])
        EXPECT_EQ(inner["attributes"].get<std::uint32_t>(), 0100666u << 16) << inner["name"];
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Masks, AssembleUnderUmask, testing::Values(mode_t{022}, mode_t{077}),
                         [](const testing::TestParamInfo<mode_t>& param_info) {
                           // GoogleTest requires the suffixes to be unique and allows no
                           // punctuation in them, so the masks get words.
                           return param_info.param == 022 ? std::string("Usual")
                                                          : std::string("Strict");
                         });

// Members of the source archive are streamed into the output: a member far larger than the
// memory left to the process goes through.
TEST_F(Assemble, ALargeSourceMemberPassesUnderAMemoryCap) {
  if (!test::memory_cap_possible()) GTEST_SKIP() << "no memory cap under a sanitizer";
  // A run of 300 MiB of zeros deflates to very little, so the archive on disk stays small while
  // the member exceeds the 200 MiB cap once unpacked.
  test::build_zip(Json{{"members",
                        {text_member("addon-main/__init__.py", "init"),
                         Json{{"name", "addon-main/data/large.bin"}, {"zeros", 300 << 20}}}}},
                  source_);
  EXPECT_EQ(test::run_with_memory_cap(std::uint64_t{200} << 20, [&] { run(good_spec()); }), "");
  const Json listing = test::inspect_zip(output_)["members"];
  // Two add-on files, the two pinned wheels and the added wheel.
  ASSERT_EQ(listing.size(), 5u);
  EXPECT_EQ(listing[1]["name"], "data/large.bin");
  EXPECT_EQ(listing[1]["size"], 300 << 20);
}

// Two members of the add-on whose names are equal, or differ only in letter case, would
// overwrite each other where the add-on is unpacked.
TEST_F(Assemble, NamesThatMeetInTheAddonAreRefused) {
  // The first line of each message spells the name as the later member has it, the second as the
  // earlier one does; the PKG/Mod.py case tells the two apart.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"addon-main/pkg/mod.py",
       "Duplicate or unexpected archive entry: pkg/mod.py\n"
       "The add-on already holds pkg/mod.py."},
      {"addon-main/PKG/Mod.py",
       "Duplicate or unexpected archive entry: PKG/Mod.py\n"
       "The add-on already holds pkg/mod.py."}};
  for (const auto& [twin, message] : cases) {
    SCOPED_TRACE(twin);
    test::build_zip(
        Json{{"members", {text_member("addon-main/pkg/mod.py", "mod"), text_member(twin, "twin")}}},
        source_);
    EXPECT_EQ(test::validation_message([&] { run(good_spec()); }), message);
  }
}

// A wheel to patch that is no archive names itself, with the reader's own text as the cause.
TEST_F(Assemble, AnUnreadableWheelToPatchIsNamed) {
  // Overwritten before good_spec() runs, so the pinned digest matches these bytes and the digest
  // check passes. The failure then comes from opening the wheel as an archive.
  test::write_file(wheels_ / HAVOK, "not an archive");
  try {
    run(good_spec());
    FAIL() << "no failure";
  } catch (const GenericFailure& e) {
    EXPECT_EQ(std::string(e.what()), std::string("The archive cannot be read: ") + HAVOK);
    // what() holds the outer message alone, as the exact comparison above shows; the reader's
    // cause appears in diagnostic_text().
    EXPECT_NE(diagnostic_text(e).find("Caused by GenericFailure: Not a zip archive"),
              std::string::npos)
        << diagnostic_text(e);
  }
}

}  // namespace
}  // namespace gr
