#include <gtest/gtest.h>

#include "base/failures.h"
#include "core/package_paths.h"
#include "support/links.h"
#include "support/temp_dir.h"

namespace gr {
namespace {

namespace fs = std::filesystem;

class SafeAccepts : public ::testing::TestWithParam<const char*> {};

TEST_P(SafeAccepts, JoinsUnderRoot) {
  test::TempDir dir;
  EXPECT_EQ(safe(dir.path(), GetParam()), dir.path() / fs::u8path(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Paths, SafeAccepts,
                         ::testing::Values("a/b.txt", ".hidden", "COM10", "lpt0.log", "COM0",
                                           "prn_file", "a/b/c/d.e.f"));

class SafeRefuses : public ::testing::TestWithParam<const char*> {};

TEST_P(SafeRefuses, WithUnsafeMessage) {
  test::TempDir dir;
  try {
    safe(dir.path(), GetParam());
    FAIL() << "accepted " << GetParam();
  } catch (const ValidationError& e) {
    EXPECT_EQ(std::string(e.what()), std::string("Unsafe package path: ") + GetParam());
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, SafeRefuses,
                         ::testing::Values("", "a//b", "a/./b", "../x", "/x", "a\\b", "C:x", "a/b.",
                                           "a /b", "con", "Con.txt", "aux.tar.gz", "nul.txt/x",
                                           "LPT9.log", "a/", "a/.."));

TEST(Safe, RefusesALinkAboveTheRoot) {
  test::TempDir dir;
  fs::create_directories(dir / "real/root");
  if (!test::make_directory_link(dir / "real", dir / "link"))
    GTEST_SKIP() << "this system creates no symbolic links";
  try {
    safe(dir / "link/root", "harmless.txt");
    FAIL();
  } catch (const ValidationError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Linked folders are not supported: " + (dir / "link").string());
  }
}

TEST(Safe, RefusesALinkInsideThePath) {
  test::TempDir dir;
  fs::create_directories(dir / "root/inner");
  if (!test::make_directory_link(dir / "root/inner", dir / "root/alias"))
    GTEST_SKIP() << "this system creates no symbolic links";
  EXPECT_THROW(safe(dir / "root", "alias/file"), ValidationError);
}

// Roots written in odd forms: the result is the root joined with the path, not normalised, and
// a missing level, a file standing where a folder would be, "." and ".." are no escape.
TEST(Safe, AcceptsRootsInEveryWrittenForm) {
  test::TempDir dir;
  fs::create_directories(dir / "real");
  test::write_file(dir / "plain.txt", "x");
  for (const fs::path& root : {dir / "missing/../real", dir / "./real/", dir / "missing/deeper",
                               dir / "plain.txt/below", dir / "real/.."}) {
    SCOPED_TRACE(root.string());
    EXPECT_EQ(safe(root, "a/b.txt"), root / "a/b.txt");
  }
}

#ifndef _WIN32
// A level the system cannot look at is not taken for a plain folder: the failure reaches the
// caller, who turns it into the user's message. (Windows counts a name this long as missing.)
TEST(Safe, ALevelThatCannotBeReadFails) {
  test::TempDir dir;
  const fs::path root = dir / std::string(300, 'n');
  try {
    safe(root, "x");
    FAIL() << "accepted a root whose name is too long";
  } catch (const PlatformError& e) {
    EXPECT_EQ(e.code(), std::errc::filename_too_long) << e.what();
  }
}
#endif

TEST(Safe, RelativeRootIsMadeAbsolute) {
  fs::path result = safe(".", "x");
  EXPECT_TRUE(result.is_absolute());
  EXPECT_EQ(result.filename(), "x");
}

}  // namespace
}  // namespace gr
