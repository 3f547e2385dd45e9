/*
 * Builds small kits in temporary folders, spoils something in them and compares the failure that
 * kit() reports. Together the cases fix the order of its checks: the manifest's header comes
 * first, then the listed files with their checksums, and only then whatever else lies on disk.
 * Tests that need a valid kit use write_kit, which can override header members and give files a
 * role; those that need a broken manifest take the one make_kit returns, edit it and store it
 * again with write_manifest. Since several failures share an exception type, most tests compare
 * message texts, so rewording a message in the kit code means changing it here too.
 */
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <functional>
#include <set>
#include <string>

#include "base/failures.h"
#include "base/text.h"
#include "core/kit/kit.h"
#include "platform/files.h"
#include "support/kit_fixture.h"
#include "support/links.h"
#include "support/messages.h"
#include "support/temp_dir.h"

namespace gr {
namespace {

namespace fs = std::filesystem;
using test::KitFiles;
using test::TempDir;
using test::validation_message;
using test::write_file;
using test::write_kit;

// Maps a path below the kit folder to the file's content. Neither file needs a role to be
// accepted.
const test::KitFiles kTools = {{"tools/run.exe", "tool"}, {"data/a.bin", "data"}};
// The "winget-pip" mode needs these at the root of the kit; "linux-proton" does without them.
const std::vector<std::string> kOnlineSpecifications = {
    "dependencies.json", "requirements-blender.txt", "requirements-conversion.txt",
    "requirements-soulstruct.txt"};

TEST(Kit, ReturnsTheResolvedFolderTheManifestAsReadAndItsRows) {
  TempDir dir;
  // "extra" is a member the kit code has no use for; it must survive in the returned manifest.
  const Json manifest = write_kit(dir / "kit", kTools, {{"extra", {1, 2}}});
  fs::create_directories(dir / "kit/empty/folder");  // folders are not counted
  std::error_code ec;                                // links may need privileges (Windows)
  fs::create_directory_symlink(dir / "kit", dir / "alias", ec);
  // Both spellings contain ".." and lead to the same folder, so the result equals dir / "kit" only
  // if the path was resolved. Where the link could not be made, ec is set and the spelling without
  // a link is used.
  const fs::path given = ec ? dir / "kit/../kit" : dir / "alias/../alias";

  const CheckedKit checked = kit(given);
  EXPECT_EQ(checked.folder, dir / "kit");
  // The file list comes apart, in its order; the rest as written, member order kept.
  EXPECT_EQ(checked.files, file_records(manifest.at("files"), "kit.json"));
  // The checked manifest keeps a "files" member, but as an empty list, because the rows are handed
  // over separately in checked.files. Comparing the dumped texts also shows a change in member
  // order, not just in values.
  Json without_rows = manifest;
  without_rows["files"] = Json::array();
  EXPECT_EQ(checked.manifest.dump(), without_rows.dump());
}

struct ManifestCase {
  const char* name;
  // Pairs that begin with a text turn into a JSON object, so {{"schema", 2}} means {"schema": 2}.
  // These members replace those of the valid manifest.
  Json overrides;
  const char* expected;  // "" when the kit passes
};

void PrintTo(const ManifestCase& c, std::ostream* os) {
  *os << c.name;
}

class KitManifest : public ::testing::TestWithParam<ManifestCase> {};

// Passing cases leave the kit intact. Failing ones also damage a listed file, so that a checksum
// message in place of the expected one would reveal that files were read too early.
TEST_P(KitManifest, ChecksTheHeaderBeforeAnyFile) {
  const ManifestCase& c = GetParam();
  TempDir dir;
  write_kit(dir.path(), kTools, c.overrides);
  if (!*c.expected) {
    EXPECT_NO_THROW(kit(dir.path()));
    return;
  }
  write_file(dir / "data/a.bin", "damaged");  // the header decides before any file is read
  EXPECT_EQ(validation_message([&] { kit(dir.path()); }), c.expected);
}

// Each of the first two texts stands for two members: this one for schema and platform, the next
// for mode and complete_pipeline. A message alone therefore does not tell which member was wrong.
const char* kUnsupported = "Unsupported build kit for this platform";
const char* kIncomplete = "This build kit does not contain a complete game conversion pipeline";
const char* kMode = "Unsupported dependency installation mode";

// The texts "1" and "true" are refused where a number and a boolean are expected, so values are
// not converted between types. "SchemaBeforeMode" breaks two members and must report the schema. A
// null dependency mode is accepted, while an unknown or numeric one is not.
INSTANTIATE_TEST_SUITE_P(
    Cases, KitManifest,
    ::testing::Values(ManifestCase{"Schema2", {{"schema", 2}}, kUnsupported},
                      ManifestCase{"SchemaText", {{"schema", "1"}}, kUnsupported},
                      ManifestCase{"SchemaNull", {{"schema", nullptr}}, kUnsupported},
                      ManifestCase{"OtherPlatform", {{"platform", "linux-x64"}}, kUnsupported},
                      ManifestCase{"OtherMode", {{"mode", "repack"}}, kIncomplete},
                      ManifestCase{"PipelineFalse", {{"complete_pipeline", false}}, kIncomplete},
                      ManifestCase{"PipelineText", {{"complete_pipeline", "true"}}, kIncomplete},
                      ManifestCase{
                          "SchemaBeforeMode", {{"schema", 2}, {"mode", "repack"}}, kUnsupported},
                      ManifestCase{"UnknownDependencyMode", {{"dependency_mode", "apt"}}, kMode},
                      ManifestCase{"DependencyModeNumber", {{"dependency_mode", 1}}, kMode},
                      ManifestCase{"NullDependencyMode", {{"dependency_mode", nullptr}}, ""},
                      ManifestCase{"LinuxProton", {{"dependency_mode", "linux-proton"}}, ""}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// Each round takes a fresh folder and removes one member. An absent member must give the same
// message as a wrong value and not surface as a JSON error.
TEST(Kit, MissingHeaderMembersAreRefusedLikeWrongOnes) {
  for (const char* member : {"schema", "platform", "mode", "complete_pipeline"}) {
    TempDir dir;
    Json manifest = test::make_kit(dir.path(), kTools);
    manifest.erase(member);
    test::write_manifest(dir.path(), manifest);
    const std::string expected =
        std::string(member) == "schema" || std::string(member) == "platform" ? kUnsupported
                                                                             : kIncomplete;
    EXPECT_EQ(validation_message([&] { kit(dir.path()); }), expected) << member;
  }
}

// The kit's files stay valid throughout and only kit.json is replaced. It is in turn a list
// instead of an object, an object without "files", and one whose first row has no "path".
TEST(Kit, MalformedManifestsAreGenericFailures) {
  TempDir dir;
  Json manifest = test::make_kit(dir.path(), kTools);

  test::write_manifest(dir.path(), Json::array({manifest}));
  EXPECT_THROW(kit(dir.path()), GenericFailure);

  Json without_files = manifest;
  without_files.erase("files");
  test::write_manifest(dir.path(), without_files);
  EXPECT_THROW(kit(dir.path()), GenericFailure);

  Json without_path = manifest;
  without_path["files"][0].erase("path");
  test::write_manifest(dir.path(), without_path);
  EXPECT_THROW(kit(dir.path()), GenericFailure);
}

// The exception type separates the causes: a folder or kit.json that is not there is a
// PlatformError, while a kit.json that is there but breaks off in the middle of its JSON is a
// ValidationError.
TEST(Kit, UnreadableManifests) {
  TempDir dir;
  EXPECT_THROW(kit(dir / "missing"), PlatformError);
  EXPECT_THROW(kit(dir.path()), PlatformError);
  write_file(dir / "kit.json", "{\"schema\": 1,");
  EXPECT_THROW(kit(dir.path()), ValidationError);
}

TEST(Kit, ListedFilesAreVerifiedFirst) {
  TempDir dir;
  write_kit(dir.path(), kTools);
  // "DATA" is as long as "data", so a comparison of sizes cannot notice the change; the digest has
  // to.
  write_file(dir / "data/a.bin", "DATA");
  write_file(dir / "stray.txt", "unlisted");
  // rfind with position 0 tests whether the message begins with this text. The unlisted stray.txt
  // is also wrong, but must not be reported first.
  EXPECT_EQ(validation_message([&] { kit(dir.path()); }).rfind("File checksum mismatch: ", 0), 0u);

  // A kit whose manifest lists no files is refused even though nothing in it is damaged.
  TempDir empty;
  write_kit(empty.path(), {});
  EXPECT_EQ(validation_message([&] { kit(empty.path()); }), "Empty payload inventory");
}

TEST(Kit, CancelFlagIsTestedWhileVerifying) {
  TempDir dir;
  write_kit(dir.path(), kTools);
  CancelFlag flag;
  // Set before the call, so the outcome does not depend on timing. The second call runs on the
  // same kit without the flag and shows that nothing else stopped the first.
  flag.set();
  EXPECT_THROW(kit(dir.path(), &flag), Cancelled);
  EXPECT_NO_THROW(kit(dir.path()));
}

TEST(Kit, EveryFileOnDiskMustBeListed) {
  // Hidden files and files the system may add get no exception. Each stray has its own kit, so
  // that one cannot hide the acceptance of another.
  const std::vector<std::string> strays = {"desktop.ini", ".hidden", "tools/.cache/x"};
  for (const std::string& stray : strays) {
    TempDir dir;
    write_kit(dir.path(), kTools);
    write_file(dir / stray, "x");
    EXPECT_EQ(validation_message([&] { kit(dir.path()); }), "Unlisted files in build kit") << stray;
  }
}

TEST(Kit, FilesAreNamedBelowTheFolderHoweverItIsWritten) {
  TempDir dir;
  write_kit(dir / "kit", kTools);
  write_file(dir / "kit/.git/HEAD", "ref");  // a version-control folder is left out
  // The names use forward slashes and are relative to the kit folder, and kit.json itself is among
  // them. Cutting off the folder as it was typed would give other names for "kit/./" or
  // "kit/tools/..", hence the four spellings.
  const std::set<std::string> expected = {"kit.json", "tools/run.exe", "data/a.bin"};
  for (const fs::path& folder : {dir / "kit", dir / "kit/", dir / "kit/./", dir / "kit/tools/.."})
    EXPECT_EQ(kit_files(folder), expected) << folder;
}

// Something that is neither a folder nor a regular file, planted in a valid kit after its
// manifest was written. `plant` returns false where the system cannot make it.
struct Planted {
  const char* name;
  const char* path;  // below the kit folder
  // Receives the kit folder and a folder beside it that a link can point to.
  std::function<bool(const fs::path& kit, const fs::path& outside)> plant;
  const char* message;  // followed by the planted path
};

void PrintTo(const Planted& c, std::ostream* os) {
  *os << c.name;
}

class KitPlanted : public ::testing::TestWithParam<Planted> {};

// The manifest is written before the entry is planted, so the entry is never a listed file. The
// expected message must name the entry's own path.
TEST_P(KitPlanted, IsRefusedAfterTheListedFiles) {
  TempDir dir;
  const fs::path folder = dir / "kit";
  write_kit(folder, kTools);
  fs::create_directories(dir / "outside/sub");
  if (!GetParam().plant(folder, dir / "outside")) GTEST_SKIP() << "cannot be made here";
  // Only the kit folder is resolved. Resolving the whole path would follow the planted link and
  // name its target, and would fail for a link that leads nowhere. make_preferred gives the
  // separators of the platform.
  const std::string planted =
      utf8_text((fs::canonical(folder) / fs::path(GetParam().path)).make_preferred());
  EXPECT_EQ(validation_message([&] { kit(folder); }), GetParam().message + planted);

  // A damaged listed file is still reported first.
  write_file(folder / "data/a.bin", "DATA");
  // The planted entry is still there, so two things are wrong at once and the checksum has to win.
  EXPECT_EQ(validation_message([&] { kit(folder); }).rfind("File checksum mismatch: ", 0), 0u);
}

const char* const kLinked = "Linked folders are not supported: ";

// A symbolic link to a file, or to nothing; false where links cannot be made.
bool file_link(const fs::path& target, const fs::path& link) {
  // With an error code the call does not throw where links are forbidden; the false result lets
  // the test skip itself.
  std::error_code ec;
  fs::create_symlink(target, link, ec);
  return !ec;
}

// Every kind of planted entry; a FIFO exists only on POSIX systems.
std::vector<Planted> planted_kinds() {
  // Paths appear twice in each entry, once as the planted path and once inside the lambda, and the
  // two must agree, or the test expects the wrong name in the message.
  std::vector<Planted> kinds = {
      Planted{"LinkToAFolderOutside", "tools/outside",
              [](const fs::path& kit, const fs::path& outside) {
                return test::make_directory_link(outside, kit / "tools/outside");
              },
              kLinked},
      Planted{"JunctionToAFolderOutside", "data/junction",
              [](const fs::path& kit, const fs::path& outside) {
                return test::make_junction(outside, kit / "data/junction");
              },
              kLinked},
      Planted{"LinkToTheRootFolder", "root",
              [](const fs::path& kit, const fs::path&) {
                // A scan that followed this link would walk the whole drive, so the entry has to
                // be recognised as a link before anything descends into it.
                return test::make_directory_link(fs::path(kit.root_path()), kit / "root");
              },
              kLinked},
      Planted{"DanglingLink", "tools/gone",
              [](const fs::path& kit, const fs::path&) {
                // The target does not exist. A test that follows links would find nothing here, so
                // the entry's own kind has to be looked at.
                return file_link(kit / "tools/nowhere", kit / "tools/gone");
              },
              kLinked},
      // Listed files through a link are refused by the check of the listed files; an
      // unlisted link to a file is refused as a link, not merely as an unlisted file.
      Planted{"LinkToAFile", "data/b.bin",
              [](const fs::path& kit, const fs::path&) {
                return file_link(kit / "data/a.bin", kit / "data/b.bin");
              },
              kLinked}};
#ifndef _WIN32
  kinds.push_back(Planted{"Fifo", "tools/pipe",
                          [](const fs::path& kit, const fs::path&) {
                            // Opening a FIFO for reading normally waits until someone writes to
                            // it. The entry must therefore be refused by its kind and not opened,
                            // or the check would hang.
                            return ::mkfifo((kit / "tools/pipe").c_str(), 0600) == 0;
                          },
                          "Special files are not supported in a build kit: "});
#endif
  return kinds;
}

INSTANTIATE_TEST_SUITE_P(Kinds, KitPlanted, ::testing::ValuesIn(planted_kinds()),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Kit, ListedNamesMustMatchTheLetterCaseOnDisk) {
  TempDir dir;
  Json manifest = test::make_kit(dir.path(), kTools);
  // Rows are in path order, so data/a.bin is row 0 and tools/run.exe is row 1. Size and digest
  // remain right; just the letter case of the name is off.
  manifest["files"][1]["path"] = "Tools/run.exe";  // tools/run.exe on disk
  test::write_manifest(dir.path(), manifest);
  // Where names ignore case the file verifies but the sets differ; elsewhere it is missing.
  const std::string expected =
      platform::case_insensitive_paths()
          ? "Unlisted files in build kit"
          : "Required file is missing: " + utf8_text((dir / "Tools/run.exe").make_preferred()) +
                "\nDownload setup again or repair the affected installation.";
  EXPECT_EQ(validation_message([&] { kit(dir.path()); }), expected);
}

TEST(Kit, OnlineKitsNeedTheirSpecifications) {
  // A copy of kTools with the four specification files added; the blocks below go on changing this
  // copy.
  KitFiles online = kTools;
  for (const std::string& name : kOnlineSpecifications) online[name] = "pinned";
  {
    TempDir dir;
    write_kit(dir.path(), online, {{"dependency_mode", "winget-pip"}});
    EXPECT_NO_THROW(kit(dir.path()));
  }
  online.erase("requirements-blender.txt");
  // The file now exists under the right name but in a subfolder, which must not count.
  online["tools/requirements-blender.txt"] = "not at the root";
  {
    TempDir dir;
    write_kit(dir.path(), online, {{"dependency_mode", "winget-pip"}});
    EXPECT_EQ(validation_message([&] { kit(dir.path()); }),
              "Online dependency specifications are missing");
  }
  {
    TempDir dir;
    // The same incomplete set passes here, so the requirement hangs on the mode and not on the
    // files.
    write_kit(dir.path(), online, {{"dependency_mode", "linux-proton"}});
    EXPECT_NO_THROW(kit(dir.path()));
  }
}

struct MaterialCase {
  const char* path;
  const char* role;      // "" for none
  const char* expected;  // "" when the kit passes
};

void PrintTo(const MaterialCase& c, std::ostream* os) {
  *os << c.path << (*c.role != '\0' ? " as " : "") << c.role;
}

class KitMaterial : public ::testing::TestWithParam<MaterialCase> {};

TEST_P(KitMaterial, FollowsSuffixAndRole) {
  const MaterialCase& c = GetParam();
  TempDir dir;
  std::map<std::string, std::string> roles;
  // Without a role the map stays empty, and the row is written without one.
  if (*c.role) roles[c.path] = c.role;
  // tools/run.exe comes along as an ordinary file, so a refusal can only concern the path under
  // test.
  write_kit(dir.path(), {{c.path, "content"}, {"tools/run.exe", "tool"}}, Json::object(), roles);
  if (*c.expected)
    EXPECT_EQ(validation_message([&] { kit(dir.path()); }), c.expected);
  else
    EXPECT_NO_THROW(kit(dir.path()));
}

const char* kRavenna = "Ravenna font data must not be packaged";

// Suffixes are compared without regard to letter case, as "Title.OTF" and "game.Rvz" show, but the
// folder "tools/blender/" must match exactly. A role helps only its own kind of file:
// "licensed-tool-data" admits a .blend in that folder but no font, and "licensed-runtime-font"
// admits a font but no .blend. Just the last suffix of the file name counts, so "disc.iso.txt" and
// "disc.iso/readme" pass, and ".iso" is a name without a suffix. The Ravenna rule looks at the
// name in any case, and no role lifts it.
INSTANTIATE_TEST_SUITE_P(
    Rows, KitMaterial,
    ::testing::Values(
        MaterialCase{"tools/blender/startup.blend", "licensed-tool-data", ""},
        MaterialCase{"tools/blender/startup.blend", "",
                     "Excluded material in build kit: tools/blender/startup.blend"},
        MaterialCase{"data/scene.blend", "licensed-tool-data",
                     "Excluded material in build kit: data/scene.blend"},
        MaterialCase{"Tools/blender/startup.blend", "licensed-tool-data",
                     "Excluded material in build kit: Tools/blender/startup.blend"},
        MaterialCase{"tools/blender/startup.blend", "licensed-runtime-font",
                     "Excluded material in build kit: tools/blender/startup.blend"},
        MaterialCase{"fonts/Title.OTF", "licensed-runtime-font", ""},
        MaterialCase{"fonts/Title.OTF", "", "Excluded material in build kit: fonts/Title.OTF"},
        MaterialCase{"fonts/Title.woff2", "licensed-tool-data",
                     "Excluded material in build kit: fonts/Title.woff2"},
        MaterialCase{"fonts/RavennaSerif.ttf", "licensed-runtime-font", kRavenna},
        MaterialCase{"docs/RAVENNA-notes.txt", "", kRavenna},
        MaterialCase{"disc.ISO", "", "Excluded material in build kit: disc.ISO"},
        MaterialCase{"rips/game.gcm", "", "Excluded material in build kit: rips/game.gcm"},
        MaterialCase{"rips/game.Rvz", "", "Excluded material in build kit: rips/game.Rvz"},
        MaterialCase{"save.dusk", "", "Excluded material in build kit: save.dusk"},
        MaterialCase{"art/layers.xcf", "other", "Excluded material in build kit: art/layers.xcf"},
        MaterialCase{".iso", "", ""}, MaterialCase{"data/.gcm", "", ""},
        MaterialCase{"disc.iso.txt", "", ""}, MaterialCase{"disc.iso/readme", "", ""}),
    [](const auto& param_info) {
      // Test names may hold only letters, digits and underscores and must be unique. Other
      // characters become underscores, and the index keeps similar rows apart: ".iso" without a
      // role, at index 15, becomes "_iso__15". The cast is needed because isalnum is undefined for
      // negative char values.
      std::string name = std::string(param_info.param.path) + "_" + param_info.param.role;
      for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return name + "_" + std::to_string(param_info.index);
    });

TEST(Kit, FirstOffendingRowDecides) {
  // Rows in the order the manifest lists them, not the order on disk.
  TempDir dir;
  // Both rows offend, each against a different rule, so the message tells which row was looked at
  // first.
  Json manifest = test::make_kit(dir.path(), {{"a/font.ttf", "f"}, {"b/ravenna.txt", "r"}});
  test::write_manifest(dir.path(), manifest);
  EXPECT_EQ(validation_message([&] { kit(dir.path()); }),
            "Excluded material in build kit: a/font.ttf");

  // The files on disk stay the same; swapping the two rows is enough to change the message.
  std::swap(manifest["files"][0], manifest["files"][1]);
  test::write_manifest(dir.path(), manifest);
  EXPECT_EQ(validation_message([&] { kit(dir.path()); }), kRavenna);

  // Within one row, the excluded test comes first.
  TempDir one;
  // This single row breaks both rules: it is a font without a role and carries the forbidden name.
  write_kit(one.path(), {{"fonts/ravenna.otf", "f"}});
  EXPECT_EQ(validation_message([&] { kit(one.path()); }),
            "Excluded material in build kit: fonts/ravenna.otf");
}

}  // namespace
}  // namespace gr
