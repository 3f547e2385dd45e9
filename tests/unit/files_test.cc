#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <atomic>
#include <functional>
#include <thread>

#include "base/failures.h"
#include "base/text.h"
#include "core/install/release.h"
#include "core/inventory.h"
#include "core/package_paths.h"
#include "core/verify.h"
#include "platform/file_times.h"
#include "platform/files.h"
#include "platform/sha256.h"
#include "platform/system_error.h"
#include "support/links.h"
#include "support/messages.h"
#include "support/temp_dir.h"

namespace gr {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::validation_message;
using test::write_file;

const std::string kAbcDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const std::string kRepairHint = "\nDownload setup again or repair the affected installation.";
const std::string kLongPathHint =
    "\nThis path exceeds the legacy Windows limit. Extract the original ZIP again into "
    "C:\\GRSetup, or use the self-extracting installer.";

std::vector<std::string> paths_of(const std::vector<FileRecord>& records) {
  std::vector<std::string> paths;
  for (const FileRecord& record : records) paths.push_back(record.path);
  return paths;
}

// ---- inventory ---------------------------------------------------------------------------

TEST(InventoryLess, OrdersComponentByComponent) {
  // Each pair is in inventory order.
  std::vector<std::pair<std::string, std::string>> ordered = {
      {"a/z.txt", "a-b/c"}, {"a-b/c", "a.txt"}, {"a", "a/b"},
      {"a/b", "a0"},        {"z", "\xC3\xA9"},  {"a/b/c", "a/c"},
  };
  // Letter case counts only where file names do.
  if (platform::case_insensitive_paths())
    ordered.insert(ordered.end(), {{"a", "B"}, {"a/B", "A/c"}});
  else
    ordered.insert(ordered.end(), {{"B", "a"}, {"A/c", "a/B"}});
  for (const auto& [first, second] : ordered) {
    EXPECT_TRUE(inventory_less(first, second)) << first << " < " << second;
    EXPECT_FALSE(inventory_less(second, first)) << second << " > " << first;
  }
  EXPECT_FALSE(inventory_less("a/b", "a/b"));
}

// A row's digest is kept as 32 bytes when it is the usual text; every text reads back as it
// was written, and equals only itself.
TEST(FileRecords, DigestTextsReadBackAsWritten) {
  std::string upper = kAbcDigest;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::vector<std::string> texts = {
      kAbcDigest,
      std::string(64, '0'),
      upper,
      kAbcDigest.substr(1),
      kAbcDigest + "0",
      "zz" + kAbcDigest.substr(2),
      "",
      "sha256:abc",
      "\xC3\xA9" + kAbcDigest.substr(2)};  // a letter beyond ASCII where a digit belongs
  for (const std::string& text : texts) {
    const Json row = {{"path", "a"}, {"bytes", 3}, {"sha256", text}};
    const FileRecord record = file_record(row, "test");
    EXPECT_EQ(record.sha256.text(), text);
    EXPECT_EQ(to_json(record), row);
    EXPECT_TRUE(record.sha256 == text) << text;
    EXPECT_EQ(record.sha256 == kAbcDigest, text == kAbcDigest) << text;
    for (const std::string& other : texts)
      EXPECT_EQ(record.sha256 == DigestText(other), text == other) << text << " " << other;
  }
}

TEST(Inventory, ListsRegularFilesInInventoryOrder) {
  TempDir dir;
  for (const char* name : {"a.txt", "a-b/c", "a/z.txt", ".hidden"}) write_file(dir / name, "abc");
  fs::create_directories(dir / "empty/inner");

  const std::vector<FileRecord> records = inventory(dir.path());
  EXPECT_EQ(paths_of(records), (std::vector<std::string>{".hidden", "a/z.txt", "a-b/c", "a.txt"}));
  for (const FileRecord& record : records) {
    EXPECT_EQ(record.bytes, 3u);
    EXPECT_EQ(record.sha256, kAbcDigest);
  }
}

TEST(Inventory, EmptyTreeGivesEmptyList) {
  TempDir dir;
  fs::create_directories(dir / "only/folders");
  EXPECT_TRUE(inventory(dir.path()).empty());
}

TEST(Inventory, WarmCacheIsUsedWhileStampsAreEqual) {
  TempDir dir;
  write_file(dir / "kept.bin", "abc");
  write_file(dir / "sub/changed.bin", "abc");
  HashCache cache;
  const std::vector<FileRecord> cold = inventory(dir.path(), &cache);
  ASSERT_EQ(cache.size(), 2u);
  const std::string kept_key = utf8_text(dir.path() / "kept.bin");
  const std::string changed_key = utf8_text(dir.path() / "sub" / "changed.bin");
  ASSERT_TRUE(cache.contains(kept_key));
  ASSERT_TRUE(cache.contains(changed_key));

  // A warm call returns the same rows.
  EXPECT_EQ(inventory(dir.path(), &cache), cold);

  // Mark the cached digests: a row that still carries the mark was not hashed again.
  const std::string mark(64, 'f');
  for (auto& [key, entry] : cache) entry.sha256 = mark;
  write_file(dir / "sub/changed.bin", "xyz");  // same size, new stamp
  const std::vector<FileRecord> warm = inventory(dir.path(), &cache);
  ASSERT_EQ(paths_of(warm), (std::vector<std::string>{"kept.bin", "sub/changed.bin"}));
  EXPECT_EQ(warm[0].sha256, mark);
  EXPECT_EQ(warm[1].sha256, sha(dir / "sub/changed.bin"));
  EXPECT_EQ(cache[changed_key].sha256, warm[1].sha256);
}

TEST(Inventory, FileTouchedWhileHashedFails) {
  TempDir dir;
  const fs::path file = dir / "out/big.bin";
  write_file(file, std::string(32 << 20, 'x'));
  std::atomic<bool> done{false};
  std::thread toucher([&] {
    auto time = fs::last_write_time(file);
    while (!done) fs::last_write_time(file, time += std::chrono::seconds(1));
  });
  std::string message;
  for (int attempt = 0; attempt < 20 && message.empty(); ++attempt) {
    try {
      inventory(dir.path());
    } catch (const ValidationError& e) {
      message = e.what();
    }
  }
  done = true;
  toucher.join();
  EXPECT_EQ(message, "Conversion output changed while being recorded: out/big.bin");
}

struct TreeCase {
  const char* name;
  const char* file;      // a regular file to create
  const char* link;      // a link to create at this package path, pointing at `file`'s folder
  const char* expected;  // message; "{root}" stands for the tree's root
};

void PrintTo(const TreeCase& c, std::ostream* os) {
  *os << c.name;
}

class InventoryRefuses : public ::testing::TestWithParam<TreeCase> {};

TEST_P(InventoryRefuses, TheWholeTree) {
  if (platform::case_insensitive_paths())
    GTEST_SKIP() << "Windows cannot hold these names, and links need privileges there";
  const TreeCase& c = GetParam();
  TempDir dir;
  const fs::path root = dir / "root";
  write_file(root / c.file, "data");
  write_file(root / "a-first.txt", "data");
  if (*c.link) fs::create_symlink(root / fs::path(c.file).parent_path(), root / c.link);
  std::string expected = c.expected;
  if (auto at = expected.find("{root}"); at != std::string::npos)
    expected.replace(at, 6, root.string());
  EXPECT_EQ(validation_message([&] { inventory(root); }), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Trees, InventoryRefuses,
    ::testing::Values(TreeCase{"DeviceFile", "NUL.txt", "", "Unsafe package path: NUL.txt"},
                      TreeCase{"DeviceFolder", "sub/aux/file.txt", "",
                               "Unsafe package path: sub/aux"},
                      TreeCase{"TrailingDot", "data./file.txt", "", "Unsafe package path: data."},
                      TreeCase{"FolderLink", "real/file.txt", "z-link",
                               "Linked folders are not supported: {root}/z-link"},
                      TreeCase{"FileLink", "real/file.txt", "real/alias.txt",
                               "Linked folders are not supported: {root}/real/alias.txt"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// ---- verify ------------------------------------------------------------------------------

// A rooted tree of files and the rows that describe it.
struct Tree {
  TempDir dir;
  fs::path root = dir / "root";
  std::vector<FileRecord> rows;

  void add(const std::string& path, const std::string& content) {
    write_file(root / utf8_path(path), content);
    rows.push_back(FileRecord{path, content.size(), sha(root / utf8_path(path))});
  }
  // The path as messages show it.
  std::string shown(const std::string& path) const {
    return utf8_text((root / utf8_path(path)).make_preferred());
  }
};

TEST(Verify, AcceptsMatchingRowsWithOrWithoutFlag) {
  Tree tree;
  tree.add("a.txt", "abc");
  tree.add("deep/er/b.bin", std::string(3 << 20, 'b'));
  tree.add("empty", "");
  EXPECT_NO_THROW(verify(tree.root, tree.rows));
  CancelFlag flag;
  EXPECT_NO_THROW(verify(tree.root, tree.rows, &flag));
  EXPECT_NO_THROW(verify(tree.root, inventory(tree.root)));
}

TEST(Verify, EmptyListFails) {
  TempDir dir;
  EXPECT_EQ(validation_message([&] { verify(dir.path(), {}); }), "Empty payload inventory");
}

TEST(Verify, ReportsEachKindOfDamage) {
  Tree tree;
  tree.add("ok.txt", "abc");
  fs::create_directories(tree.root / "data");
  fs::create_directories(tree.root / "folder");
  const std::string digest = sha(tree.root / "ok.txt");
  write_file(tree.root / "twelve.bin", "123456789012");
  write_file(tree.root / "upper.txt", "abc");
  write_file(tree.root / "other.txt", "abd");

  std::string upper_digest = kAbcDigest;
  for (char& c : upper_digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  struct Case {
    FileRecord row;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{"data/gone.bin", 3, digest},
       "Required file is missing: " + tree.shown("data/gone.bin") + kRepairHint},
      {{"nowhere/gone.bin", 3, digest},
       "Required file is missing: " + tree.shown("nowhere/gone.bin") + kRepairHint},
      {{"folder", 3, digest}, "Expected a file: " + tree.shown("folder")},
      {{"twelve.bin", 10, digest},
       "File size mismatch: " + tree.shown("twelve.bin") +
           "\nExpected 10 bytes, found 12. Download setup again or repair the affected "
           "installation."},
      {{"other.txt", 3, digest},
       "File checksum mismatch: " + tree.shown("other.txt") +
           "\nThe file contents have changed. Download setup again or repair the affected "
           "installation."},
      {{"upper.txt", 3, upper_digest},
       "File checksum mismatch: " + tree.shown("upper.txt") +
           "\nThe file contents have changed. Download setup again or repair the affected "
           "installation."},
      {{"../escape.txt", 3, digest}, "Unsafe package path: ../escape.txt"},
  };
  for (const Case& c : cases) {
    // The damaged row comes after a good one, and the good one is checked first.
    std::vector<FileRecord> rows = {tree.rows[0], c.row};
    EXPECT_EQ(validation_message([&] { verify(tree.root, rows); }), c.expected) << c.row.path;
  }
}

TEST(Verify, OtherSystemFailuresGiveTheSystemText) {
  if (platform::case_insensitive_paths()) GTEST_SKIP() << "POSIX error numbers";
  Tree tree;
  tree.add("ok.txt", "abc");
  EXPECT_EQ(validation_message([&] {
              verify(tree.root, {{"ok.txt/below", 3, kAbcDigest}});
            }),
            "Cannot read file: " + tree.shown("ok.txt/below") + "\n" +
                platform::error_text(std::make_error_code(std::errc::not_a_directory)));
}

TEST(Verify, OperatingSystemFailuresCarryTheirCause) {
  if (platform::case_insensitive_paths()) GTEST_SKIP() << "POSIX error numbers";
  Tree tree;
  fs::create_directories(tree.root);
  const std::string long_name(300, 'n');
  try {
    verify(tree.root, {{long_name, 1, std::string(64, '0')}});
    FAIL();
  } catch (const ValidationError& e) {
    EXPECT_EQ(std::string(e.what()), "File path is too long: " + tree.shown(long_name) +
                                         "\nUse the self-extracting installer or extract the "
                                         "original ZIP again into C:\\GRSetup.");
    try {
      std::rethrow_if_nested(e);
      FAIL() << "no cause";
    } catch (const PlatformError& cause) {
      EXPECT_TRUE(platform::is_name_too_long_error(cause.code()));
    }
  }
}

// A package path that makes root/path exactly `units` UTF-16 code units long, written with
// two-byte characters so that its UTF-8 length is far beyond it.
std::string path_of_units(const fs::path& root, std::size_t units) {
  const std::string e_acute = "\xC3\xA9";
  std::size_t left = units - utf16_length(utf8_text(root)) - 1;  // "/" after the root
  std::string path;
  auto run = [&](std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) path += e_acute;
  };
  for (; left > 101; left -= 101) {
    run(100);
    path += "/";
  }
  run(left);
  return path;
}

TEST(Verify, MissingFileHintDependsOnUtf16Length) {
  Tree tree;
  fs::create_directories(tree.root);
  for (std::size_t units : {259u, 260u, 300u}) {
    const std::string path = path_of_units(tree.root, units);
    ASSERT_EQ(utf16_length(tree.shown(path)), units);
    const std::string hint = units >= 260 ? kLongPathHint : kRepairHint;
    EXPECT_EQ(validation_message([&] {
                verify(tree.root, {{path, 1, kAbcDigest}});
              }),
              "Required file is missing: " + tree.shown(path) + hint)
        << units;
  }
}

TEST(Verify, DuplicateAfterTheFirstRowVerified) {
  if (platform::case_insensitive_paths())
    GTEST_SKIP() << "needs a file system where both names can exist";
  Tree tree;
  tree.add("Data/A.bin", "first");
  tree.add("data/a.bin", "second");
  EXPECT_EQ(validation_message([&] { verify(tree.root, tree.rows); }),
            "Duplicate payload path: data/a.bin");

  // A damaged first row is reported as damaged: it is verified before the duplicate test.
  tree.rows[0].bytes = 1;
  EXPECT_EQ(validation_message([&] {
              verify(tree.root, tree.rows);
            }).rfind("File size mismatch: " + tree.shown("Data/A.bin"), 0),
            0u);
}

// The first row that repeats an earlier one is the one reported, whatever the order of the
// list and however many names repeat; plain ASCII and other letters are compared alike.
TEST(Verify, DuplicateReportedIsTheFirstInListOrder) {
  if (platform::case_insensitive_paths())
    GTEST_SKIP() << "needs a file system where both names can exist";
  struct Case {
    std::vector<std::string> paths;
    std::string duplicate;
  };
  const std::vector<Case> cases = {
      {{"z.bin", "b.bin", "c.bin", "C.bin", "B.bin"}, "C.bin"},
      {{"m/x.bin", "A.bin", "M/X.bin", "a.bin"}, "M/X.bin"},
      {{"k.bin", "a.bin", "\xE2\x84\xAA.bin"}, "\xE2\x84\xAA.bin"},  // Kelvin sign, folded to k
      {{"\xC3\xA9/a", "b", "\xC3\x89/A", "B"}, "\xC3\x89/A"},        // é/a, É/A
      {{"ab", "a", "aB\xC3\xA9", "A"}, "A"},
  };
  for (const Case& c : cases) {
    Tree tree;
    for (const std::string& path : c.paths) tree.add(path, path);
    EXPECT_EQ(validation_message([&] { verify(tree.root, tree.rows); }),
              "Duplicate payload path: " + c.duplicate);
  }
}

// What the unlisted-file tests ask of a list: each listed path found once, nothing else.
TEST(ListedPaths, TellsListedFromUnlistedAndWhatIsStillMissing) {
  const std::vector<FileRecord> rows = {
      {"b/c.txt", 1, ""}, {"a.txt", 1, ""}, {"b/c.txt", 1, ""}, {"payload.json", 1, ""}};
  ListedPaths listed(rows, "payload.json");
  EXPECT_FALSE(listed.all_marked());
  EXPECT_FALSE(listed.mark("A.txt"));
  EXPECT_FALSE(listed.mark("b"));
  EXPECT_TRUE(listed.mark("b/c.txt"));
  EXPECT_TRUE(listed.mark("a.txt"));
  EXPECT_FALSE(listed.all_marked());
  EXPECT_TRUE(listed.mark("payload.json"));
  EXPECT_TRUE(listed.all_marked());
  EXPECT_TRUE(listed.mark("a.txt"));  // found again: still listed
  EXPECT_TRUE(listed.all_marked());
}

TEST(Verify, DuplicateTestFoldsBeyondAscii) {
  if (platform::case_insensitive_paths())
    GTEST_SKIP() << "needs a file system where both names can exist";
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"\xC3\x84.bin", "\xC3\xA4.bin"},                  // Ä ä
      {"\xCE\x91\xCE\xA3.txt", "\xCE\xB1\xCF\x82.txt"},  // ΑΣ ας (final sigma)
      {"\xD0\x96/x", "\xD0\xB6/x"},                      // Ж ж
      {"\xC5\xBF.txt", "S.txt"},                         // long s
  };
  for (const auto& [first, second] : pairs) {
    Tree tree;
    tree.add(first, "1");
    tree.add(second, "2");
    EXPECT_EQ(validation_message([&] { verify(tree.root, tree.rows); }),
              "Duplicate payload path: " + second);
  }
}

// Files are opened relative to their folders where that is possible; a link or a special
// file at any level is still reported as the check by path reports it, naming the level.
TEST(Verify, LinksAndSpecialFilesAreNamedAtTheirLevel) {
  if (platform::case_insensitive_paths())
    GTEST_SKIP() << "links need privileges on Windows, and no named pipes live in folders";
  struct Case {
    const char* name;
    const char* row;                            // the listed path below the root
    std::function<void(const fs::path&)> make;  // plants the fault; gets the tree's folder
    const char* root;                           // the root below the tree's folder
    const char* expected;  // "{dir}" stands for the tree's folder; the message's end is the path
  };
  const std::vector<Case> cases = {
      {"FolderLink", "linked/file.txt",
       [](const fs::path& dir) {
         fs::create_directory_symlink(dir / "root/real", dir / "root/linked");
       },
       "root", "Linked folders are not supported: {dir}/root/linked"},
      {"FileLink", "real/alias.txt",
       [](const fs::path& dir) {
         fs::create_symlink(dir / "root/real/file.txt", dir / "root/real/alias.txt");
       },
       "root", "Linked folders are not supported: {dir}/root/real/alias.txt"},
      {"RootIsALink", "real/file.txt",
       [](const fs::path& dir) { fs::create_directory_symlink(dir / "root", dir / "alias"); },
       "alias", "Linked folders are not supported: {dir}/alias"},
      {"LinkAboveTheRoot", "file.txt",
       [](const fs::path& dir) { fs::create_directory_symlink(dir / "root", dir / "alias"); },
       "alias/real", "Linked folders are not supported: {dir}/alias"},
#ifndef _WIN32
      {"NamedPipe", "real/pipe",
       [](const fs::path& dir) { ASSERT_EQ(::mkfifo((dir / "root/real/pipe").c_str(), 0600), 0); },
       "root", "Expected a file: {dir}/root/real/pipe"},
#endif
      {"FileWhereAFolderIs", "real/file.txt/below", [](const fs::path&) {}, "root",
       "Cannot read file: {dir}/root/real/file.txt/below"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir / "root/real/file.txt", "abc");
    write_file(dir / "root/first.txt", "abc");
    c.make(dir.path());
    const fs::path root = dir / c.root;
    std::string expected = c.expected;
    expected.replace(expected.find("{dir}"), 5, dir.path().string());
    // A good row first, in another folder: the faulty row's folders are opened afresh.
    const std::string first = std::string(c.root) == "alias/real" ? "file.txt" : "first.txt";
    const std::vector<FileRecord> rows = {{first, 3, kAbcDigest}, {c.row, 3, kAbcDigest}};
    const std::string message = validation_message([&] { verify(root, rows); });
    EXPECT_EQ(message.substr(0, expected.size()), expected) << c.name << ": " << message;
  }
}

// Rows that leave a folder and come back to it, and go deeper and up again, find each file.
TEST(Verify, RowsInAnyOrderOfFolders) {
  Tree tree;
  for (const char* path : {"a/x.txt", "b/y.txt", "a/z.txt", "a/deeper/w.txt", "a/deeper/more/v.txt",
                           "b/y2.txt", "top.txt", "a/deeper/u.txt"})
    tree.add(path, std::string("content of ") + path);
  EXPECT_NO_THROW(verify(tree.root, tree.rows));
  write_file(tree.root / "a/deeper/u.txt", "changed");
  EXPECT_EQ(validation_message([&] { verify(tree.root, tree.rows); }),
            "File size mismatch: " + tree.shown("a/deeper/u.txt") + "\nExpected " +
                std::to_string(tree.rows.back().bytes) + " bytes, found 7. " + REPAIR_HINT);
}

TEST(Verify, FirstFailureInListOrderWins) {
  // Large early rows take longest to hash; the failures further down the list finish first
  // but must not be reported.
  Tree tree;
  for (int i = 0; i < 40; ++i)
    tree.add("f" + std::to_string(100 + i),
             std::string(i < 3 ? 8 << 20 : 100, static_cast<char>('a' + i % 26)));
  tree.rows[2].sha256 = std::string(64, '0');
  for (std::size_t i = 10; i < 40; i += 3) tree.rows[i].bytes += 1;
  tree.rows[39].path = "../out";
  for (int run = 0; run < 3; ++run)
    EXPECT_EQ(validation_message([&] {
                verify(tree.root, tree.rows);
              }).rfind("File checksum mismatch: " + tree.shown("f102"), 0),
              0u);
}

TEST(Verify, SetFlagCancelsBeforeTheFirstRow) {
  Tree tree;
  tree.add("a.txt", "abc");
  tree.rows[0].bytes = 99;
  CancelFlag flag;
  flag.set();
  EXPECT_THROW(verify(tree.root, tree.rows, &flag), Cancelled);
}

TEST(Verify, FlagSetDuringTheRunStopsBeforeTheNextRow) {
  // Many rows, then a damaged one at the end: a flag set while the first rows are checked
  // ends the call with Cancelled instead of the damage.
  Tree tree;
  for (int i = 0; i < 64; ++i) tree.add("f" + std::to_string(1000 + i), std::string(1 << 20, 'x'));
  tree.rows.back().bytes = 1;
  CancelFlag flag;
  std::thread setter([&] { flag.set(); });
  EXPECT_THROW(verify(tree.root, tree.rows, &flag), Cancelled);
  setter.join();
}

// Large files are read on a second thread while they are hashed: the digest is the one of the
// bytes in their order, whatever the size's relation to the chunks and the read-ahead.
TEST(Verify, ShaOfLargeFilesIsTheDigestOfTheirBytes) {
  TempDir dir;
  const std::size_t mib = 1 << 20;
  for (const std::size_t size : {16 * mib - 1, 16 * mib, 16 * mib + 1, 24 * mib, 41 * mib + 123}) {
    // Every chunk differs, so that chunks hashed twice, skipped or out of order show.
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
      bytes[i] = static_cast<char>((i * 2654435761u) >> 13 ^ i >> 20);
    const fs::path file = dir / ("f" + std::to_string(size));
    write_file(file, bytes);
    platform::Sha256 expected;
    expected.update(bytes.data(), bytes.size());
    EXPECT_EQ(sha(file), expected.hex_digest()) << size << " bytes";
  }
}

// ---- copy_payload ------------------------------------------------------------------------

struct Payload {
  TempDir dir;
  fs::path source = dir / "source";
  fs::path destination = dir / "releases/new";
  std::vector<FileRecord> rows;

  Payload() {
    write_file(source / "engine/run.sh", "#!/bin/sh\n");
    fs::permissions(source / "engine/run.sh", fs::perms(0755));
    write_file(source / "data/private.bin", std::string(3 << 20, 'p'));
    fs::permissions(source / "data/private.bin", fs::perms(0640));
    write_file(source / "empty.txt", "");
    write_file(source / "unlisted.txt", "not copied");
    write_file(source / "payload.json", "{}\n");
    fs::permissions(source / "payload.json", fs::perms(0604));
    rows = {{"engine/run.sh", 10, ""}, {"empty.txt", 0, ""}, {"data/private.bin", 3 << 20, ""}};
  }
};

TEST(CopyPayload, CopiesListedFilesAndTheReceipt) {
  Payload p;
  // Times far from now, so a copy that forgot them shows: in 2001, in the platform's units
  // (100 ns since 1601 on Windows, nanoseconds since 1970 elsewhere). Earlier times would not
  // survive a file system that keeps 32-bit POSIX times underneath.
  const platform::FileTimes times =
      platform::case_insensitive_paths()
          ? platform::FileTimes{126444736000000123, 126444736100000456}
          : platform::FileTimes{1000000000000000123, 1000000010000000456};
  platform::set_file_times(p.source / "payload.json", times);

  CancelFlag flag;
  copy_payload(p.source, p.destination, p.rows, flag);

  // Before any read of the copy changes its access time.
  const platform::FileTimes copied = platform::file_times(p.destination / "payload.json");
  EXPECT_EQ(copied.accessed, times.accessed);
  EXPECT_EQ(copied.modified, times.modified);
  for (const FileRecord& row : p.rows) {
    EXPECT_EQ(read_file(p.destination / row.path), read_file(p.source / row.path)) << row.path;
    EXPECT_EQ(fs::status(p.destination / row.path).permissions(),
              fs::status(p.source / row.path).permissions())
        << row.path;
  }
  EXPECT_FALSE(fs::exists(p.destination / "unlisted.txt"));
  EXPECT_EQ(read_file(p.destination / "payload.json"), "{}\n");
  EXPECT_EQ(fs::status(p.destination / "payload.json").permissions(),
            fs::status(p.source / "payload.json").permissions());
}

TEST(CopyPayload, ExistingDestinationFailsBeforeCopying) {
  Payload p;
  fs::create_directories(p.destination);
  CancelFlag flag;
  EXPECT_THROW(copy_payload(p.source, p.destination, p.rows, flag), PlatformError);
  EXPECT_TRUE(fs::is_empty(p.destination));
}

TEST(CopyPayload, ExistingTargetFails) {
  Payload p;
  p.rows.push_back(p.rows[0]);
  CancelFlag flag;
  EXPECT_THROW(copy_payload(p.source, p.destination, p.rows, flag), PlatformError);
  EXPECT_FALSE(fs::exists(p.destination / "payload.json"));
}

TEST(CopyPayload, SetFlagStopsBeforeTheFirstChunk) {
  Payload p;
  p.rows = {{"empty.txt", 0, ""}, {"data/private.bin", 3 << 20, ""}, {"engine/run.sh", 10, ""}};
  CancelFlag flag;
  flag.set();
  EXPECT_THROW(copy_payload(p.source, p.destination, p.rows, flag), Cancelled);
  // The empty file needs no chunk; the next target was created but got no byte.
  EXPECT_TRUE(fs::exists(p.destination / "empty.txt"));
  EXPECT_EQ(fs::file_size(p.destination / "data/private.bin"), 0u);
  EXPECT_FALSE(fs::exists(p.destination / "engine/run.sh"));
  EXPECT_FALSE(fs::exists(p.destination / "payload.json"));
}

TEST(CopyPayload, RefusesUnsafeRows) {
  Payload p;
  p.rows = {{"../source/payload.json", 3, ""}};
  CancelFlag flag;
  EXPECT_EQ(validation_message([&] { copy_payload(p.source, p.destination, p.rows, flag); }),
            "Unsafe package path: ../source/payload.json");
}

TEST(RemoveTree, RemovesEverythingBelowAndCountsIt) {
  TempDir dir;
  write_file(dir / "tree/a.txt", "a");
  write_file(dir / "tree/sub/b.txt", "b");
  fs::create_directories(dir / "tree/sub/empty");
  std::error_code ec;
  EXPECT_EQ(platform::remove_tree(dir / "tree", ec), 5u);
  EXPECT_FALSE(ec);
  EXPECT_FALSE(fs::exists(dir / "tree"));
  // Nothing there is nothing to remove, not a failure; a lone file is one entry.
  EXPECT_EQ(platform::remove_tree(dir / "tree", ec), 0u);
  EXPECT_FALSE(ec);
  write_file(dir / "file.txt", "f");
  EXPECT_EQ(platform::remove_tree(dir / "file.txt", ec), 1u);
  EXPECT_FALSE(fs::exists(dir / "file.txt"));
}

TEST(RemoveTree, RemovesALinkWithoutEnteringIt) {
  TempDir dir;
  write_file(dir / "outside/keep.txt", "kept");
  write_file(dir / "tree/a.txt", "a");
  if (!test::make_junction(dir / "outside", dir / "tree/junction") ||
      !test::make_directory_link(dir / "outside", dir / "tree/link"))
    GTEST_SKIP() << "this system creates no links";
  std::error_code ec;
  EXPECT_EQ(platform::remove_tree(dir / "tree", ec), 4u);
  EXPECT_FALSE(ec);
  EXPECT_FALSE(fs::exists(dir / "tree"));
  EXPECT_EQ(read_file(dir / "outside/keep.txt"), "kept");
}

// A file that another program keeps open (a scanner, an indexer) with delete sharing: where its
// name stays until it is closed, the removal fails at its folder instead of trying forever, and
// once the file is closed the next removal finishes the job.
TEST(RemoveTree, AFileHeldOpenElsewhereFailsOrGoesButNeverHangs) {
  TempDir dir;
  write_file(dir / "tree/sub/held.txt", "held");
  write_file(dir / "tree/sub/other.txt", "other");
  std::error_code ec;
  {
    platform::File held = platform::File::open_read(dir / "tree/sub/held.txt");
    const std::uintmax_t removed = platform::remove_tree(dir / "tree", ec);
    if (ec) {
      EXPECT_EQ(removed, static_cast<std::uintmax_t>(-1));
      EXPECT_TRUE(fs::exists(dir / "tree/sub"));
    } else {
      EXPECT_EQ(removed, 4u);
    }
  }
  platform::remove_tree(dir / "tree", ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_FALSE(fs::exists(dir / "tree"));
}

}  // namespace
}  // namespace gr
