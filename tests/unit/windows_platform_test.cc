// The Windows platform layer: file stamps, links and junctions, error groups, open files.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <thread>

#include "base/failures.h"
#include "core/install/sources.h"
#include "core/inventory.h"
#include "core/package_paths.h"
#include "core/verify.h"
#include "platform/files.h"
#include "platform/system_error.h"
#include "support/links.h"
#include "support/messages.h"
#include "support/temp_dir.h"

namespace gr {
namespace {

namespace fs = std::filesystem;
using test::validation_message;

// Checks the file functions, error groups and File class of the platform layer against real files
// and Windows error codes, then the core functions built on them: safe, verify, inventory and
// destination. Each test that needs files works in its own temporary folder. Refusals are checked
// by their message or error code, since callers and users depend on which group a failure falls
// into. Tests that need a link skip themselves where the system cannot create one.
TEST(WindowsFiles, TextConventions) {
  EXPECT_STREQ(platform::line_end(), "\r\n");
  EXPECT_TRUE(platform::case_insensitive_paths());
}

TEST(WindowsFiles, StampReportsSizeTimesAndFileIndex) {
  test::TempDir dir;
  test::write_file(dir / "a.bin", "12345");
  test::write_file(dir / "b.bin", "");
  platform::FileStamp a = platform::stamp(dir / "a.bin");
  platform::FileStamp b = platform::stamp(dir / "b.bin");
  EXPECT_EQ(a.size, 5u);
  EXPECT_EQ(b.size, 0u);
  EXPECT_NE(a.inode, b.inode);
  // Two stamps of an untouched file must be equal, or an unchanged file would look changed.
  EXPECT_EQ(platform::stamp(dir / "a.bin"), a);

  // Times are nanoseconds since 1970: compare with the system clock, within a day.
  const std::int64_t now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
  // A day in nanoseconds. Windows counts file times from 1601, so a missing conversion to 1970
  // would be off by centuries and fail this wide margin.
  constexpr std::int64_t kDay = 86400LL * 1000000000LL;
  EXPECT_LT(std::llabs(a.mtime_ns - now_ns), kDay);
  EXPECT_LT(std::llabs(a.ctime_ns - now_ns), kDay);

  // A rewrite in place keeps the file index and changes the size and write time.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // One byte longer than before, 5 to 6, so the stamps differ by size even if the clock is coarse.
  // The pause lets the write time move on as well.
  test::write_file(dir / "a.bin", "123456");
  platform::FileStamp rewritten = platform::stamp(dir / "a.bin");
  EXPECT_EQ(rewritten.inode, a.inode);
  EXPECT_EQ(rewritten.size, 6u);
  EXPECT_NE(rewritten, a);
}

TEST(WindowsFiles, StampOfAMissingFileIsAMissingPlatformError) {
  test::TempDir dir;
  try {
    // The parent folder is absent too, not only the file.
    platform::stamp(dir / "absent/file");
    FAIL();
  } catch (const PlatformError& e) {
    EXPECT_TRUE(platform::is_missing_error(e.code())) << e.code().value();
    // rfind with position 0 can match only at the start, so this is a prefix test. The system's
    // own text after the path is left unchecked.
    EXPECT_EQ(std::string(e.what()).rfind("Cannot read file: " + (dir / "absent/file").string(), 0),
              0u)
        << e.what();
  }
}

TEST(WindowsFiles, PlainEntriesAreNoLinks) {
  test::TempDir dir;
  test::write_file(dir / "folder/file", "x");
  EXPECT_FALSE(platform::is_link(dir / "folder"));
  EXPECT_FALSE(platform::is_link(dir / "folder/file"));
  // A missing name gives false and no exception.
  EXPECT_FALSE(platform::is_link(dir / "missing"));
  EXPECT_FALSE(platform::is_link(dir.path().root_path()));
}

TEST(WindowsFiles, SymbolicLinkToAFolderIsALink) {
  test::TempDir dir;
  fs::create_directory(dir / "target");
  if (!test::make_directory_link(dir / "target", dir / "link"))
    GTEST_SKIP() << "this system creates no symbolic links";
  EXPECT_TRUE(platform::is_link(dir / "link"));
  // The folder that a link points to stays a plain folder; only the link's own name counts.
  EXPECT_FALSE(platform::is_link(dir / "target"));
}

TEST(WindowsFiles, JunctionIsALink) {
  test::TempDir dir;
  fs::create_directory(dir / "target");
  if (!test::make_junction(dir / "target", dir / "junction"))
    GTEST_SKIP() << "this system creates no junctions";
  // A junction is a different kind of reparse point from a symbolic link, so it needs its own
  // check.
  EXPECT_TRUE(platform::is_link(dir / "junction"));
}

TEST(WindowsFiles, SafeRefusesARootBelowAJunction) {
  test::TempDir dir;
  fs::create_directories(dir / "real/root");
  if (!test::make_junction(dir / "real", dir / "junction"))
    GTEST_SKIP() << "this system creates no junctions";
  try {
    // The root itself is a real folder and the link is its parent, so safe has to look at the
    // folders above the root. The message names the junction, not the root that was passed in.
    safe(dir / "junction/root", "harmless.txt");
    FAIL();
  } catch (const ValidationError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Linked folders are not supported: " + (dir / "junction").string());
  }
}

// Which system errors mean "the file or a folder on its path does not exist".
TEST(WindowsErrors, MissingGroup) {
  for (int missing : {2, 3, 15, 18, 53, 67, 161, 206})
    EXPECT_TRUE(platform::is_missing_error({missing, std::system_category()})) << missing;
  // Access denied, sharing and lock violations, a drive not ready; and errors that the C++
  // library itself maps to ENOENT: a vanished network name, a bad name, a missing module.
  for (int other : {5, 21, 32, 33, 55, 64, 123, 126})
    EXPECT_FALSE(platform::is_missing_error({other, std::system_category()})) << other;
  // The portable error codes must be recognised as well as the raw Windows numbers.
  EXPECT_TRUE(
      platform::is_missing_error(std::make_error_code(std::errc::no_such_file_or_directory)));
  // Windows reports over-long names as error 206, which counts as missing.
  EXPECT_FALSE(platform::is_name_too_long_error({206, std::system_category()}));
  EXPECT_TRUE(platform::is_name_too_long_error(std::make_error_code(std::errc::filename_too_long)));
}

TEST(WindowsErrors, TextIsOneLineWithoutTrailingBreak) {
  // Windows ends its system messages with a line break, which would split the launcher's own
  // messages.
  std::string text = platform::error_text({ERROR_ACCESS_DENIED, std::system_category()});
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(text.find('\n'), std::string::npos) << text;
  EXPECT_EQ(text.find('\r'), std::string::npos) << text;
}

TEST(WindowsFile, ReadsWhatWasWrittenAndRefusesAnExistingName) {
  test::TempDir dir;
  {
    platform::File out = platform::File::create_exclusive(dir / "f");
    out.write("hello");
    out.sync();
    out.close();
    EXPECT_FALSE(out.is_open());
  }
  try {
    platform::File::create_exclusive(dir / "f");
    FAIL();
  } catch (const PlatformError& e) {
    // The code tells an existing name apart from other failures to create the file.
    EXPECT_EQ(e.code().value(), ERROR_FILE_EXISTS);
  }
  platform::File in = platform::File::open_read(dir / "f");
  char buffer[16];
  // The buffer is larger than the file, so the first read returns the 5 bytes there are and the
  // next returns 0 for the end.
  EXPECT_EQ(in.read(buffer, sizeof buffer), 5u);
  EXPECT_EQ(std::string(buffer, 5), "hello");
  EXPECT_EQ(in.read(buffer, sizeof buffer), 0u);

  // The temporary File ends with this statement, before the content is read back. The reader above
  // is still open, so its sharing mode must allow another handle to write. The result is "x" and
  // not "xello", which shows that the old content was cut off.
  platform::File::create_truncate(dir / "f").write("x");
  EXPECT_EQ(test::read_file(dir / "f"), "x");
}

TEST(WindowsFile, OpenFileAllowsDeletion) {
  // Our own readers must not keep another program from removing or replacing a file.
  test::TempDir dir;
  test::write_file(dir / "doc", "old");
  platform::File reader = platform::File::open_read(dir / "doc");
  // Windows refuses this deletion unless the open handle shares delete access, so the direct call
  // tests how open_read opens its files.
  EXPECT_TRUE(::DeleteFileW((dir / "doc").c_str())) << ::GetLastError();
  char buffer[8];
  // The data stays readable through the open handle after the deletion.
  EXPECT_EQ(std::string(buffer, reader.read(buffer, sizeof buffer)), "old");
}

TEST(WindowsFile, FileHeldExclusivelyCannotBeOpened) {
  test::TempDir dir;
  test::write_file(dir / "held", "x");
  // Share mode 0 refuses every later open that wants to read, write or delete until this handle is
  // closed.
  HANDLE held = ::CreateFileW((dir / "held").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  try {
    platform::File::open_read(dir / "held");
    // FAIL would return from the test here and leave the handle open; ADD_FAILURE lets the code go
    // on to CloseHandle.
    ADD_FAILURE();
  } catch (const PlatformError& e) {
    EXPECT_EQ(e.code().value(), ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(platform::is_missing_error(e.code()));
  }
  ::CloseHandle(held);
}

// ---- verify, inventory and destination with Windows file names and errors ----------------

const std::string kAbcDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

TEST(WindowsVerify, SystemErrorsFallIntoTheirGroups) {
  test::TempDir dir;
  const fs::path root = dir / "root";
  test::write_file(root / "held.bin", "abc");
  test::write_file(root / "ok.bin", "abc");
  // Messages show paths with backslashes, so "nowhere/gone.bin" is expected as "nowhere\gone.bin"
  // below the root.
  const auto shown = [&](const char* path) { return (root / path).make_preferred().string(); };
  // This advice follows the message for a missing file only. The unreadable file below gets the
  // system's error text instead.
  const std::string repair = "\nDownload setup again or repair the affected installation.";

  // Missing file (error 2) and missing folder (error 3).
  EXPECT_EQ(validation_message([&] {
              verify(root, {{"gone.bin", 3, kAbcDigest}});
            }),
            "Required file is missing: " + shown("gone.bin") + repair);
  EXPECT_EQ(validation_message([&] {
              verify(root, {{"nowhere/gone.bin", 3, kAbcDigest}});
            }),
            "Required file is missing: " + shown("nowhere/gone.bin") + repair);

  // A file that another program holds open without sharing (error 32) is no missing file.
  HANDLE held = ::CreateFileW((root / "held.bin").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_EQ(validation_message([&] {
              // The first row verifies, so the failure must come from the second one.
              verify(root, {{"ok.bin", 3, kAbcDigest}, {"held.bin", 3, kAbcDigest}});
            }),
            "Cannot read file: " + shown("held.bin") + "\n" +
                platform::error_text({ERROR_SHARING_VIOLATION, std::system_category()}));
  ::CloseHandle(held);
  // The same row passes once the other handle is closed, so the failure came from the sharing
  // alone.
  EXPECT_NO_THROW(verify(root, {{"held.bin", 3, kAbcDigest}}));
}

TEST(WindowsVerify, NamesDifferingOnlyInCaseAreOneFile) {
  test::TempDir dir;
  test::write_file(dir / "Data/A.bin", "abc");
  // Both rows name the same file here, and the first one verifies.
  EXPECT_EQ(validation_message([&] {
              // The message quotes the second row's spelling, the one that repeats an earlier
              // path.
              verify(dir.path(), {{"Data/A.bin", 3, kAbcDigest}, {"data/a.bin", 3, kAbcDigest}});
            }),
            "Duplicate payload path: data/a.bin");
  // A single row in another letter case still finds the stored file.
  EXPECT_NO_THROW(verify(dir.path(), {{"DATA/a.BIN", 3, kAbcDigest}}));
}

TEST(WindowsInventory, OrderIgnoresLetterCaseAndKeepsTheNamesAsStored) {
  test::TempDir dir;
  for (const char* name : {"b.txt", "C/y", "A.txt", "a-c/x"}) test::write_file(dir / name, "abc");
  std::vector<std::string> paths;
  // Paths come back with forward slashes and in their stored case; only the comparison ignores
  // case. "a-c" leads because "-" (0x2D) sorts before the "." (0x2E) of "a.txt".
  for (const FileRecord& record : inventory(dir.path())) paths.push_back(record.path);
  // Case-blind: "a-c" < "a.txt" < "b.txt" < "c"; by code point "A.txt" and "C" would lead.
  EXPECT_EQ(paths, (std::vector<std::string>{"a-c/x", "A.txt", "b.txt", "C/y"}));
}

TEST(WindowsDestination, DriveAndShareRootsAreRefused) {
  std::vector<std::string> roots = {"C:\\", "C:/", "Z:\\"};
  // Share roots, where the C++ library knows UNC root names (mingw-w64's does not).
  if (fs::path("\\\\server\\share").root_name() == "\\\\server")
    roots.insert(roots.end(), {"\\\\server\\share", "\\\\server\\share\\"});
  for (const std::string& root : roots)
    EXPECT_EQ(validation_message([&] {
                // The list of other folders is empty, so the refusal can only be about the root
                // itself.
                destination(root, {});
              }).rfind("Choose a dedicated Gloamreach folder\nFolder: ", 0),
              0u)
        << root;
}

TEST(WindowsDestination, OverlapIgnoresLetterCase) {
  test::TempDir dir;
  const fs::path build = dir / "Build";
  fs::create_directories(build);
  fs::path upper = build / "GLOAMREACH";
  // Only the last two parts are in lower case. The destination lies inside build, which was
  // created as "Build", and need not exist itself.
  std::wstring lowered = (dir / "build/gloamreach").wstring();
  const std::string separate = "Installation and source/tool/cache folders must be separate\n";
  EXPECT_EQ(validation_message([&] { destination(fs::path(lowered), {build}); }).rfind(separate, 0),
            0u);
  // The reverse case: here the other folder is the one spelled differently from the disk.
  EXPECT_EQ(validation_message([&] { destination(upper, {dir / "BUILD"}); }).rfind(separate, 0),
            0u);
}

}  // namespace
}  // namespace gr
