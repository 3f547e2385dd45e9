#include "core/install/sources.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "base/failures.h"
#include "base/text.h"
#include "base/utf8.h"
#include "core/json.h"
#include "support/game_inputs.h"
#include "support/links.h"
#include "support/messages.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using gr::test::failure_message;
using gr::test::TempDir;
using gr::test::write_file;

// The message of the failure `action` raises, or "" when it succeeds.
template <typename Failure, typename Action>
std::string failure_of(Action action) {
  try {
    action();
  } catch (const Failure& e) {
    return e.what();
  }
  return "";
}

// Folder names beginning with `word`: letters beyond ASCII, braces, and where the system's
// names are bytes, bytes that are no UTF-8.
std::vector<std::string> odd_names(const std::string& word) {
  std::vector<std::string> names{word + " \xC3\xBCn\xC3\xAF", word + " {USA}",
                                 word + " \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xAE"};
#ifndef _WIN32
  names.push_back(word + " \xFF\xFE foreign");
#endif
  return names;
}

// --- the game inputs ------------------------------------------------------------------------

class SourcesTest : public ::testing::Test {
 protected:
  SourcesTest() { gr::test::write_game_folder(game_); }

  TempDir dir_;
  fs::path disc_ = dir_ / "GZ2E01.iso";
  fs::path game_ = dir_ / "DARK SOULS REMASTERED";
};

TEST_F(SourcesTest, DiscImageHeaderAndSize) {
  const std::string header = gr::test::disc_header('E');
  auto with = [&](std::size_t at, const std::string& bytes) {
    std::string changed = header;
    changed.replace(at, bytes.size(), bytes);
    return changed;
  };
  const std::string kWrongImage = "Select a GameCube Twilight Princess ISO or GCM image";
  const std::string kIncomplete = "The Twilight Princess image is incomplete";
  struct Case {
    const char* name;
    std::string start;
    std::uint64_t size;
    std::string message;  // "" when the image passes
  };
  const Case cases[] = {
      {"valid", header, 100'000'000, ""},
      {"region P", gr::test::disc_header('P'), 100'000'000, ""},
      {"bytes 6 to 27 are not compared", with(6, std::string(22, '\xff')), 100'000'000, ""},
      {"bigger than the minimum", header, 1'459'978'240, ""},
      {"one byte short", header, 99'999'999, kIncomplete},
      {"31 bytes", header.substr(0, 31), 31, kWrongImage},
      {"empty", "", 0, kWrongImage},
      {"third byte 3", with(2, "3"), 100'000'000, kWrongImage},
      {"first byte", with(0, "R"), 100'000'000, kWrongImage},
      {"maker code", with(4, "02"), 100'000'000, kWrongImage},
      {"other magic word", with(28, "\x5D\x1C\x9E\xA3"), 100'000'000, kWrongImage},
      {"short and wrong header", with(0, "XXX"), 1000, kWrongImage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gr::test::write_sparse_file(disc_, c.start, c.size);
    EXPECT_EQ(failure_of<gr::ValidationError>([&] { gr::validate_sources(disc_, game_); }),
              c.message);
  }
}

TEST_F(SourcesTest, AMissingDiscImageIsAPlatformError) {
  EXPECT_THROW(gr::validate_sources(dir_ / "missing.iso", game_), gr::PlatformError);
}

#ifndef _WIN32
// Anything but a regular file is no image, and it is refused without being opened: a named
// pipe would hold the open until some writer came.
TEST_F(SourcesTest, DiscThatIsNoFileIsRefusedAsAnImage) {
  const fs::path folder = dir_ / "TP folder.iso";
  fs::create_directory(folder);
  const fs::path pipe = dir_ / "TP pipe.iso";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  for (const fs::path& disc : {folder, pipe, fs::path("/dev/null")}) {
    SCOPED_TRACE(disc);
    EXPECT_EQ(failure_of<gr::ValidationError>([&] { gr::validate_sources(disc, game_); }),
              "Select a GameCube Twilight Princess ISO or GCM image");
  }
}
#endif

// Paths are bytes on POSIX: letters beyond ASCII and braces work whatever the locale. The
// game inputs' paths are recorded as text in documents, so bytes that are no UTF-8 there are
// refused at once, with the path shown as valid UTF-8.
TEST_F(SourcesTest, AnyNameTheDocumentsCanHoldWorks) {
  for (const std::string& name : odd_names("Spiele")) {
    SCOPED_TRACE(name);
    const fs::path folder = dir_.path() / gr::utf8_path(name);
    gr::test::write_disc_image(folder / "GZ2E01.iso", 'E');
    gr::test::write_game_folder(folder / "DARK SOULS REMASTERED");
    if (gr::valid_utf8(name)) {
      const auto [disc, game] =
          gr::validate_sources(folder / "GZ2E01.iso", folder / "DARK SOULS REMASTERED");
      EXPECT_EQ(disc, folder / "GZ2E01.iso");
      EXPECT_EQ(game, folder / "DARK SOULS REMASTERED");
      continue;
    }
    const std::string hint =
        "\nThe installation records this path as text. Rename the file or folder whose name is "
        "not.";
    EXPECT_EQ(failure_of<gr::ValidationError>(
                  [&] { gr::validate_sources(folder / "GZ2E01.iso", game_); }),
              "Select a disc image whose path is valid UTF-8 text: " +
                  gr::clean_utf8((folder / "GZ2E01.iso").string()) + hint);
    gr::test::write_disc_image(disc_, 'E');
    EXPECT_EQ(failure_of<gr::ValidationError>(
                  [&] { gr::validate_sources(disc_, folder / "DARK SOULS REMASTERED"); }),
              "Select a game folder whose path is valid UTF-8 text: " +
                  gr::clean_utf8((folder / "DARK SOULS REMASTERED").string()) + hint);
  }
}

TEST_F(SourcesTest, GameFolderNamesTheFirstMissingFile) {
  gr::test::write_disc_image(disc_);
  const std::string kPrefix = "Select the Dark Souls Remastered game folder. Missing: ";
  struct Case {
    std::vector<std::string> removed;
    std::string named;
  };
  const Case cases[] = {
      {{"chr/c0000.chrbnd.dcx"}, "chr/c0000.chrbnd.dcx"},
      {{"map/MapStudio/m10_02_00_00.msb", "chr/c0000.chrbnd.dcx"},
       "map/MapStudio/m10_02_00_00.msb"},
      {{"param/GameParam/GameParam.parambnd.dcx"}, "param/GameParam/GameParam.parambnd.dcx"},
      {{"map"}, "map/MapStudio/m10_02_00_00.msb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    TempDir scratch;
    fs::path game = scratch / "game";
    gr::test::write_game_folder(game);
    for (const std::string& file : c.removed) fs::remove_all(game / file);
    EXPECT_EQ(failure_of<gr::ValidationError>([&] { gr::validate_sources(disc_, game); }),
              kPrefix + c.named);
  }
  // A folder in the place of a required file is no file.
  fs::remove(game_ / "chr/c0000.chrbnd.dcx");
  fs::create_directory(game_ / "chr/c0000.chrbnd.dcx");
  EXPECT_EQ(failure_of<gr::ValidationError>([&] { gr::validate_sources(disc_, game_); }),
            kPrefix + "chr/c0000.chrbnd.dcx");
}

TEST_F(SourcesTest, ReturnsBothPathsResolved) {
  gr::test::write_disc_image(disc_, 'J');
  if (!gr::test::make_directory_link(dir_.path(), dir_ / "inputs"))
    GTEST_SKIP() << "this system creates no symbolic links";
  auto [disc, game] = gr::validate_sources(dir_ / "inputs" / "sub" / ".." / "GZ2E01.iso",
                                           dir_ / "inputs" / "DARK SOULS REMASTERED" / ".");
  EXPECT_EQ(disc, disc_);
  EXPECT_EQ(game, game_);
}

// --- installation and build folders ---------------------------------------------------------

class DestinationTest : public ::testing::Test {
 protected:
  DestinationTest() {
    fs::create_directories(kit_);
    fs::create_directories(game_);
    write_file(disc_, "disc");
  }

  // The protected list that the conversion run passes for the installation folder.
  std::vector<fs::path> protected_for_installation(const fs::path& build) const {
    return {kit_, disc_, game_, build};
  }

  TempDir dir_;
  fs::path kit_ = dir_ / "kit";
  fs::path disc_ = dir_ / "inputs" / "GZ2E01.iso";
  fs::path game_ = dir_ / "inputs" / "game";
};

TEST_F(DestinationTest, DriveRootIsRefused) {
  EXPECT_EQ(failure_of<gr::ValidationError>([&] { gr::destination("/", {}); }),
            // "/" is the current drive's root on Windows.
            "Choose a dedicated Gloamreach folder\nFolder: " + gr::shown_path(fs::absolute("/")));
}

TEST_F(DestinationTest, OverlapsInEveryDirectionAreRefused) {
  const fs::path install = dir_ / "Gloamreach";
  const fs::path build = dir_ / "build";
  fs::create_directory(install);
  const bool linked = gr::test::make_directory_link(install, dir_ / "link-to-install");
  struct Case {
    const char* name;
    fs::path folder;
    std::vector<fs::path> protected_paths;
    // The second and third lines: how the folder meets the other one, which is named as it
    // really is. For an installation in the home folder, that may be the hidden kit cache.
    std::string relation;
  };
  std::vector<Case> cases = {
      {"installation inside the build folder", build / "Gloamreach",
       protected_for_installation(build), "It lies inside: " + build.string()},
      {"build folder inside the installation",
       install / "build",
       {kit_, disc_, game_, install},
       "It lies inside: " + install.string()},
      {"the same folder for both", install, protected_for_installation(install),
       "It is the same folder as: " + install.string()},
      {"disc image inside the installation",
       install,
       {kit_, install / "GZ2E01.iso", game_, build},
       "It contains: " + (install / "GZ2E01.iso").string()},
      {"installation inside the game folder", game_ / "Gloamreach",
       protected_for_installation(build), "It lies inside: " + game_.string()},
      {"kit inside the installation", dir_.path(), protected_for_installation(build),
       "It contains: " + kit_.string()},
  };
  if (linked)  // where this system can create links
    cases.push_back({"protected path reached through a link",
                     install,
                     {kit_, disc_, game_, dir_ / "link-to-install" / "build"},
                     "It contains: " + (install / "build").string()});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(
        failure_of<gr::ValidationError>([&] { gr::destination(c.folder, c.protected_paths); }),
        "Installation and source/tool/cache folders must be separate\nFolder: " +
            c.folder.string() + "\n" + c.relation);
  }
  // Names that only begin alike are separate folders.
  EXPECT_EQ(gr::destination(dir_ / "build2", protected_for_installation(build)), dir_ / "build2");
}

TEST_F(DestinationTest, NewEmptyAndMarkedFoldersAreAccepted) {
  const fs::path build = dir_ / "build";
  const fs::path install = dir_ / "Gloamreach";
  // Not there yet: accepted as given, nothing created.
  EXPECT_EQ(gr::destination(install, protected_for_installation(build)), install);
  EXPECT_FALSE(fs::exists(install));
  EXPECT_EQ(gr::destination(install.string() + "/", protected_for_installation(build)), install);

  fs::create_directory(install);
  EXPECT_EQ(gr::destination(install, protected_for_installation(build)), install);

  gr::write_marker(install, "preparing");
  write_file(install / "releases" / "r1" / "engine.bin", "engine");
  EXPECT_EQ(gr::destination(install, protected_for_installation(build)), install);
  gr::write_marker(install, "ready");
  EXPECT_EQ(gr::destination(install, protected_for_installation(build)), install);
  EXPECT_EQ(gr::Json::parse(gr::test::read_file(install / "installation.json")).dump(),
            R"({"schema":1,"kind":"gloamreach-windows","state":"ready"})");
}

TEST_F(DestinationTest, TheFolderLocksAndAKilledMarkerWriteLeaveAFolderEmpty) {
  const fs::path folder = dir_ / "Gloamreach";
  struct Case {
    const char* name;
    std::vector<std::string> files;
    bool accepted;
  };
  const Case cases[] = {
      {"the build folder's lock", {"setup.lock"}, true},
      {"the installation's lock", {"session.lock"}, true},
      {"both locks", {"setup.lock", "session.lock"}, true},
      {"a lock and another file", {"session.lock", "notes.txt"}, false},
      {"a folder named like a lock", {"setup.lock/"}, false},
      {"another lock's name", {"dependency.lock"}, false},
      // What a run killed while it wrote its first marker leaves: it must be able to resume.
      {"a killed marker write's temporary", {"installation.json.k1ll3d00.tmp"}, true},
      {"a lock and that temporary", {"setup.lock", "installation.json.k1ll3d00.tmp"}, true},
      {"another document's temporary", {"current.json.k1ll3d00.tmp"}, false},
      {"a temporary's name with a short random part", {"installation.json.k1ll.tmp"}, false},
      {"a folder named like that temporary", {"installation.json.k1ll3d00.tmp/"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const std::string& file : c.files) {
      if (file.back() == '/')
        fs::create_directories(folder / file);
      else
        write_file(folder / file, "0");
    }
    const std::string outcome = failure_of<gr::ValidationError>(
        [&] { gr::destination(folder, protected_for_installation(dir_ / "build")); });
    EXPECT_EQ(outcome, c.accepted ? ""
                                  : "Choose an empty folder or an existing Gloamreach "
                                    "installation\nFolder: " +
                                        folder.string());
  }
}

TEST_F(DestinationTest, FoldersThatHoldSomethingElseAreRefused) {
  const fs::path folder = dir_ / "Gloamreach";
  struct Case {
    const char* name;
    std::string file;
    std::string content;
    std::string message;
  };
  // The sentences name no folder; the folder follows on the next line.
  const std::string kNotEmpty =
      "Choose an empty folder or an existing Gloamreach installation\nFolder: " + folder.string();
  const std::string kOther =
      "This folder is not a Gloamreach installation\nFolder: " + folder.string();
  const Case cases[] = {
      {"a hidden file", ".hidden", "", kNotEmpty},
      {"an empty sub-folder", "sub/", "", kNotEmpty},
      {"a marker of another kind", "installation.json",
       R"({"schema": 1, "kind": "gloamreach-linux", "state": "ready"})", kOther},
      {"a marker without kind", "installation.json", R"({"schema": 1})", kOther},
      {"a marker whose kind is no text", "installation.json", R"({"kind": 1})", kOther},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder);
    if (c.file.back() == '/')
      fs::create_directories(folder / c.file);
    else
      write_file(folder / c.file, c.content);
    EXPECT_EQ(failure_of<gr::ValidationError>(
                  [&] { gr::destination(folder, protected_for_installation(dir_ / "build")); }),
              c.message);
  }

  // A marker that is no JSON fails as reading it fails; one that is no object is no fallback
  // case at all.
  write_file(folder / "installation.json", "{not json");
  EXPECT_THROW(gr::destination(folder, {}), gr::ValidationError);
  write_file(folder / "installation.json", R"(["gloamreach-windows"])");
  EXPECT_THROW(gr::destination(folder, {}), gr::GenericFailure);
}

TEST_F(DestinationTest, TheFolderNameIsCheckedLikeAPackagePath) {
  fs::create_directories(dir_ / "real" / "Gloamreach");
  struct Case {
    fs::path folder;
    std::string message;
  };
  std::vector<Case> cases = {
      {dir_ / "Gloamreach.", "Unsafe package path: Gloamreach."},
      {dir_ / "Gloamreach ", "Unsafe package path: Gloamreach "},
      {dir_ / "con", "Unsafe package path: con"},
  };
  // Where this system can create links: a folder that is itself a link is refused, also when it
  // is named through a linked folder above it.
  const bool linked =
      gr::test::make_directory_link(dir_ / "real", dir_ / "linked") &&
      gr::test::make_directory_link(dir_ / "real" / "Gloamreach", dir_ / "shortcut");
  if (linked) {
    cases.push_back(
        {dir_ / "shortcut", "Linked folders are not supported: " + (dir_ / "shortcut").string()});
    gr::test::make_directory_link(dir_ / "real" / "Gloamreach", dir_ / "real" / "inner-link");
    cases.push_back({dir_ / "linked" / "inner-link", "Linked folders are not supported: " +
                                                         (dir_ / "real" / "inner-link").string()});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    EXPECT_EQ(failure_of<gr::ValidationError>([&] { gr::destination(c.folder, {}); }), c.message);
  }
  if (!linked) return;
  // Links above the folder are the player's system (a linked home folder, "/home" as a link):
  // resolved once, and the folder is used by its real path.
  EXPECT_EQ(gr::destination(dir_ / "linked" / "Gloamreach", {}), dir_ / "real" / "Gloamreach");
  EXPECT_EQ(gr::destination(dir_ / "linked" / "new", {}), dir_ / "real" / "new");
}

// Names beyond ASCII, braces and bytes that are no UTF-8: accepted, and compared with the
// protected paths without any conversion that a locale could refuse.
TEST_F(DestinationTest, AnyNameTheSystemTakesWorks) {
  for (const std::string& name : odd_names("Gloamreach")) {
    SCOPED_TRACE(name);
    const fs::path install = dir_.path() / gr::utf8_path(name) / "Gloamreach";
    const fs::path build = dir_.path() / gr::utf8_path(name) / "build";
    EXPECT_EQ(gr::destination(install, protected_for_installation(build)), install);
    EXPECT_EQ(gr::destination(build, {kit_, disc_, game_, install}), build);
    EXPECT_EQ(failure_of<gr::ValidationError>([&] {
                gr::destination(build / "inner", {kit_, disc_, game_, build});
              }),
              "Installation and source/tool/cache folders must be separate\nFolder: " +
                  gr::shown_path(build / "inner") + "\nIt lies inside: " + gr::shown_path(build));
  }
}

// ".", "sub/.." and a trailing separator name the folder itself; the empty path is the
// current folder.
TEST_F(DestinationTest, DottedAndEmptyPathsNameTheFolderItself) {
  const fs::path install = dir_ / "Gloamreach";
  fs::create_directories(install);
  for (const fs::path& given : {install / ".", install / "sub" / "..", install / "sub" / ".." / "",
                                fs::path(install.string() + "/./")}) {
    SCOPED_TRACE(given);
    EXPECT_EQ(gr::destination(given, protected_for_installation(dir_ / "build")), install);
  }
  const fs::path saved = fs::current_path();
  fs::current_path(install);
  EXPECT_EQ(gr::destination("", protected_for_installation(dir_ / "build")), install);
  EXPECT_EQ(gr::destination(".", protected_for_installation(dir_ / "build")), install);
  fs::current_path(saved);
}

TEST_F(DestinationTest, AFileInThePlaceOfTheFolderIsAPlatformError) {
  write_file(dir_ / "Gloamreach", "a file");
  EXPECT_THROW(gr::destination(dir_ / "Gloamreach", {}), gr::PlatformError);
}

// A folder that can be listed but not searched: its names are seen, but what they are cannot
// be told. An installation there is no "folder that holds something else".
TEST_F(DestinationTest, AMarkerThatCannotBeReadIsAPlatformError) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no search permission of its own";
#else
  if (::geteuid() == 0) GTEST_SKIP() << "nothing is refused to the administrator";
  const fs::path folder = dir_ / "Gloamreach";
  write_file(folder / "installation.json", R"({"schema": 1, "kind": "gloamreach-linux"})");
  fs::permissions(folder, fs::perms::owner_read);
  const std::string message = failure_of<gr::PlatformError>([&] { gr::destination(folder, {}); });
  fs::permissions(folder, fs::perms::owner_all);
  EXPECT_EQ(message.rfind("Cannot read file: " + (folder / "installation.json").string(), 0), 0u)
      << message;
#endif
}

// --- the build folder's path length ----------------------------------------------------------

TEST(BuildPathLength, AllowsThirtyOneCharacters) {
  const std::string thirty_one = "/" + std::string(30, 'b');
  EXPECT_NO_THROW(gr::check_build_path_length(thirty_one));
  EXPECT_EQ(failure_message([&] { gr::check_build_path_length(thirty_one + "x"); }),
            "Choose a shorter conversion cache folder, such as C:\\GRBuild");
}

// --- free space ----------------------------------------------------------------------------

struct SpaceCase {
  const char* name;
  bool shared;                // both folders on one volume
  std::uint64_t build_free;   // free bytes of the build folder's volume
  std::uint64_t target_free;  // free bytes of the installation's volume
  std::uint64_t working;
  std::uint64_t install;
  const char* message;  // nullptr: passes
};

void PrintTo(const SpaceCase& c, std::ostream* os) {
  *os << c.name;
}

constexpr std::uint64_t GB = 1073741824;

class FreeSpace : public ::testing::TestWithParam<SpaceCase> {};

TEST_P(FreeSpace, AppliesOneRequirementPerVolume) {
  const SpaceCase& c = GetParam();
  std::vector<fs::path> asked;
  gr::VolumeQuery volumes;
  volumes.volume_id = [&](const fs::path& folder) {
    return c.shared || folder == "/build/cache" ? std::string("A") : std::string("B");
  };
  volumes.free_bytes = [&](const fs::path& folder) {
    asked.push_back(folder);
    return folder == "/build/cache" ? c.build_free : c.target_free;
  };
  volumes.volume_root = [&](const fs::path& folder) {
    return folder == "/build/cache" ? fs::path("/build") : fs::path("/games");
  };
  const auto check = [&] {
    gr::check_free_space("/build/cache", c.working, "/games/Gloamreach", c.install, volumes);
  };
  if (c.message) {
    EXPECT_EQ(failure_message(check), c.message);
  } else {
    EXPECT_NO_THROW(check());
  }
  if (c.shared) {
    EXPECT_LE(asked.size(), 1u);  // one volume, one question
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FreeSpace,
    ::testing::Values(
        SpaceCase{"SharedSumFits", true, 10 * GB, 0, 6 * GB, 4 * GB, nullptr},
        SpaceCase{"SharedSumDoesNot", true, 10 * GB, 0, 6 * GB, 4 * GB + 1,
                  "Not enough free space on /build. At least 11 GB more free space is required."},
        SpaceCase{"SeparateBothFit", false, 6 * GB, 4 * GB, 6 * GB, 4 * GB, nullptr},
        SpaceCase{"SeparateInstallShort", false, 6 * GB, 4 * GB - 1, 6 * GB, 4 * GB,
                  "Not enough free space on /games. At least 4 GB more free space is required."},
        SpaceCase{"SeparateBuildShortFirst", false, 1, 0, 1 * GB + 1, 3 * GB,
                  "Not enough free space on /build. At least 2 GB more free space is required."},
        SpaceCase{"NothingRequired", false, 0, 0, 0, 0, nullptr}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
