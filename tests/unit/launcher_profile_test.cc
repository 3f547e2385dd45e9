/*
 * Checks two functions from the outside, through the files and the environment they leave behind.
 * The first part calls seed on a temporary profile folder and reads back the settings, the marker
 * and the binding file. The marker decides whether a later seed touches the settings, while the
 * binding file depends only on its own presence. The second part writes a JSON document and calls
 * graphics_environment; the fixture's tests compare the whole environment, so a stray change to
 * another variable fails too. Accepted and refused documents are parameter lists run over that one
 * fixture.
 */
#include "core/launch/launcher_profile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "base/failures.h"
#include "core/json.h"
#include "platform/files.h"
#include "support/small_volume.h"
#include "support/temp_dir.h"

namespace gr {
namespace {

namespace fs = std::filesystem;

// Every line gets the platform's line end, the last one included, so the byte comparisons below
// follow the system's convention and also require a final line end.
std::string lines(const std::vector<std::string>& text) {
  std::string out;
  for (const std::string& line : text) out += line + platform::line_end();
  return out;
}

// Parsing and dumping again drops the file's indentation and line ends, so the expected value can
// be one compact string. Key order still counts, because the result is compared as text.
std::string previous_of(const fs::path& profile) {
  return Json::parse(test::read_file(profile / "gloamreach-presentation-v1.json"))["previous"]
      .dump();
}

TEST(Seed, NewProfileGetsTheDefaultsTheMarkerAndTheBindings) {
  test::TempDir dir;
  seed(dir.path());
  EXPECT_EQ(test::read_file(dir / "config.json"),
            lines({"{", "  \"game.enableFrameInterpolation\": 1,", "  \"video.maxFrameRate\": 60,",
                   "  \"game.invertCameraXAxis\": true", "}"}));
  // The folder held no settings before, so the marker records null for each of the three keys that
  // seed added.
  EXPECT_EQ(
      test::read_file(dir / "gloamreach-presentation-v1.json"),
      lines({"{", "  \"version\": 1,", "  \"previous\": {",
             "    \"game.enableFrameInterpolation\": null,", "    \"video.maxFrameRate\": null,",
             "    \"game.invertCameraXAxis\": null", "  }", "}"}));
  EXPECT_EQ(fs::file_size(dir / "keyboard_bindings.dat"), 740u);
}

// Both results are compared as text, so they fix key order as well as values: config.json keeps
// the player's order, while "previous" lists its keys in the order of the defaults.
struct ExistingSettings {
  const char* config;    // config.json before the first start
  const char* expected;  // config.json after it, compact
  const char* previous;  // the marker's "previous", compact
};

// GoogleTest finds this overload by the argument's namespace and uses it to show the parameter;
// without it a failure would print the struct's raw bytes.
void PrintTo(const ExistingSettings& c, std::ostream* os) {
  *os << c.config;
}

class SeedKeeps : public ::testing::TestWithParam<ExistingSettings> {};

// In the first case 144 stays in first place, the two missing keys follow in the order of the
// defaults, and "previous" holds 144 between two nulls.
TEST_P(SeedKeeps, ThePlayersValuesAndAddsTheRestAtTheEnd) {
  test::TempDir dir;
  test::write_file(dir / "config.json", GetParam().config);
  seed(dir.path());
  EXPECT_EQ(Json::parse(test::read_file(dir / "config.json")).dump(), GetParam().expected);
  EXPECT_EQ(previous_of(dir.path()), GetParam().previous);
}

// The third case has all three keys, so nothing is added. A null written by the player counts as
// present and stays; the marker then shows null, just as it does for an absent key.
INSTANTIATE_TEST_SUITE_P(
    Settings, SeedKeeps,
    ::testing::Values(
        ExistingSettings{
            R"({"video.maxFrameRate": 144})",
            R"({"video.maxFrameRate":144,"game.enableFrameInterpolation":1,"game.invertCameraXAxis":true})",
            R"({"game.enableFrameInterpolation":null,"video.maxFrameRate":144,"game.invertCameraXAxis":null})"},
        ExistingSettings{
            R"({"audio.volume": 0.5, "game.invertCameraXAxis": false, "zz": [1]})",
            R"({"audio.volume":0.5,"game.invertCameraXAxis":false,"zz":[1],"game.enableFrameInterpolation":1,"video.maxFrameRate":60})",
            R"({"game.enableFrameInterpolation":null,"video.maxFrameRate":null,"game.invertCameraXAxis":false})"},
        ExistingSettings{
            R"({"game.invertCameraXAxis": null, "game.enableFrameInterpolation": 0, "video.maxFrameRate": 30})",
            R"({"game.invertCameraXAxis":null,"game.enableFrameInterpolation":0,"video.maxFrameRate":30})",
            R"({"game.enableFrameInterpolation":0,"video.maxFrameRate":30,"game.invertCameraXAxis":null})"}));

TEST(Seed, WithTheMarkerLeavesTheSettingsAsThePlayerLeftThem) {
  test::TempDir dir;
  seed(dir.path());
  const std::string marker = test::read_file(dir / "gloamreach-presentation-v1.json");

  // This text has no spaces and no final line end, so even a rewrite with the same values would
  // show up in the comparison below.
  test::write_file(dir / "config.json", "{\"video.maxFrameRate\":30}");
  fs::remove(dir / "keyboard_bindings.dat");
  seed(dir.path());
  EXPECT_EQ(test::read_file(dir / "config.json"), "{\"video.maxFrameRate\":30}");
  EXPECT_EQ(test::read_file(dir / "gloamreach-presentation-v1.json"), marker);
  // The binding file does not depend on the marker: a removed one comes back.
  EXPECT_EQ(fs::file_size(dir / "keyboard_bindings.dat"), 740u);

  // A missing config.json is not a new profile while the marker exists, so seed must not bring the
  // defaults back.
  fs::remove(dir / "config.json");
  seed(dir.path());
  EXPECT_FALSE(fs::exists(dir / "config.json"));
}

// The binding file must be absent as well, which means the settings have to be checked before
// anything is written, not just before config.json is replaced.
TEST(Seed, RefusesSettingsThatAreNoObjectAndWritesNothing) {
  test::TempDir dir;
  test::write_file(dir / "config.json", "[1, 2]");
  try {
    seed(dir.path());
    FAIL() << "accepted an array";
  } catch (const ValidationError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Expected a settings object: " + (dir / "config.json").string());
  }
  EXPECT_EQ(test::read_file(dir / "config.json"), "[1, 2]");
  EXPECT_FALSE(fs::exists(dir / "gloamreach-presentation-v1.json"));
  EXPECT_FALSE(fs::exists(dir / "keyboard_bindings.dat"));
}

TEST(Seed, SettingsThatAreNoJsonFailWithTheReadersFailure) {
  test::TempDir dir;
  test::write_file(dir / "config.json", "{\"video.maxFrameRate\": ");
  EXPECT_THROW(seed(dir.path()), ValidationError);
  EXPECT_FALSE(fs::exists(dir / "gloamreach-presentation-v1.json"));
  EXPECT_FALSE(fs::exists(dir / "keyboard_bindings.dat"));
}

// Bytes are read with at(), so a range past the end throws instead of reading outside the string.
std::string hex(const std::string& bytes, std::size_t begin, std::size_t count) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = begin; i < begin + count; ++i) {
    if (i > begin) out += ' ';
    // Where char is signed, a byte such as 0xFF would be negative and give a negative index into
    // digits; the cast keeps both halves in 0 to 15.
    const auto byte = static_cast<unsigned char>(bytes.at(i));
    out += digits[byte >> 4];
    out += digits[byte & 15];
  }
  return out;
}

// The offsets follow from a 32-byte header (4 + 4 + 24) and four port blocks of 177 bytes: 32 + 4
// * 177 = 740. Port 2 therefore starts at 32 + 177 = 209 and port 4 at 32 + 3 * 177 = 563. A block
// opens with its enabled byte, and numbers are stored low byte first, so 64 00 is 100.
TEST(Seed, BindingFileHasTheEnginesLayout) {
  test::TempDir dir;
  seed(dir.path());
  const std::string bytes = test::read_file(dir / "keyboard_bindings.dat");
  ASSERT_EQ(bytes.size(), 740u);
  // Magic, version 3, 24 reserved bytes, port 1 enabled, Space bound to A.
  EXPECT_EQ(hex(bytes, 0, 41),
            "4B 42 4E 44 03 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
            "00 00 00 00 00 01 2C 00 00 00 00 01 00 00");
  // Port 1's last axis record: R on axis 9, value 100.
  EXPECT_EQ(hex(bytes, 201, 8), "15 00 00 00 09 00 64 00");
  // Port 2: disabled, every key unbound, the button values kept.
  EXPECT_EQ(hex(bytes, 209, 9), "00 FF FF FF FF 00 01 00 00");
  // Port 4's first button record and its last axis record, which ends the file.
  EXPECT_EQ(hex(bytes, 563, 9), "00 FF FF FF FF 00 01 00 00");
  EXPECT_EQ(hex(bytes, 732, 8), "FF FF FF FF 09 00 64 00");
}

// Presence alone decides: even a file of zero bytes, which is no valid layout, is left as it is.
TEST(Seed, NeverChangesAnExistingBindingFile) {
  test::TempDir dir;
  test::write_file(dir / "keyboard_bindings.dat", "");
  seed(dir.path());
  EXPECT_EQ(fs::file_size(dir / "keyboard_bindings.dat"), 0u);
  // The settings are still seeded: the two files are independent.
  EXPECT_TRUE(fs::exists(dir / "gloamreach-presentation-v1.json"));
}

TEST(Seed, ABindingFileThatCannotBeWrittenWholeIsNotWrittenAtAll) {
  test::SmallVolume volume(256 * 1024);
  if (!volume.mounted()) GTEST_SKIP() << volume.why_not();
  const fs::path profile = volume / "profile";
  fs::create_directories(profile);
  // This first run stores the settings and the marker while there is room, so the binding file is
  // the only thing the next run has to write.
  seed(profile);
  fs::remove(profile / "keyboard_bindings.dat");

  volume.fill();
  EXPECT_THROW(seed(profile), PlatformError);
  // No short file that would count as the player's own from now on, and no temporary file.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(profile))
    names.push_back(entry.path().filename().string());
  // Directory iteration has no defined order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"config.json", "gloamreach-presentation-v1.json"}));

  // The failed attempt must leave nothing that blocks a later one: with room again, the same call
  // writes the full file.
  volume.empty();
  seed(profile);
  EXPECT_EQ(fs::file_size(profile / "keyboard_bindings.dat"), 740u);
}

// --- graphics_environment ------------------------------------------------------------------

constexpr const char* ADAPTER = "ZODAZURUR_EXCLUDED_ADAPTER";

class GraphicsPreference : public ::testing::Test {
 protected:
  void write(const std::string& json) {
    test::write_file(dir / "Gloamreach" / "machine-graphics.json", json);
  }
  // Each call builds a fresh environment, so a test can change one copy and compare it with
  // another. The adapter variable starts as "inherited", which tells an untouched value from a
  // replaced or erased one.
  Environment env() const {
    return {{"LOCALAPPDATA", dir.path().string()}, {ADAPTER, "inherited"}};
  }
  std::string document() const { return (dir / "Gloamreach" / "machine-graphics.json").string(); }
  test::TempDir dir;
};

// Covers both ways to have no document: no variable that names a folder, and a folder that does
// not contain the file.
TEST_F(GraphicsPreference, WithoutTheDocumentTheInheritedValueStays) {
  Environment without_folder = {{ADAPTER, "inherited"}};
  graphics_environment(without_folder);
  EXPECT_EQ(without_folder, (Environment{{ADAPTER, "inherited"}}));

  Environment with_folder = env();
  graphics_environment(with_folder);
  EXPECT_EQ(with_folder, env());
}

struct ValidPreference {
  std::string json;
  std::string expected;
};

// The expected name, with bytes outside printable ASCII as \xNN; a long name by its start
// and length.
void PrintTo(const ValidPreference& c, std::ostream* os) {
  // The 25-byte Intel name is shown whole. The name of 160 two-byte characters has 320 bytes, so
  // only its first 12 bytes appear, followed by "... (320 bytes)".
  const bool whole = c.expected.size() <= 32;
  const std::size_t shown = whole ? c.expected.size() : 12;
  const char* const digits = "0123456789ABCDEF";
  for (std::size_t i = 0; i < shown; ++i) {
    const auto byte = static_cast<unsigned char>(c.expected[i]);
    if (byte >= 0x20 && byte < 0x7F)
      *os << static_cast<char>(byte);
    else
      *os << "\\x" << digits[byte >> 4] << digits[byte & 0xF];
  }
  if (!whole) *os << "... (" << c.expected.size() << " bytes)";
}

// The parameter interface is added to the existing fixture because TestWithParam would bring in a
// second Test base class.
class GraphicsAccepts : public GraphicsPreference,
                        public ::testing::WithParamInterface<ValidPreference> {};

TEST_P(GraphicsAccepts, AndPassesTheTrimmedName) {
  write(GetParam().json);
  Environment changed = env();
  graphics_environment(changed);
  Environment expected = env();
  expected[ADAPTER] = GetParam().expected;
  EXPECT_EQ(changed, expected);
}

std::string repeat(const std::string& text, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += text;
  return out;
}

// The limit is 160 and counts code points, not bytes, so 320 bytes of two-byte characters still
// pass. The last case sits exactly on it before trimming: 158 letters and two spaces.
INSTANTIATE_TEST_SUITE_P(
    Values, GraphicsAccepts,
    ::testing::Values(
        ValidPreference{R"({"exclude_adapter": "  Intel(R) UHD Graphics 630 \t"})",
                        "Intel(R) UHD Graphics 630"},
        ValidPreference{R"({"other": 1, "exclude_adapter": "Radeon"})", "Radeon"},
        // Unicode white space goes; a zero-width space is no white space and stays.
        ValidPreference{
            "{\"exclude_adapter\": \"\\u3000\\u00a0\\u2028NVIDIA\\u200b\\u0085\\u001f\"}",
            "NVIDIA\u200b"},
        // 160 code points, each two bytes long.
        ValidPreference{"{\"exclude_adapter\": \"" + repeat("\u00e9", 160) + "\"}",
                        repeat("\u00e9", 160)},
        ValidPreference{"{\"exclude_adapter\": \" " + repeat("a", 158) + " \"}",
                        repeat("a", 158)}));

class GraphicsRefuses : public GraphicsPreference,
                        public ::testing::WithParamInterface<std::string> {};

// The refusals share one exact message ending in the document's path, whatever the reason, and the
// environment must come back unchanged.
TEST_P(GraphicsRefuses, WithThePathAndLeavesTheEnvironment) {
  write(GetParam());
  Environment changed = env();
  try {
    graphics_environment(changed);
    FAIL() << "accepted " << GetParam();
  } catch (const ValidationError& e) {
    EXPECT_EQ(std::string(e.what()), "Invalid local graphics exclusion: " + document());
  }
  EXPECT_EQ(changed, env());
}

// The first document shows that length is checked before trimming: 159 letters and two spaces make
// 161. The others cover names that are blank, of another JSON type or contain a NUL, which no
// environment value can hold, then a missing key and documents that are no object.
INSTANTIATE_TEST_SUITE_P(Documents, GraphicsRefuses,
                         ::testing::Values(
                             // 161 code points, although trimming would leave 159.
                             "{\"exclude_adapter\": \" " + repeat("a", 159) + " \"}",
                             R"({"exclude_adapter": " \t\u3000 "})", R"({"exclude_adapter": ""})",
                             R"({"exclude_adapter": 5})", R"({"exclude_adapter": null})",
                             R"({"exclude_adapter": ["Intel"]})",
                             R"({"exclude_adapter": "Intel\u0000UHD"})", R"({"exclude": "Intel"})",
                             R"(["Intel"])", R"("Intel")"));

// Only the type of the failure is checked here, since a document cut off in the middle fails in
// the JSON reader and not in the check of the name.
TEST_F(GraphicsPreference, ADocumentThatIsNoJsonFailsWithTheReadersFailure) {
  write("{\"exclude_adapter\": ");
  Environment changed = env();
  EXPECT_THROW(graphics_environment(changed), ValidationError);
  EXPECT_EQ(changed, env());
}

#ifndef _WIN32
// POSIX has no LOCALAPPDATA; the document lives in the XDG data folder there.
TEST(GraphicsPreferenceOnPosix, ComesFromTheXdgDataFolderWithoutLocalAppData) {
  test::TempDir dir;
  test::write_file(dir / "xdg/Gloamreach/machine-graphics.json", R"({"exclude_adapter": "Xdg"})");
  test::write_file(dir / "home/.local/share/Gloamreach/machine-graphics.json",
                   R"({"exclude_adapter": "Home"})");
  // Both folders hold a document with a different name, so the result shows which one was read:
  // XDG_DATA_HOME wins over HOME.
  Environment xdg = {{"XDG_DATA_HOME", (dir / "xdg").string()}, {"HOME", (dir / "home").string()}};
  graphics_environment(xdg);
  EXPECT_EQ(xdg[ADAPTER], "Xdg");

  // Without XDG_DATA_HOME the folder falls back to .local/share below HOME.
  Environment home = {{"LOCALAPPDATA", ""}, {"HOME", (dir / "home").string()}};
  graphics_environment(home);
  EXPECT_EQ(home[ADAPTER], "Home");
}
#else
// Windows treats environment names without regard to case.
TEST(GraphicsPreferenceOnWindows, MatchesNamesInAnyCase) {
  test::TempDir dir;
  test::write_file(dir / "Gloamreach/machine-graphics.json", R"({"exclude_adapter": "Arc"})");
  // Both names are spelled in another case than the code uses. The old adapter entry must be
  // replaced, not joined by a second one, so the expected environment still has two entries.
  Environment env = {{"LocalAppData", dir.path().string()}, {"zodazurur_excluded_adapter", "old"}};
  graphics_environment(env);
  EXPECT_EQ(env, (Environment{{"LocalAppData", dir.path().string()}, {ADAPTER, "Arc"}}));
}
#endif

}  // namespace
}  // namespace gr
