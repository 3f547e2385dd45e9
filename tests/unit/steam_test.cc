/*
 * Checks how the Steam folder, its library list and the game folder are found. steam_libraries
 * turns a Steam folder and its listing into an ordered list of candidates, find_dsr picks the
 * first candidate that holds the marker file, and steam_dsr runs the whole search from environment
 * variables. The tests build small folder trees and listings in a temporary folder and compare the
 * paths returned. The environment-driven tests are skipped where a registry exists.
 */
#include "core/launch/steam.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace gr {
namespace {

namespace fs = std::filesystem;

// Path below a library's root. This file has to exist for the library to count as holding the
// game; the game folder alone is not enough.
constexpr const char* MARKER =
    "steamapps/common/DARK SOULS REMASTERED/map/MapStudio/m10_02_00_00.msb";

std::vector<std::string> texts(const std::vector<fs::path>& paths) {
  std::vector<std::string> result;
  for (const fs::path& path : paths) result.push_back(path.string());
  return result;
}

// Puts the listing at the place below the Steam folder where steam_libraries looks for it.
void write_listing(const fs::path& steam, const std::string& content) {
  test::write_file(steam / "steamapps" / "libraryfolders.vdf", content);
}

using test::ScopedEnv;

TEST(SteamLibraries, ListedPathsFollowTheSteamFolderInFileOrder) {
  test::TempDir dir;
  const fs::path steam = dir / "Steam";
  // Two layers of escaping apply. Four backslashes in this source are two in the file and one in
  // the result, so eight before "Deep" come out as two. A line break between key and value counts
  // as blank space, as the last entry shows.
  write_listing(steam,
                "\"libraryfolders\"\n{\n"
                "\t\"0\"\n\t{\n\t\t\"path\"\t\t\"D:\\\\SteamLibrary\"\n\t}\n"
                "\t\"1\"\n\t{\n\t\t\"path\"  \"/mnt/games\"\n\t\t\"label\"\t\"\"\n\t}\n"
                // Not entries: no blank after the key, an empty value, a value across lines.
                "\"path\"\"/a\"\n\"path\" \"\"\n\"path\" \"/b\n\"\n"
                "\"path\"\r\n\"E:\\\\\\\\Deep\"\n}\n");
  // The order matters because find_dsr takes the first match: the Steam folder, then the listed
  // paths, then the Program Files fallback.
  EXPECT_EQ(texts(steam_libraries(steam, "/pf")),
            (std::vector<std::string>{steam.string(), "D:\\SteamLibrary", "/mnt/games",
                                      "E:\\\\Deep", (fs::path("/pf") / "Steam").string()}));
}

TEST(SteamLibraries, WithoutSteamOnlyTheProgramFilesFallback) {
  EXPECT_EQ(texts(steam_libraries(std::nullopt, "C:/Program Files (x86)")),
            (std::vector<std::string>{(fs::path("C:/Program Files (x86)") / "Steam").string()}));
}

TEST(SteamLibraries, MissingOrUnreadableListingKeepsSteamAndFallback) {
  test::TempDir dir;
  const std::vector<std::string> expected{(dir / "Steam").string(),
                                          (fs::path("/pf") / "Steam").string()};
  // No library file at all.
  EXPECT_EQ(texts(steam_libraries(dir / "Steam", "/pf")), expected);
  // A folder where the library file should be cannot be read.
  fs::create_directories(dir / "Steam/steamapps/libraryfolders.vdf");
  EXPECT_EQ(texts(steam_libraries(dir / "Steam", "/pf")), expected);
}

TEST(SteamLibraries, UndecodableListingKeepsSteamAndFallback) {
  if (platform::has_registry()) GTEST_SKIP() << "the ANSI code page decodes every byte here";
  test::TempDir dir;
  // The bytes 0xFF 0xFE are not valid UTF-8. One bad line discards the whole listing, so even the
  // well-formed /mnt/games entry before it is absent from the result.
  write_listing(dir / "Steam", "\"path\"\t\"/mnt/games\"\n\xff\xfe broken\n");
  EXPECT_EQ(
      texts(steam_libraries(dir / "Steam", "/pf")),
      (std::vector<std::string>{(dir / "Steam").string(), (fs::path("/pf") / "Steam").string()}));
}

TEST(FindDsr, FirstLibraryHoldingTheGameWins) {
  test::TempDir dir;
  // Two libraries hold the game, so the result depends on the order of the list alone.
  test::write_file(dir / "second" / MARKER, "");
  test::write_file(dir / "third" / MARKER, "");
  // A game folder without the map file does not count.
  fs::create_directories(dir / "first/steamapps/common/DARK SOULS REMASTERED/map");
  EXPECT_EQ(find_dsr({dir / "first", dir / "missing", dir / "second", dir / "third"}),
            (dir / "second/steamapps/common/DARK SOULS REMASTERED").make_preferred().string());
}

TEST(FindDsr, NoGameGivesEmptyText) {
  test::TempDir dir;
  fs::create_directories(dir / "Steam/steamapps/common");
  EXPECT_EQ(find_dsr({dir / "Steam", dir / "nowhere"}), "");
  EXPECT_EQ(find_dsr({}), "");
}

class SteamDsrOnPosix : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test's body from running, so the tests below need no check of
    // their own.
    if (platform::has_registry()) GTEST_SKIP() << "the Steam folder comes from the registry";
  }
  test::TempDir dir;
};

TEST_F(SteamDsrOnPosix, FindsTheGameThroughTheLinuxClientsLibraries) {
  ScopedEnv home("HOME", dir.path().string());
  ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
  ScopedEnv program_files("PROGRAMFILES(X86)", (dir / "pf").string());
  fs::create_directories(dir / ".steam/steam");
  write_listing(dir / ".steam/steam", "\"path\" \"" + (dir / "library").string() + "\"\n");
  test::write_file(dir / "library" / MARKER, "");
  // The fallback holds the game as well, so the result shows that a listed library is preferred to
  // it.
  test::write_file(dir / "pf/Steam" / MARKER, "");
  EXPECT_EQ(steam_folder(), dir / ".steam/steam");
  EXPECT_EQ(steam_dsr(), (dir / "library/steamapps/common/DARK SOULS REMASTERED").string());
}

TEST_F(SteamDsrOnPosix, DataFolderClientWhenHomeClientIsMissing) {
  ScopedEnv home("HOME", dir.path().string());
  ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
  // Neither client folder has been created here. The data folder is given as the answer without
  // having to exist.
  EXPECT_EQ(steam_folder(), dir / "data/Steam");
  // With XDG_DATA_HOME unset, the answer moves to .local/share below HOME.
  ScopedEnv no_data("XDG_DATA_HOME", std::nullopt);
  EXPECT_EQ(steam_folder(), dir / ".local/share/Steam");
}

TEST_F(SteamDsrOnPosix, FallsBackToProgramFilesAndOtherwiseEmpty) {
  ScopedEnv home("HOME", dir.path().string());
  ScopedEnv data("XDG_DATA_HOME", std::nullopt);
  ScopedEnv program_files("PROGRAMFILES(X86)", (dir / "pf").string());
  // No library holds the marker yet, so the result is empty text rather than a failure. Adding the
  // marker to the fallback is the only change before the next check.
  EXPECT_EQ(steam_dsr(), "");
  test::write_file(dir / "pf/Steam" / MARKER, "");
  EXPECT_EQ(steam_dsr(),
            (dir / "pf/Steam/steamapps/common/DARK SOULS REMASTERED").make_preferred().string());
}

}  // namespace
}  // namespace gr
