/*
 * Packs small kits into zip archives, extracts them into a cache folder and checks what is left on
 * disk, including after refusals, cancellations and killed processes. In the Extract tests package
 * writes the archive and its record, run or expect_refusal performs the extraction from the
 * fixture's current paths, and the names in the cache are then compared with promoted or
 * lock_only. Paths and files therefore have to be changed before the run that should see them.
 * Damaged kits, refused archives and refused records come as parameter tables, with raw archives
 * for contents that contradict their own headers. Tests that need a second holder of a lock fork a
 * child, and the Resolve tests start a copy of this program whose ResolveHelper test does the work
 * and reports through a file.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <thread>

#include "base/failures.h"
#include "base/text.h"
#include "core/documents.h"
#include "core/kit/bundled_kit.h"
#include "core/kit/cached_kit.h"
#include "core/verify.h"
#include "platform/folder_hold.h"
#include "platform/sha256.h"
#include "support/extract_fixture.h"
#include "support/raw_zip.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace gr {
namespace {

namespace fs = std::filesystem;
using test::RawZipEntry;
using test::ZipEntry;

using test::digest;
using test::Extract;
using test::kBusy;
using test::kit_entries;
using test::kPreparing;
using test::kVerified;
using test::listing;
using test::manifest_for;
using test::standard_files;

// Two runs over one archive: the first reports preparing and then verified, the second verified
// alone. statuses_ holds the texts of the latest run, so this difference is how the tests further
// down tell a reuse from a fresh extraction.
TEST_F(Extract, FirstRunPromotesAndLaterRunsReuse) {
  package(kit_entries(standard_files()));
  const fs::path kit = run();
  EXPECT_EQ(statuses_, (std::vector<std::string>{kPreparing, kVerified}));
  EXPECT_EQ(kit, cache_ / id12());
  EXPECT_EQ(listing(cache_), promoted());
  for (const ZipEntry& file : standard_files())
    EXPECT_EQ(test::read_file(kit / fs::u8path(file.name)), file.content) << file.name;

  // Owner only, and the owner-execute bit of each entry's mode survives.
  EXPECT_EQ(fs::status(kit).permissions() & fs::perms::all, fs::perms::owner_all);
  // The .exe has the bit and the .py lacks it. Both checks are needed: one alone would also pass
  // if all files were given the bit, or none.
  EXPECT_NE(fs::status(kit / "engine/zodazurur.exe").permissions() & fs::perms::owner_exec,
            fs::perms::none);
  EXPECT_EQ(fs::status(kit / "tools/convert.py").permissions() & fs::perms::owner_exec,
            fs::perms::none);

  // The stamp is taken between the runs. Comparing contents would prove nothing here, because a
  // second extraction would write the same bytes again.
  const platform::FileStamp before = platform::stamp(kit / "tools/convert.py");
  EXPECT_EQ(run(), kit);
  EXPECT_EQ(statuses_, std::vector<std::string>{kVerified});
  EXPECT_EQ(platform::stamp(kit / "tools/convert.py"), before);  // nothing unpacked again
  EXPECT_EQ(listing(cache_), promoted());
}

// The manifest is made from the UTF-8 name before the archive entry is renamed, so the entry
// matches its listing only once its bytes are decoded as code page 437.
TEST_F(Extract, NamesWithoutTheUtf8FlagAreCodePage437) {
  std::vector<ZipEntry> files = {{"data/caf\xC3\xA9.txt", "cp437 name"}};
  std::vector<ZipEntry> entries = kit_entries(files);
  entries.back().name = "data/caf\x82.txt";  // é in code page 437
  // The limit handed to package is 13, counted in UTF-16 units: 5 for "data/", 4 for the name with
  // its accented letter and 4 for ".txt". In UTF-8 the same path takes 14 bytes.
  entries.back().cp437 = true;
  package(entries, 13);
  EXPECT_EQ(test::read_file(run() / fs::u8path("data/caf\xC3\xA9.txt")), "cp437 name");
}

// One way to spoil a cached kit. apply changes the promoted folder in place, and name becomes the
// last part of the test's name, so it may hold only letters, digits and underscores.
struct Damage {
  const char* name;
  std::function<void(const fs::path& kit)> apply;
};

// GoogleTest finds this overload by argument-dependent lookup and shows the case's name in its
// messages. Without it, a struct that holds a std::function would be printed as raw bytes.
void PrintTo(const Damage& c, std::ostream* os) {
  *os << c.name;
}

class DamagedCache : public Extract, public ::testing::WithParamInterface<Damage> {};

// The first run makes a sound kit, the parameter damages it, and the second run has to return the
// same path with a newly unpacked folder behind it. The status list shows that the whole
// extraction was repeated.
TEST_P(DamagedCache, IsSetAsideAndExtractedAgain) {
  package(kit_entries(standard_files()));
  const fs::path kit = run();
  GetParam().apply(kit);

  EXPECT_EQ(run(), kit);
  EXPECT_EQ(statuses_, (std::vector<std::string>{kPreparing, kVerified}));
  // The two known names are taken out so that the one left over is the folder set aside, whose
  // eight hex digits the test cannot know. The size has to be asserted first: on an empty
  // remainder, begin() could not be dereferenced.
  std::set<std::string> names = listing(cache_);
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names.count(id12()), 1u);
  EXPECT_EQ(names.count(id12() + ".lock"), 1u);
  names.erase(id12());
  names.erase(id12() + ".lock");
  const std::string aside = *names.begin();
  EXPECT_TRUE(std::regex_match(aside, std::regex(id12() + "\\.damaged-[0-9a-f]{8}"))) << aside;
  EXPECT_TRUE(fs::is_directory(cache_ / aside / "engine"));  // kept, not emptied
  for (const ZipEntry& file : standard_files())
    EXPECT_EQ(test::read_file(kit / fs::u8path(file.name)), file.content) << file.name;
}

INSTANTIATE_TEST_SUITE_P(
    Damages, DamagedCache,
    ::testing::Values(
        Damage{"ChangedByte",
               [](const fs::path& kit) {
                 // Flipping the lowest bit of the first byte leaves the file's name and size as
                 // they were, so nothing but a check of the contents can notice it.
                 std::string text = test::read_file(kit / "tools/convert.py");
                 text[0] ^= 1;
                 test::write_file(kit / "tools/convert.py", text);
               }},
        Damage{"ReplacedManifest",
               [](const fs::path& kit) {
                 // Still a valid manifest for the files present, but another identity.
                 test::write_file(kit / "kit.json", manifest_for(standard_files()) + " ");
               }},
        Damage{"MissingFile", [](const fs::path& kit) { fs::remove(kit / "tools/convert.py"); }},
        Damage{"StrayFile",
               [](const fs::path& kit) { test::write_file(kit / "desktop.ini", "[x]"); }},
        Damage{"LinkToTheRootFolder",
               [](const fs::path& kit) { fs::create_directory_symlink("/", kit / "tools/root"); }},
        Damage{"DanglingLink",
               [](const fs::path& kit) { fs::create_symlink(kit / "nowhere", kit / "gone"); }},
        Damage{"Fifo",
               [](const fs::path& kit) {
                 // Opening a FIFO for plain reading blocks until a writer comes, so a check that
                 // opened files before looking at their type would hang here. A failed ASSERT
                 // leaves this lambda but not the test that called it.
                 ASSERT_EQ(::mkfifo((kit / "engine/pipe").c_str(), 0600), 0);
               }}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A cache path of `units` UTF-16 code units, with letters that take two and four UTF-8 bytes.
fs::path cache_path_of(const fs::path& base, std::size_t units) {
  // The letters are 3 UTF-16 units but 6 UTF-8 bytes, so a limit that counted bytes would refuse
  // the path that is just allowed.
  const std::string letters = "\xC3\xA9\xF0\x9F\x98\x80";  // é (1 unit), an emoji (2 units)
  // Counts the base, one separator and the letters; the rest is filled with x at one unit each.
  // For a base of 40 units and a target of 153, that is 40 + 1 + 3 = 44 used and 109 letters x.
  // The base must leave room: if `used` exceeded `units`, the unsigned difference would wrap to a
  // huge count.
  const std::size_t used = utf16_length(utf8_text(base)) + 1 + utf16_length(letters);
  return base / fs::u8path(letters + std::string(units - used, 'x'));
}

TEST_F(Extract, CachePathLimitCountsUtf16Units) {
  // The longest entry has exactly 72 units: 153 + 1 + 12 + 1 + 72 = 239 is allowed.
  std::vector<ZipEntry> files = standard_files();
  // 5 units for "data/", 63 for the letters and 4 for ".bin" make 72.
  files.push_back({"data/" + std::string(63, 'n') + ".bin", "longest name"});
  package(kit_entries(files));
  // Guards the sums in this test: if a standard file ever had a longer path, 153 and 154 would no
  // longer lie on either side of the limit.
  ASSERT_EQ(record_json_["max_path"], 72);

  // One unit too many: 154 + 1 + 12 + 1 + 72 = 240. The refusal has to come before anything is
  // created, so not even the cache folder may exist afterwards.
  cache_ = cache_path_of(dir_.path(), 154);
  expect_refusal("Setup cache path is too long. Use --kit-cache with a short folder path.");
  EXPECT_FALSE(fs::exists(cache_));

  cache_ = cache_path_of(dir_.path(), 153);
  const fs::path kit = run();
  // Measures the path that was really unpacked, which shows that the accepted run lay exactly on
  // the limit and not somewhere below it.
  EXPECT_EQ(utf16_length(utf8_text(kit / fs::u8path(files.back().name))), 239u);
  EXPECT_EQ(test::read_file(kit / fs::u8path(files.back().name)), "longest name");
}

TEST_F(Extract, EntryNameLongerThanRecorded) {
  std::vector<ZipEntry> files = standard_files();
  // 5 + 66 + 2 units for the emoji: 73, though 75 bytes.
  files.push_back({"data/" + std::string(66, 'n') + "\xF0\x9F\x98\x80", "too long"});
  package(kit_entries(files), 72);
  // Recorded limit 72, entry 73. Unlike a cache path that is too long, this is found when the
  // cache folder and its lock are already there, so the lock stays behind.
  expect_refusal("Archive path exceeds its recorded limit: " + files.back().name);
  EXPECT_EQ(listing(cache_), lock_only());
}

struct BadArchive {
  const char* name;
  // These entries are added after kit.json was made from the standard files, so the manifest does
  // not list them. An entry such as ../evil.txt still has to be refused for its name and not as an
  // unlisted file.
  std::vector<ZipEntry> extra;  // appended after a valid kit
  std::string message;
  // An empty patch_from skips this step. The case that uses it swaps a single letter, convert.pz
  // for convert.py, which keeps the length and with it the offsets stored in the archive.
  std::string patch_from = {};  // then these archive bytes replaced
  std::string patch_to = {};
};

void PrintTo(const BadArchive& c, std::ostream* os) {
  *os << c.name;
}

class RefusedArchive : public Extract, public ::testing::WithParamInterface<BadArchive> {};

TEST_P(RefusedArchive, LeavesNoStagingFolder) {
  std::vector<ZipEntry> entries = kit_entries(standard_files());
  entries.insert(entries.end(), GetParam().extra.begin(), GetParam().extra.end());
  package(entries);
  // Comes after package because it works on the bytes of the finished archive.
  if (!GetParam().patch_from.empty()) patch_archive(GetParam().patch_from, GetParam().patch_to);
  expect_refusal(GetParam().message);
  EXPECT_EQ(listing(cache_), lock_only());
}

// Tools/A.dll and tools/a.dll would be one file on a file system that ignores case, and aux is a
// device name on Windows even with an extension. The octal modes carry the Unix file type along
// with the permissions: 040755 is a folder and 0120777 a symbolic link. A duplicate is reported
// under the later entry's spelling.
INSTANTIATE_TEST_SUITE_P(
    Archives, RefusedArchive,
    ::testing::Values(
        BadArchive{"CaseDuplicate",
                   {{"Tools/A.dll", "one"}, {"tools/a.dll", "two"}},
                   "Duplicate or unexpected archive entry: tools/a.dll"},
        // The writer refuses a name twice; the second name is changed in the bytes.
        BadArchive{"SameNameTwice",
                   {{"tools/convert.pz", "again"}},
                   "Duplicate or unexpected archive entry: tools/convert.py",
                   "tools/convert.pz",
                   "tools/convert.py"},
        BadArchive{"FolderEntry",
                   {{"tools/", "", 040755}},
                   "Duplicate or unexpected archive entry: tools/"},
        BadArchive{"LinkEntry",
                   {{"tools/link", "convert.py", 0120777}},
                   "Linked archive files are not supported: tools/link"},
        BadArchive{"EscapingName", {{"../evil.txt", "x"}}, "Unsafe package path: ../evil.txt"},
        BadArchive{"DeviceName", {{"tools/aux.txt", "x"}}, "Unsafe package path: tools/aux.txt"},
        BadArchive{"UnlistedEntry",
                   {{"extra.txt", "x"}},
                   "Unlisted files in build kit\nNot listed in kit.json: extra.txt"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The entries of a raw archive: kit.json listing `listed`, then `entries`.
std::vector<RawZipEntry> raw_kit(const std::vector<ZipEntry>& listed,
                                 std::vector<RawZipEntry> entries) {
  // The manifest is built from `listed` alone, independently of `entries`, which lets a case make
  // the two disagree in names, sizes or contents.
  entries.insert(entries.begin(), RawZipEntry{"kit.json", manifest_for(listed)});
  return entries;
}

// Both stored names are in the manifest, so the kit is accepted, and the extra fields have to be
// without effect. If they were followed, the first entry would land in data/a.bin and the second
// outside its folder.
TEST_F(Extract, ExtraFieldsNeverRenameAnEntry) {
  // Unicode Path fields that name another file, and a name outside the kit.
  package(raw_kit(
      {{"zzz.txt", "stored name"}, {"tools/run.exe", "tool"}},
      {{"zzz.txt", "stored name", false, true, test::unicode_path_field("zzz.txt", "data/a.bin")},
       {"tools/run.exe", "tool", true, true,
        test::unicode_path_field("tools/run.exe", "../outside.exe")}}));
  const fs::path kit = run();
  EXPECT_EQ(test::read_file(kit / "zzz.txt"), "stored name");
  EXPECT_EQ(test::read_file(kit / "tools/run.exe"), "tool");
  EXPECT_FALSE(fs::exists(kit / "data"));
  // Staging folders and kits both lie directly in the cache folder, so "../outside.exe" taken from
  // either of them would end up here.
  EXPECT_FALSE(fs::exists(cache_ / "outside.exe"));
  EXPECT_FALSE(fs::exists(kit.parent_path() / "outside.exe"));
}

// "Kind: message" of the Failure that `action` throws.
template <typename Action>
std::string kind_and_message(Action&& action) {
  // Catches Failure and what derives from it. An exception of another type passes through, and
  // GoogleTest reports it as a failure of the test.
  try {
    action();
  } catch (const Failure& e) {
    return std::string(e.kind()) + ": " + e.what();
  }
  // Returned as text and not thrown, so that the caller's comparison shows it beside the message
  // that was expected.
  return "(no failure)";
}

struct HostileArchive {
  const char* name;
  // A function and not a finished list, so that the archives, some with well over 100 MiB of
  // contents, are built when their own test runs. As plain values they would all be built when the
  // tests are registered, and held in memory until the program ends.
  std::function<std::vector<RawZipEntry>()> entries;
  std::string expected;  // "Kind: message"; {archive} stands for the archive's path
};

void PrintTo(const HostileArchive& c, std::ostream* os) {
  *os << c.name;
}

class RefusedRawArchive : public Extract, public ::testing::WithParamInterface<HostileArchive> {};

TEST_P(RefusedRawArchive, NamesTheEntryAndLeavesNoStagingFolder) {
  package(GetParam().entries());
  // Works on a copy, since the parameter is const. The archive's path is known only now that the
  // fixture exists, so it replaces the 9 characters of the placeholder here.
  std::string expected = GetParam().expected;
  const std::size_t at = expected.find("{archive}");
  if (at != std::string::npos) expected.replace(at, 9, utf8_text(archive_));
  // The kind is compared together with the text, so a failure of the wrong type does not pass
  // because its message happens to fit.
  EXPECT_EQ(kind_and_message([&] { run(); }), expected);
  EXPECT_EQ(listing(cache_), lock_only());
}

const std::string kRepairHint = "Download setup again or repair the affected installation.";

INSTANTIATE_TEST_SUITE_P(
    Archives, RefusedRawArchive,
    ::testing::Values(
        // The kit maker meant data/a.bin, but the entry's own name is zzz.txt.
        HostileArchive{"UnicodePathFieldSuppliesNoListedFile",
                       [] {
                         // Two things are wrong once the entry goes by its stored name: data/a.bin
                         // is missing and zzz.txt is not listed. The missing file is the one that
                         // has to be reported.
                         return raw_kit({{"data/a.bin", "payload"}},
                                        {{"zzz.txt", "payload", false, true,
                                          test::unicode_path_field("zzz.txt", "data/a.bin")}});
                       },
                       "ValidationError: Required file is missing: data/a.bin\n" + kRepairHint},
        HostileArchive{"StoredDataBeyondDeclaredSize",
                       [] {
                         // The manifest describes exactly the first 100 bytes. An extraction that
                         // stopped at the declared size would find size and digest in order, so
                         // the other 4,900 bytes have to be noticed while reading.
                         RawZipEntry big{"big.bin", std::string(5000, 'x')};
                         big.declared_size = 100;
                         return raw_kit({{"big.bin", std::string(100, 'x')}}, {big});
                       },
                       "GenericFailure: Archive entry holds more data than its declared size of "
                       "100 bytes: big.bin\nDownload setup again."},
        HostileArchive{"DeflatedDataBeyondDeclaredSize",
                       [] {
                         // 16 MiB of zeros deflate to a tiny fraction of that, so the compressed
                         // size gives no warning. The limit has to hold for the output as it is
                         // inflated: the 101st byte is already too many.
                         RawZipEntry bomb{"bomb.bin", std::string(16 << 20, '\0'), true};
                         bomb.declared_size = 100;
                         return raw_kit({{"bomb.bin", std::string(100, '\0')}}, {bomb});
                       },
                       "GenericFailure: Archive entry holds more data than its declared size of "
                       "100 bytes: bomb.bin\nDownload setup again."},
        HostileArchive{"DeflatedDataShorterThanDeclared",
                       [] {
                         // The deflated stream ends after 3 bytes where 10 are declared. The
                         // manifest lists 3 bytes as well and so disagrees with the declared size,
                         // but the failure to unpack is what has to be reported.
                         RawZipEntry short_entry{"short.bin", "abc", true};
                         short_entry.declared_size = 10;
                         return raw_kit({{"short.bin", "abc"}}, {short_entry});
                       },
                       "GenericFailure: Archive entry holds less data than its declared size of "
                       "10 bytes: short.bin\nDownload setup again."},
        HostileArchive{
            "SixEntriesShareOneBlock",
            [] {
              std::vector<RawZipEntry> entries = {{"data.bin", std::string(1 << 20, 'd'), true}};
              for (int i = 1; i <= 5; ++i) {
                entries.push_back(
                    {"copy-" + std::to_string(i) + ".bin", std::string(1 << 20, 'd'), true});
                entries.back().shares_data_of = 0;
              }
              // kit.json lists nothing, so these entries are unlisted too. The overlap is expected
              // all the same, which means that it has to be looked for before the entries are
              // compared with the manifest.
              return raw_kit({}, entries);
            },
            "GenericFailure: Archive entry overlaps another entry: copy-1.bin\n"
            "Download setup again."},
        // An entry whose data holds a whole second entry, which the directory also lists.
        HostileArchive{"EntryInsideAnotherEntrysData",
                       [] {
                         const RawZipEntry inner{"inner.bin", "hidden"};
                         RawZipEntry pointer = inner;
                         pointer.shares_data_of = 1;
                         // A local header has 30 fixed bytes and then the name, so the data of
                         // outer.bin starts 30 + 9 = 39 bytes after its header. The local header
                         // of inner.bin lies there. Index 1 means outer.bin because raw_kit puts
                         // kit.json in front as entry 0.
                         pointer.shift = 30 + std::string("outer.bin").size();
                         return raw_kit({}, {{"outer.bin", test::raw_zip({inner})}, pointer});
                       },
                       "GenericFailure: Archive entry overlaps another entry: inner.bin\n"
                       "Download setup again."},
        // Entries are unpacked side by side, but the first failing entry in the archive's order
        // is the one reported, however quickly a later one fails; a later entry in progress
        // is given up and the staging folder goes with it.
        HostileArchive{"EarlierSlowFailureComesBeforeALaterQuickOne",
                       [] {
                         // All 32 MiB have to be inflated before the missing 10 bytes show,
                         // whereas ../evil.txt can fail on its name alone. Both are in the
                         // manifest, so neither is turned away early as unlisted.
                         RawZipEntry slow{"slow.bin", std::string(32 << 20, 's'), true};
                         slow.declared_size = (32 << 20) + 10;
                         return raw_kit({{"slow.bin", "s"}, {"../evil.txt", "x"}},
                                        {slow, {"../evil.txt", "x"}});
                       },
                       "GenericFailure: Archive entry holds less data than its declared size of " +
                           std::to_string((32 << 20) + 10) +
                           " bytes: slow.bin\nDownload setup again."},
        HostileArchive{"FailureAbandonsALaterEntryInProgress",
                       [] {
                         RawZipEntry slow{"slow.bin", std::string(32 << 20, 's'), true};
                         slow.declared_size = (32 << 20) + 10;
                         // With 96 MiB the later entry has three times the work of slow.bin and is
                         // likely to be still in progress when slow.bin fails. Its contents do not
                         // match the listed "b" either, but that must not be what is reported.
                         return raw_kit({{"slow.bin", "s"}, {"big.bin", "b"}},
                                        {slow, {"big.bin", std::string(96 << 20, 'b'), true}});
                       },
                       "GenericFailure: Archive entry holds less data than its declared size of " +
                           std::to_string((32 << 20) + 10) +
                           " bytes: slow.bin\nDownload setup again."},
        // An entry that the kit's manifest does not list is refused from the directory, before
        // anything is unpacked: here before the listed entry ahead of it, whose data would fail
        // when unpacked, and without reading the 2 GiB that it declares.
        HostileArchive{"UnlistedEntryBeforeUnpacking",
                       [] {
                         // Inflates to 12 bytes where 3 are declared, so unpacking it would fail
                         // with a message of its own. That message must not appear.
                         RawZipEntry broken{"listed.bin", "abc and more", true};
                         broken.declared_size = 3;
                         RawZipEntry huge{"data/huge.bin", std::string(1 << 20, 'h'), true};
                         // The shift is done in 64 bits because 2 << 30 is 2,147,483,648, one more
                         // than a 32-bit int can hold. The data itself is just 1 MiB.
                         huge.declared_size = std::uint64_t{2} << 30;
                         return raw_kit({{"listed.bin", "abc"}}, {broken, huge});
                       },
                       "ValidationError: Unlisted files in build kit\n"
                       "Not listed in kit.json: data/huge.bin"},
        // The checks of every entry's name come first, as when the kit was checked unpacked.
        HostileArchive{
            "NameChecksComeBeforeAnUnlistedEntry",
            [] {
              // stray.txt comes first in the archive and is not listed, while ../evil.txt is
              // listed. Going by the archive's order, or by the manifest first, would report the
              // wrong one.
              return raw_kit({{"../evil.txt", "x"}}, {{"stray.txt", "y"}, {"../evil.txt", "x"}});
            },
            "ValidationError: Unsafe package path: ../evil.txt"},
        HostileArchive{"NoManifestEntry",
                       [] {
                         // Built without raw_kit, which would add a kit.json.
                         return std::vector<RawZipEntry>{{"tools/run.exe", "tool"}};
                       },
                       "PlatformError: The kit archive has no kit.json: {archive}\n"
                       "Download setup again."},
        HostileArchive{"ListedFileMissing",
                       [] {
                         return raw_kit({{"tools/a.dll", "dll"}}, {});
                       },
                       "ValidationError: Required file is missing: tools/a.dll\n" + kRepairHint},
        HostileArchive{"ListedSizeDiffers",
                       [] {
                         return raw_kit({{"a.bin", "four"}}, {{"a.bin", "five!"}});
                       },
                       "ValidationError: File size mismatch: a.bin\nExpected 4 bytes, found 5. " +
                           kRepairHint},
        HostileArchive{"ListedDigestDiffers",
                       [] {
                         // Both texts have 4 bytes, so the size agrees and the digest has to
                         // decide. The case before it differs in size, 4 against 5.
                         return raw_kit({{"a.bin", "four"}}, {{"a.bin", "FOUR"}});
                       },
                       "ValidationError: File checksum mismatch: a.bin\nThe file contents have "
                       "changed. " +
                           kRepairHint}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The record gives the digest of an unrelated text as the kit's identity, while the archive itself
// is whole. The mismatch appears when the archive's own kit.json is held against the record, at a
// point where the lock already exists.
TEST_F(Extract, ForeignManifestInsideTheArchive) {
  package(kit_entries(standard_files()), {}, digest("another kit"));
  expect_refusal("Extracted kit checksum mismatch. Download setup again.");
  EXPECT_EQ(listing(cache_), lock_only());
}

TEST_F(Extract, CorruptedEntryDataFailsItsChecksum) {
  std::vector<ZipEntry> files = standard_files();
  const std::string marker = "corruptible-" + std::string(3 << 20, 'z');  // several chunks
  // The entry has to be stored uncompressed: the search below looks for the marker as plain text
  // in the archive's bytes.
  files.push_back({"big.bin", marker, 0100644, false, false});
  package(kit_entries(files));
  // Flip one stored byte of the last chunk, then record the damaged archive as genuine: only
  // the entry's CRC-32 can tell.
  std::string bytes = test::read_file(archive_);
  const std::size_t at = bytes.find("corruptible-");
  ASSERT_NE(at, std::string::npos);
  // The tenth byte from the end of the data is one of the letters z. It lies more than 3 MiB in,
  // so the earlier chunks have been read by the time the fault can show. Replacing one byte by
  // another keeps all offsets valid.
  bytes[at + marker.size() - 10] = 'y';
  test::write_file(archive_, bytes);
  // With the old digest the archive would be refused as a damaged download before any entry was
  // read, and the entry's checksum would never be tried.
  record_json_["archive_sha256"] = sha(archive_);
  test::write_file(record_, record_json_.dump());

  // The digest in kit.json no longer fits either, but ListedDigestDiffers shows that this is
  // reported as a ValidationError. The type expected here is that of a failure while unpacking.
  EXPECT_THROW(run(), GenericFailure);
  EXPECT_EQ(listing(cache_), lock_only());
}

struct RecordCase {
  const char* name;
  // A case edits one of the two. If it changes `record` it clears `text`, and the test writes the
  // record out again; if it sets `text`, those bytes are written as they are, which is how content
  // that is not JSON gets into the file.
  std::function<void(Json& record, std::string& text)> change;
  std::string message;  // empty: a GenericFailure, "*": any ValidationError
};

void PrintTo(const RecordCase& c, std::ostream* os) {
  *os << c.name;
}

class RefusedRecord : public Extract, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(RefusedRecord, ChangesNothing) {
  package(kit_entries(standard_files()));
  // Starts as the valid record. A case that changed `record` and forgot to clear `text` would thus
  // write the unchanged record, and the test would fail because the run is accepted.
  std::string text = record_json_.dump();
  GetParam().change(record_json_, text);
  if (text.empty()) text = record_json_.dump();
  test::write_file(record_, text);
  const std::string& message = GetParam().message;
  if (message.empty()) {
    EXPECT_THROW(run(), GenericFailure);
  } else {
    // FAIL records its failure and returns from the test without throwing. An exception that is
    // not a ValidationError is not caught here and fails the test too.
    try {
      run();
      FAIL() << "accepted";
    } catch (const ValidationError& e) {
      if (message != "*") {
        EXPECT_EQ(std::string(e.what()), message);
      }
    }
  }
  // The record and the archive's digest are checked before the cache is touched, so there is no
  // folder at all. A refusal because of the archive's entries comes later and leaves the lock.
  EXPECT_FALSE(fs::exists(cache_));
}

INSTANTIATE_TEST_SUITE_P(
    Records, RefusedRecord,
    ::testing::Values(
        RecordCase{"ByteOrderMark",
                   [](Json& r, std::string& text) { text = "\xEF\xBB\xBF" + r.dump(); }, "*"},
        RecordCase{"NotJson", [](Json&, std::string& text) { text = "{\"archive_sha256\": "; },
                   "*"},
        RecordCase{"ArchiveDigest",
                   [](Json& r, std::string& text) {
                     r["archive_sha256"] = std::string(64, '0');
                     text.clear();
                   },
                   "Setup download is damaged. Download the installer again."},
        RecordCase{"UppercaseIdentity",
                   [](Json& r, std::string& text) {
                     // Right length, wrong case; the next case has the right case and 63 digits.
                     // Between them they show that length and letters are both checked.
                     r["kit_sha256"] = std::string(64, 'A');
                     text.clear();
                   },
                   "Invalid embedded kit identity"},
        RecordCase{"ShortIdentity",
                   [](Json& r, std::string& text) {
                     r["kit_sha256"] = std::string(63, 'a');
                     text.clear();
                   },
                   "Invalid embedded kit identity"},
        RecordCase{"MissingMaxPath",
                   [](Json& r, std::string& text) {
                     // This case and the two after it are valid JSON of the wrong shape and give a
                     // GenericFailure. Text that cannot be read as JSON, or that starts with a
                     // byte order mark, gives a ValidationError.
                     r.erase("max_path");
                     text.clear();
                   },
                   ""},
        RecordCase{"NegativeMaxPath",
                   [](Json& r, std::string& text) {
                     r["max_path"] = -1;
                     text.clear();
                   },
                   ""},
        RecordCase{"NotAnObject", [](Json&, std::string& text) { text = "[]"; }, ""}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(Extract, MissingRecordIsAPlatformError) {
  package(kit_entries(standard_files()));
  // The archive stays in place. A record that cannot be opened has to be told apart, by the type
  // of the failure, from one that opens but holds the wrong content.
  fs::remove(record_);
  EXPECT_THROW(run(), PlatformError);
  EXPECT_FALSE(fs::exists(cache_));
}

// Every refusal of the cache folder names it; a drive root has no name for safe's message.
TEST_F(Extract, UnsafeCacheFolders) {
  package(kit_entries(standard_files()));
  cache_ = "/";
  expect_refusal("Unsafe package path: \nThe kit cache cannot be the root of a drive: /");

  fs::create_directories(dir_ / "real");
  fs::create_directory_symlink(dir_ / "real", dir_ / "alias");
  cache_ = dir_ / "alias";
  expect_refusal("Linked folders are not supported: " + (dir_ / "alias").string() +
                 "\nKit cache folder: " + (dir_ / "alias").string());
  // Windows drops a trailing dot from a name, so "cache." and "cache" would be the same folder
  // there.
  cache_ = dir_ / "cache.";
  expect_refusal("Unsafe package path: cache.\nKit cache folder: " + (dir_ / "cache.").string());
  // Had the link been followed, the lock or a staging folder would now be in its target.
  EXPECT_EQ(listing(dir_ / "real"), std::set<std::string>{});
}

// A link above the cache folder (a linked home folder) is the player's system: resolved once,
// and the kit is unpacked and reused in the real folder. A link inside a cached kit is still
// refused: the copy is set aside and unpacked again.
TEST_F(Extract, ALinkAboveTheCacheFolderIsResolved) {
  package(kit_entries(standard_files()));
  fs::create_directories(dir_ / "real");
  fs::create_directory_symlink(dir_ / "real", dir_ / "home");
  // home is a link and the folders below it do not exist yet, so the existing part of the path has
  // to be resolved and the rest added to it. The expected path is built on dir_, which must itself
  // contain no links.
  cache_ = dir_ / "home/.cache/kit";
  const fs::path kit = run();
  EXPECT_EQ(kit, dir_ / "real/.cache/kit" / id12());
  EXPECT_EQ(run(), kit);

  // The link leads to an existing folder outside the kit. The path returned stays the same, but
  // the folder behind it has to be a new one, which the vanished link shows.
  fs::create_directory_symlink(dir_ / "real", kit / "tools/linked");
  EXPECT_EQ(run(), kit);
  EXPECT_FALSE(fs::exists(kit / "tools/linked"));
  // rfind with position 0 matches at the start alone, so this asks whether a name begins with the
  // identity and ".damaged-". The search goes through the real folder, where the kit was promoted.
  bool set_aside = false;
  for (const auto& entry : fs::directory_iterator(dir_ / "real/.cache/kit"))
    set_aside = set_aside || entry.path().filename().string().rfind(id12() + ".damaged-", 0) == 0;
  EXPECT_TRUE(set_aside);
}

TEST_F(Extract, CancelledBeforeTheFirstEntry) {
  package(kit_entries(standard_files()));
  CancelFlag cancel;
  EXPECT_THROW(run(cancel,
                   [&](const std::string& text) {
                     // Cancelling from inside the status callback fixes the moment exactly: the
                     // extraction has announced itself, and no second thread or timing is
                     // involved.
                     if (text == kPreparing) cancel.set();
                   }),
               Cancelled);
  EXPECT_EQ(listing(cache_), lock_only());
}

// Sets a cancel flag from another thread as soon as every one of `names` is staged, that is
// while they are being written.
class CancelWhenStaged {
 public:
  // The thread keeps its own copies of the folder and the names but refers to the caller's flag,
  // which must outlive this object.
  CancelWhenStaged(const fs::path& cache, std::vector<std::string> names, CancelFlag& cancel)
      : watcher_([this, cache, names = std::move(names), &cancel] {
          while (!done_) {
            std::error_code ec;
            // A missing folder gives an end iterator and an error code instead of an exception.
            // The watcher can thus start before the extraction has created the cache, or meet a
            // failed listing, and simply looks again in the next round.
            for (auto it = fs::directory_iterator(cache, ec); !ec && it != fs::directory_iterator();
                 it.increment(ec))
              if (utf8_text(it->path().filename()).rfind("extract-", 0) == 0 &&
                  std::all_of(names.begin(), names.end(), [&](const std::string& name) {
                    return fs::exists(it->path() / name);
                  })) {
                cancel.set();
                return;
              }
            // Kept short, since the staged files are written quickly and a long pause could miss
            // the time in which they exist.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
          }
        }) {}
  // done_ ends the loop when the names never appeared, for example because the extraction failed
  // early; join would otherwise wait forever. Joining is required in any case, as destroying a
  // std::thread that is still joinable ends the program.
  ~CancelWhenStaged() {
    done_ = true;
    watcher_.join();
  }
  // The thread holds a pointer to this object, so a copy would leave it reading the flag of the
  // original.
  CancelWhenStaged(const CancelWhenStaged&) = delete;
  CancelWhenStaged& operator=(const CancelWhenStaged&) = delete;

 private:
  // Must stay above watcher_: members are initialised in the order of their declaration, and the
  // thread reads this flag as soon as it starts.
  std::atomic<bool> done_{false};
  std::thread watcher_;
};

TEST_F(Extract, CancelledWhileAnEntryIsStreamed) {
  std::vector<ZipEntry> files = {{"big.bin", std::string(64 << 20, '\0')}};
  std::vector<ZipEntry> files_and_more = files;
  files_and_more.push_back({"small.txt", "after the big one"});
  package(kit_entries(files_and_more));

  CancelFlag cancel;
  {
    // The watcher starts first, so that it sees the staging folder appear. The inner block joins
    // its thread before the cache is listed and while `cancel` still exists.
    CancelWhenStaged watcher(cache_, {"big.bin"}, cancel);
    EXPECT_THROW(run(cancel), Cancelled);
  }
  EXPECT_EQ(listing(cache_), lock_only());
}

// With more than one core, entries are unpacked side by side: a cancellation ends all of them.
TEST_F(Extract, CancelledWhileTwoEntriesAreStreamed) {
  // The watcher waits until both files exist, which is meant to happen while both are being
  // written. hardware_concurrency returns 0 when the number of cores is unknown, and the test is
  // skipped then as well.
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "entries unpack one by one";
  package(kit_entries({{"one.bin", std::string(64 << 20, '\1')},
                       {"two.bin", std::string(64 << 20, '\2')},
                       {"small.txt", "after the big ones"}}));
  CancelFlag cancel;
  {
    CancelWhenStaged watcher(cache_, {"one.bin", "two.bin"}, cancel);
    EXPECT_THROW(run(cancel), Cancelled);
  }
  EXPECT_EQ(listing(cache_), lock_only());
}

// The flag is set before the second run begins. The empty status list shows that the cached kit
// was not even reported as verified, and a cancelled check must not be taken for a damaged kit.
TEST_F(Extract, CancelledReuseLeavesTheCachedKit) {
  package(kit_entries(standard_files()));
  run();
  CancelFlag cancel;
  cancel.set();
  EXPECT_THROW(run(cancel), Cancelled);
  EXPECT_TRUE(statuses_.empty());
  EXPECT_EQ(listing(cache_), promoted());
}

// The cached kit is checked while the archive is hashed; neither a damaged archive nor a busy
// lock may let that check's failure set the cached kit aside.
TEST_F(Extract, ADamagedCachedKitStaysWhenTheArchiveOrTheLockFails) {
  package(kit_entries(standard_files()));
  const fs::path kit = run();
  std::string script = test::read_file(kit / "tools/convert.py");
  script[0] ^= 1;
  test::write_file(kit / "tools/convert.py", script);

  {
    // Takes the lock file that the first run left, from within this process, and gives it up at
    // the end of the block so that the later runs can have it.
    const Lock held(cache_ / (id12() + ".lock"));
    expect_refusal(kBusy);
    EXPECT_EQ(listing(cache_), promoted());
  }

  const std::string archive = test::read_file(archive_);
  std::string damaged = archive;
  damaged[damaged.size() / 2] ^= 1;
  test::write_file(archive_, damaged);
  expect_refusal("Setup download is damaged. Download the installer again.");
  EXPECT_EQ(listing(cache_), promoted());
  // Compared with the damaged script, not the original: the kit must be exactly as it was left,
  // neither set aside nor put right.
  EXPECT_EQ(test::read_file(kit / "tools/convert.py"), script);
  EXPECT_TRUE(statuses_.empty());

  // The counterpart to the two refusals: with the archive whole and the lock free, the same damage
  // does get the kit replaced. Without this step the checks above would also pass if the damage
  // were never noticed.
  test::write_file(archive_, archive);
  EXPECT_EQ(run(), kit);
  EXPECT_EQ(statuses_, (std::vector<std::string>{kPreparing, kVerified}));
  EXPECT_EQ(listing(cache_).size(), 3u);  // the damaged copy set aside beside the new one
}

// What the early check found stands only for the folder it read.
TEST_F(Extract, EarlyCheckOfTheCachedKit) {
  package(kit_entries(standard_files()));
  const fs::path pristine = run();
  const auto damage = [](const fs::path& folder) {
    std::string script = test::read_file(folder / "tools/convert.py");
    script[0] ^= 1;
    test::write_file(folder / "tools/convert.py", script);
  };
  // Another folder, sound, takes the checked folder's place.
  const auto replace = [&](const fs::path& folder) {
    // The old folder is moved away and a sound copy takes its path. A result for the old folder,
    // good or bad, says nothing about the new one.
    fs::rename(folder, folder.string() + ".old");
    fs::copy(pristine, folder, fs::copy_options::recursive);
  };

  struct Case {
    const char* name;
    std::function<void(const fs::path&)> before;  // before the check starts
    bool cancelled;
    std::function<void(const fs::path&)> after;  // once it has started
    // "again" stands for an empty outcome: the early result does not count and the folder at this
    // path has to be checked anew.
    const char* expected;  // "passed", "ValidationError", "Cancelled", or "again"
  };
  const std::vector<Case> cases = {
      {"sound", {}, false, {}, "passed"},
      {"damaged", damage, false, {}, "ValidationError"},
      {"cancelled by the user", {}, true, {}, "Cancelled"},
      {"replaced while checked", damage, false, replace, "again"},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder of its own for each case, "case 1" to "case 4", copied from the untouched kit, so
    // that damage from one case cannot reach the next.
    const fs::path kit = dir_ / ("case " + std::to_string(++number));
    fs::copy(pristine, kit, fs::copy_options::recursive);
    if (c.before) c.before(kit);
    CancelFlag cancel;
    if (c.cancelled) cancel.set();
    // The check starts here and runs beside the test, so it may be finished or still reading when
    // `after` replaces the folder. The expected answer is the same either way, and the case does
    // not depend on timing.
    cached_kit::EarlyCheck early(kit, identity_, cancel);
    if (c.after) c.after(kit);
    // Three kinds of answer: an empty optional if the result does not stand for this folder, a
    // null exception_ptr if the check passed, and otherwise the exception it ended with, which is
    // rethrown below to learn its type.
    const std::optional<std::exception_ptr> outcome = early.outcome(kit);
    std::string found = "again";
    if (outcome) {
      found = "passed";
      try {
        if (*outcome) std::rethrow_exception(*outcome);
      } catch (const Failure& e) {
        found = e.kind();
      } catch (const Cancelled&) {
        found = "Cancelled";
      }
    }
    EXPECT_EQ(found, c.expected);
  }
}

TEST_F(Extract, ASecondProcessFailsAtOnceDuringAnExtraction) {
  package(kit_entries(standard_files()));
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    // The child must not get back into GoogleTest, where it would go on with the tests and the
    // fixture's teardown a second time. Whatever happens, it ends in _exit or by the parent's
    // signal.
    try {
      CancelFlag never;
      bundled_kit::extract(archive_, record_, cache_, never, [&](const std::string& text) {
        if (text != kPreparing) return;
        (void)!::write(ready[1], "x", 1);
        // Blocking inside the status callback keeps the extraction, and the lock it holds, in the
        // middle of its work for as long as the parent needs.
        for (;;) ::pause();  // stays in the middle of its extraction until killed
      });
    } catch (...) {
    }
    ::_exit(1);
  }
  ::close(ready[1]);
  char byte;
  // Waits until the child has reached its callback. The parent has closed its own write end, so if
  // the child dies first, read returns 0 and the assertion fails instead of waiting forever.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);

  expect_refusal(kBusy);
  EXPECT_EQ(listing(cache_).count(id12()), 0u);

  ::kill(child, SIGKILL);
  // kill returns before the process is gone. Waiting for its end makes sure that the system has
  // released the lock before the next run asks for it.
  int status = 0;
  ::waitpid(child, &status, 0);
  // The killed holder's lock is gone with it.
  EXPECT_EQ(run(), cache_ / id12());
  EXPECT_EQ(listing(cache_).count(id12()), 1u);
}

TEST_F(Extract, RemovesAbandonedStagingFoldersButNotOnesHeldByARunningExtraction) {
  package(kit_entries(standard_files()));
  // One staging folder as a killed extraction leaves it, one held by another process, as the
  // running extraction of another kit in the same cache holds its own.
  const fs::path abandoned = cache_ / "extract-abandon0";
  const fs::path held = cache_ / "extract-heldheld";
  test::write_file(abandoned / "tools/partial.bin", "partial");
  test::write_file(held / "tools/partial.bin", "partial");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    // The hold belongs to the child and lasts until the process is killed. The byte tells the
    // parent whether it was obtained.
    auto hold = platform::FolderHold::take(held);
    (void)!::write(ready[1], hold ? "y" : "n", 1);
    for (;;) ::pause();  // holds it until killed
  }
  ::close(ready[1]);
  // Anything but 'y' stops the test here, since an extraction would be right to remove a folder
  // that nobody holds.
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(byte, 'y');

  run();
  // The run promotes its kit and removes extract-abandon0. The folder held by the child stays,
  // with its partial file untouched.
  std::set<std::string> expected = promoted();
  expected.insert("extract-heldheld");
  EXPECT_EQ(listing(cache_), expected);
  EXPECT_EQ(test::read_file(held / "tools/partial.bin"), "partial");

  // Once its holder is gone, it is abandoned too.
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  // The kit is already cached, so this run has nothing to unpack, and it still clears the folder.
  // The cleaning is not tied to a fresh extraction.
  run();
  EXPECT_EQ(listing(cache_), promoted());
}

TEST(KitCache, DefaultFolder) {
  // Later calls of setenv may invalidate the pointers that getenv returned, so the values are
  // copied into strings before the first change. After that, saved_home is tested for null and no
  // longer read.
  const char* saved_local = std::getenv("LOCALAPPDATA");
  const char* saved_home = std::getenv("HOME");
  const std::optional<std::string> local =
      saved_local ? std::optional<std::string>(saved_local) : std::nullopt;
  const std::string home = saved_home ? saved_home : "";
  const char* saved_cache = std::getenv("XDG_CACHE_HOME");
  const std::optional<std::string> cache =
      saved_cache ? std::optional<std::string>(saved_cache) : std::nullopt;

  ::setenv("LOCALAPPDATA", "/data/local", 1);
  ::setenv("HOME", "/home/player", 1);
  ::setenv("XDG_CACHE_HOME", "/var/cache/player", 1);
  EXPECT_EQ(bundled_kit::default_cache(), fs::path("/data/local/GR/kit"));
  // Without LOCALAPPDATA a POSIX system keeps the cache in the user's cache folder.
  ::setenv("LOCALAPPDATA", "", 1);
  // An empty LOCALAPPDATA counts as absent, and the next line expects the same when it is unset.
  EXPECT_EQ(bundled_kit::default_cache(), fs::path("/var/cache/player/Gloamreach/kit"));
  ::unsetenv("LOCALAPPDATA");
  EXPECT_EQ(bundled_kit::default_cache(), fs::path("/var/cache/player/Gloamreach/kit"));
  ::setenv("XDG_CACHE_HOME", "relative/cache", 1);
  // The XDG rules allow absolute paths alone, so a relative one is passed over in favour of .cache
  // in the home folder.
  EXPECT_EQ(bundled_kit::default_cache(), fs::path("/home/player/.cache/Gloamreach/kit"));
  ::unsetenv("XDG_CACHE_HOME");
  EXPECT_EQ(bundled_kit::default_cache(), fs::path("/home/player/.cache/Gloamreach/kit"));
  // XDG_CACHE_HOME and LOCALAPPDATA are unset by now, so a variable that did not exist at the
  // start needs nothing more. Later tests in this process, and the children they start, would
  // otherwise inherit the invented paths.
  if (cache) ::setenv("XDG_CACHE_HOME", cache->c_str(), 1);

  if (local) ::setenv("LOCALAPPDATA", local->c_str(), 1);
  if (saved_home) ::setenv("HOME", home.c_str(), 1);
}

TEST(KitCache, DataFolderIsTheProgramsFolder) {
  // The expected folder is fixed when the tests are built, so this holds for the program in the
  // tests folder of its own build. The Resolve tests rely on the other side of this: a copy placed
  // elsewhere has that place as its data folder.
  EXPECT_EQ(data_folder(), fs::canonical(fs::path(GR_BINARY_DIR) / "tests"));
  EXPECT_EQ(bundled_kit::embedded().first, data_folder() / "bundled-kit.zip");
  EXPECT_EQ(bundled_kit::embedded().second, data_folder() / "bundled-kit.json");
}

// Helper mode: a linked copy of this test binary runs `resolve` with its own data folder and
// writes the result and the status texts into the file named by GR_RESOLVE_OUT, or the message
// of a ValidationError.
TEST(ResolveHelper, Run) {
  const char* out = std::getenv("GR_RESOLVE_OUT");
  if (out == nullptr) GTEST_SKIP() << "runs only as a helper of Resolve tests";
  // Of the variables, this one alone may be absent. resolve_in sets the other two together with
  // GR_RESOLVE_OUT, and they are used without a test for null.
  const char* explicit_kit = std::getenv("GR_RESOLVE_EXPLICIT");
  CancelFlag never;
  std::string report;
  try {
    const fs::path result = bundled_kit::resolve(
        explicit_kit ? std::optional<fs::path>(explicit_kit) : std::nullopt,
        std::getenv("GR_RESOLVE_APP"), fs::path(std::getenv("GR_RESOLVE_CACHE")), never,
        [&](const std::string& text) { report += text + "\n"; });
    // The texts are collected while resolve runs and written after the path, one per line. An
    // exception other than a ValidationError fails this test, which makes the process exit with a
    // nonzero status that resolve_in checks.
    test::write_file(out, result.string() + "\n" + report);
  } catch (const ValidationError& e) {
    test::write_file(out, e.what());
  }
}

class Resolve : public Extract {
 protected:
  // Runs resolve in a copy of this program that lives in `app`, so that `app` is its data
  // folder. Returns the result path and the status texts, one per line.
  std::string resolve_in(const fs::path& app, const char* explicit_kit) {
    fs::create_directories(app);
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const fs::path copy = app / "unit_tests";
    // The copy is kept for later calls with the same folder. A hard link is quick but impossible
    // across file systems, hence the fallback. A symbolic link would not serve, because
    // /proc/self/exe shows the target of such a link and not the place where it lies.
    if (!fs::exists(copy)) {
      std::error_code ec;
      fs::create_hard_link(self, copy, ec);
      if (ec) fs::copy_file(self, copy);
    }
    const fs::path out = dir_ / "resolve.out";
    // The variables are set in the child after the fork, so the environment of the parent stays as
    // it is. The path of the archive is not passed: the copy finds it through its own data folder.
    const pid_t child = ::fork();
    if (child == 0) {
      ::setenv("GR_RESOLVE_OUT", out.c_str(), 1);
      ::setenv("GR_RESOLVE_APP", (dir_ / "elsewhere").c_str(), 1);
      ::setenv("GR_RESOLVE_CACHE", cache_.c_str(), 1);
      if (explicit_kit) ::setenv("GR_RESOLVE_EXPLICIT", explicit_kit, 1);
      // Sends the child's GoogleTest output to /dev/null so that it does not mix with the
      // parent's. The _exit below is reached only if execl fails, and keeps the child from going
      // on as a second test run.
      const int quiet = ::open("/dev/null", O_WRONLY);
      ::dup2(quiet, 1);
      ::execl(copy.c_str(), copy.c_str(), "--gtest_filter=ResolveHelper.Run", nullptr);
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // The report file has the same name for each call, so a child that wrote nothing would leave
    // the previous report to be read. Its exit status is what gives that away.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return test::read_file(out);
  }
};

TEST_F(Resolve, ExplicitKitThenEmbeddedArchiveThenKitFolder) {
  // The places to look are filled one after another and none is emptied again, so each later call
  // also shows which source wins over those already there.
  const fs::path app = dir_ / "app";
  // No archive in the data folder and no kit folder beside the program: where it looked.
  EXPECT_EQ(
      resolve_in(app, nullptr),
      "No build kit was found.\nLooked for the embedded kit: " +
          (app / "bundled-kit.zip").string() +
          "\nLooked for a kit folder beside the program: " + (dir_ / "elsewhere/kit").string() +
          "\nDownload setup again, or choose a kit folder with --kit.");
  // With the kit folder: that folder, unchecked.
  fs::create_directories(dir_ / "elsewhere/kit");
  // The path with no status lines after it: the folder is empty and is still returned, since a kit
  // folder is taken without a check.
  EXPECT_EQ(resolve_in(app, nullptr), (dir_ / "elsewhere/kit").string() + "\n");

  // Set before package, which writes to these two paths. They are the names that the copy in `app`
  // looks for in its own data folder.
  archive_ = app / "bundled-kit.zip";
  record_ = app / "bundled-kit.json";
  package(kit_entries(standard_files()));
  // An explicit kit wins, unchanged and unchecked, and nothing is unpacked.
  EXPECT_EQ(resolve_in(app, "relative/kit"), "relative/kit\n");
  // Holds for all the calls so far: neither the kit folder nor the explicit kit may lead to a
  // cache being created.
  EXPECT_FALSE(fs::exists(cache_));
  // Otherwise the archive is unpacked into the given cache.
  EXPECT_EQ(resolve_in(app, nullptr),
            (cache_ / id12()).string() + "\n" + kPreparing + "\n" + kVerified + "\n");
}

}  // namespace
}  // namespace gr
