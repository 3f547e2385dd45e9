#include <gtest/gtest.h>

#include <vector>

#include "base/failures.h"
#include "core/package_paths.h"
#include "core/tree.h"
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

// The outcome of one call: the path it gave, or the message of what it threw.
template <typename Call>
std::string outcome(Call call) {
  try {
    return "path " + call().string();
  } catch (const Failure& e) {
    return std::string("failure ") + e.what();
  }
}

// SafeBelow asks about the root's levels once and the path's own levels per call; every answer
// is the one `safe` gives, links on the path or above the root included.
TEST(SafeBelow, AnswersAsSafeDoes) {
  test::TempDir dir;
  fs::create_directories(dir / "root/inner/deeper");
  fs::create_directories(dir / "outside");
  test::write_file(dir / "root/file.txt", "x");
  const bool links = test::make_directory_link(dir / "outside", dir / "root/inner/link") &&
                     test::make_directory_link(dir / "root", dir / "linked-root");
  const std::vector<std::string> relatives = {"new.txt",
                                              "inner/deeper/new.txt",
                                              "inner/absent/more/new.txt",
                                              "file.txt",
                                              "file.txt/x",
                                              "inner/link/new.txt",
                                              "inner/link",
                                              "../outside/x",
                                              "inner//x",
                                              "con.txt",
                                              "a/b."};
  for (const fs::path& root : {dir / "root", dir / "linked-root", dir / "absent-root"}) {
    if (!links && root == dir / "linked-root") continue;
    const SafeBelow below(root);
    for (const std::string& relative : relatives)
      EXPECT_EQ(outcome([&] { return below(relative); }),
                outcome([&] { return safe(root, relative); }))
          << root << " " << relative;
  }
  if (!links) GTEST_SKIP() << "this system creates no symbolic links";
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

// A folder the player names: links above it are resolved once, so that `safe` accepts it under
// a linked home, while the folder itself stays as named and is still refused when it is a link.
TEST(ResolveAbove, ResolvesLinksAboveAndKeepsTheFolderAsNamed) {
  test::TempDir dir;
  fs::create_directories(dir / "real/home/Games");
  fs::create_directories(dir / "real/elsewhere");
  if (!test::make_directory_link(dir / "real/home", dir / "home") ||
      !test::make_directory_link(dir / "real/elsewhere", dir / "real/home/shortcut"))
    GTEST_SKIP() << "this system creates no symbolic links";
  const fs::path real = fs::canonical(dir / "real/home");
  struct Case {
    fs::path named;
    fs::path expected;
  };
  const std::vector<Case> cases{
      {dir / "home/Games/Gloamreach", real / "Games/Gloamreach"},  // missing tail
      {dir / "home/Games", real / "Games"},
      {dir / "home/missing/deeper/../Gloamreach", real / "missing/Gloamreach"},
      {dir / "home/Games/", real / "Games"},
      {dir / "home", fs::canonical(dir.path()) / "home"},  // the folder itself: as named
      {dir / "home/shortcut", real / "shortcut"},
      {absolute_path("/"), absolute_path("/")},  // a root has nothing above it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named.string());
    EXPECT_EQ(resolve_above(c.named), c.expected);
  }
  // What is resolved is accepted by `safe`; a link that is the folder itself, or lies below
  // it, is refused as before.
  EXPECT_EQ(safe(resolve_above(dir / "home/Games"), "a.txt"), real / "Games/a.txt");
  for (const fs::path& named : {dir / "home", dir / "home/shortcut"}) {
    const fs::path folder = resolve_above(named);
    EXPECT_THROW(safe(folder.parent_path(), folder.filename().string()), ValidationError);
  }
  EXPECT_THROW(safe(resolve_above(dir / "home"), "shortcut/a.txt"), ValidationError);
}

TEST(Safe, RelativeRootIsMadeAbsolute) {
  fs::path result = safe(".", "x");
  EXPECT_TRUE(result.is_absolute());
  EXPECT_EQ(result.filename(), "x");
}

}  // namespace
}  // namespace gr
