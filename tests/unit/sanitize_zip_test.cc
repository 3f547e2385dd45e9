/*
 * Builds small zip archives shaped like the add-on, runs sanitize on them, and inspects the result
 * member by member. The fixture writes the portable tools and fixes the source and destination
 * paths. Each test then describes its members as Json, has build write them to the source, and
 * compares the destination, the returned report or the error with what is expected. Expected
 * values lean on the order of members, both outside and inside the rebuilt wheel, so a change to
 * the shared member lists shifts the indices used further down. Parameterised suites cover layout
 * failures, time zones and refused member names; the last tests run under a memory cap.
 */
#include "core/acquire/sanitize.h"

#include <gtest/gtest.h>

#include <ctime>
#include <ostream>
#include <string>
#include <vector>

#include "base/failures.h"
#include "core/acquire/wheel_record.h"
#include "core/package_paths.h"
#include "core/verify.h"
#include "support/memory_cap.h"
#include "support/messages.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/zip_tool.h"

namespace gr {
namespace {

namespace fs = std::filesystem;

// The three containers named by constants sit in the main wheel and must not reach the
// destination; taking MTD_PATCH alone out of the source already makes sanitize fail with the
// resource layout message.
constexpr const char* MTD = "soulstruct/darksouls1r/models/resources/Mtd.mtdbnd.dcx";
constexpr const char* MTD_PATCH = "soulstruct/darksouls1r/models/resources/MtdPatch.mtdbnd.dcx";
constexpr const char* PARAMDEF = "soulstruct/darksouls1r/params/resources/paramdef.paramdefbnd.dcx";
// LUAC doubles as the marker for the wheel that receives the tools: with a tools folder given, a
// package where no wheel or two wheels hold this path is refused.
constexpr const char* LUAC = "soulstruct/base/ai/lua/x64/LuaC.exe";
constexpr const char* MSVCP = "soulstruct/base/textures/msvcp140.dll";
constexpr const char* MAIN_WHEEL = "wheels/soulstruct-2.2-py3-none-any.whl";
// Read as year, month, day, hour, minute, second. Zip stores DOS seconds in steps of two, so the
// seconds here must be even to come back unchanged. The two values differ so that a member's own
// time cannot be mistaken for that of the wheel around it.
const Json OLD_TIME = {2019, 5, 6, 7, 8, 10};
const Json OUTER_TIME = {2024, 3, 4, 5, 6, 8};

Json text_member(const std::string& name, const std::string& text, const Json& time = OLD_TIME) {
  return Json{{"name", name}, {"text", text}, {"time", time}};
}

// The wheel is a nested archive: the members keep the times they were given, while OUTER_TIME
// belongs to the wheel's own entry in the outer zip.
Json wheel(const std::string& name, const std::vector<Json>& members) {
  return Json{{"name", name}, {"archive", Json{{"members", members}}}, {"time", OUTER_TIME}};
}

// The main soulstruct wheel as upstream ships it.
std::vector<Json> main_wheel_members() {
  // Twelve members, six of which are to be removed: four containers and two native tools. The near
  // misses matter: "Soulstruct/oo2core_6_win64.dll" differs from the removed file only by its
  // capital and must stay, while the upper-case container suffix must still match. MSVCP is stored
  // uncompressed so that a replacement shows by its method. The last name holds a comma and
  // quotes, which the CSV lines of a RECORD have to escape.
  return {text_member("soulstruct/__init__.py", "init"),
          text_member(MTD, "mtd container"),
          text_member("soulstruct-2.2.dist-info/RECORD", "stale record"),
          text_member("soulstruct/oo2core_6_win64.dll", "oodle"),
          text_member("Soulstruct/oo2core_6_win64.dll", "not the exact name"),
          text_member(LUAC, "upstream luac"),
          Json{{"name", MSVCP}, {"text", "upstream msvcp"}, {"time", OLD_TIME}, {"stored", true}},
          text_member(MTD_PATCH, "patch container"),
          text_member("soulstruct/havok/resources/mopper.exe", "mopper"),
          text_member(PARAMDEF, "paramdef container"),
          text_member("soulstruct/x/Extra.PARAMDEFBND.DCX", "upper-case suffix"),
          text_member("soulstruct/x/name, with \"quotes\".py", "quoted in RECORD")};
}

// Keeps the order of the listing, so comparing two results checks the position of members as well
// as their presence.
std::vector<std::string> names(const Json& listing) {
  std::vector<std::string> result;
  for (const Json& member : listing) result.push_back(member["name"]);
  return result;
}

// Returns a pointer into the listing, or null when no name matches exactly, letter case included.
// The listing must outlive the pointer, so don't pass a temporary whose result is used in a later
// statement.
const Json* find(const Json& listing, const std::string& name) {
  for (const Json& member : listing)
    if (member["name"] == name) return &member;
  return nullptr;
}

class Sanitize : public testing::Test {
 protected:
  // Each tool's content contains its own file name, so the seven hashes differ and a tool put in
  // the wrong place is noticed.
  void SetUp() override {
    for (const char* tool : {"Lua.exe", "LuaC.exe", "LUA-LICENSE.txt", "msvcp140.dll",
                             "vcruntime140.dll", "vcruntime140_1.dll", "vcomp140.dll"})
      test::write_file(tools_ / tool, std::string("portable ") + tool);
  }
  void build(const std::vector<Json>& members) {
    test::build_zip(Json{{"members", members}}, source_);
  }
  // Tests rely on these positions: 0 is the add-on's file, 1 the plain wheel, 2 the main wheel, 3
  // a text file that lies in the wheels folder without being a wheel. A wheel appended by a test
  // lands at 4.
  std::vector<Json> standard() const {
    return {text_member("__init__.py", "addon", OUTER_TIME), plain_,
            wheel(MAIN_WHEEL, main_wheel_members()),
            text_member("wheels/notes.txt", "not a wheel", OUTER_TIME)};
  }

  // The paths below are built from one another in order of declaration, so dir_ has to stay first
  // and root_ before the rest. The folder name has spaces, braces and a non-ASCII letter so that
  // every test also exercises such paths.
  test::TempDir dir_;
  fs::path root_ = dir_.path() / "pack {ü} x";
  fs::path source_ = root_ / "io_soulstruct-assembled.zip";
  fs::path destination_ = root_ / "kit" / "tools" / "io_soulstruct.zip";
  fs::path tools_ = root_ / "kit" / "tools" / "native-support";
  // Holds nothing to remove or replace. Its RECORD is not a real one, so rewriting it would change
  // the bytes and break the hash comparison for an untouched wheel.
  Json plain_ = wheel("wheels/plain-1.0-py3-none-any.whl",
                      {text_member("plain/__init__.py", "plain"),
                       text_member("plain-1.0.dist-info/RECORD", "upstream record")});
};

TEST_F(Sanitize, StripsContainersAndUnneededFilesAndPutsInThePortableTools) {
  build(standard());
  fs::create_directories(destination_.parent_path());
  const ModificationReport report = sanitize(source_, destination_, tools_);

  const Json source = test::inspect_zip(source_)["members"];
  const Json packaged = test::inspect_zip(destination_)["members"];
  // Every outer member in its place, with the time and method it was assembled with.
  EXPECT_EQ(names(packaged), names(source));
  for (std::size_t i = 0; i < packaged.size(); ++i) {
    EXPECT_EQ(packaged[i]["time"], source[i]["time"]);
    EXPECT_EQ(packaged[i]["method"], source[i]["method"]);
    EXPECT_EQ(packaged[i]["attributes"], source[i]["attributes"]);
  }
  // A wheel without anything to change is copied byte for byte.
  EXPECT_EQ(packaged[1]["sha256"], source[1]["sha256"]);
  EXPECT_EQ(packaged[3]["sha256"], source[3]["sha256"]);

  const Json& main = packaged[2];
  // The RECORD put into the source is just the text "stale record", so this check depends on
  // sanitize having written a new one for the members that remain.
  EXPECT_TRUE(main["record"]["ok"]) << main["record"].dump();
  // The six kept members come first in source order, with LUAC and MSVCP replaced where they
  // stood; the five tools that had no counterpart follow at the end.
  EXPECT_EQ(
      names(main["wheel"]),
      (std::vector<std::string>{
          "soulstruct/__init__.py", "soulstruct-2.2.dist-info/RECORD",
          "Soulstruct/oo2core_6_win64.dll", LUAC, MSVCP, "soulstruct/x/name, with \"quotes\".py",
          "soulstruct/base/ai/lua/x64/Lua.exe", "soulstruct/base/ai/lua/x64/LUA-LICENSE.txt",
          "soulstruct/base/textures/vcruntime140.dll",
          "soulstruct/base/textures/vcruntime140_1.dll", "soulstruct/base/textures/vcomp140.dll"}));
  const Json& members = main["wheel"];
  // Replaced tools keep their time and place and are deflated; new ones carry the fixed time.
  EXPECT_EQ((*find(members, LUAC))["time"], OLD_TIME);
  EXPECT_EQ((*find(members, MSVCP))["time"], OLD_TIME);
  // The source member was stored, so "deflate" shows that the replacement does not inherit the
  // method of the file it replaces.
  EXPECT_EQ((*find(members, MSVCP))["method"], "deflate");
  EXPECT_EQ((*find(members, MSVCP))["sha256"], sha(tools_ / "msvcp140.dll"));
  // Twelve members less six removed leaves indices 0 to 5, so the added tools start at 6 and run
  // to 10.
  for (std::size_t i = 6; i < members.size(); ++i) {
    EXPECT_EQ(members[i]["time"], (Json{2026, 1, 1, 0, 0, 0}));
    EXPECT_EQ(members[i]["method"], "deflate");
  }
  // Index 1 is the RECORD: its content is new, yet it keeps the time of the old one.
  EXPECT_EQ(members[1]["time"], OLD_TIME);

  const std::string wheel_name = MAIN_WHEEL;
  // Rows follow the order of members in the wheel. The number is the size in bytes of the removed
  // content: "mtd container" has 13 characters, "patch container" 15.
  EXPECT_EQ(
      report.removed_game_containers,
      (std::vector<ModificationRow>{
          {wheel_name, MTD, 13, sha_bytes("mtd container")},
          {wheel_name, MTD_PATCH, 15, sha_bytes("patch container")},
          {wheel_name, PARAMDEF, 18, sha_bytes("paramdef container")},
          {wheel_name, "soulstruct/x/Extra.PARAMDEFBND.DCX", 17, sha_bytes("upper-case suffix")}}));
  // Removed tools are reported without a size, which is why their rows have three fields in the
  // JSON below and the container rows four.
  EXPECT_EQ(report.removed_unused_native_tools,
            (std::vector<ModificationRow>{
                {wheel_name, "soulstruct/oo2core_6_win64.dll", std::nullopt, sha_bytes("oodle")},
                {wheel_name, "soulstruct/havok/resources/mopper.exe", std::nullopt,
                 sha_bytes("mopper")}}));
  // Two replaced tools and five added ones make seven. The rows follow the order of the tools, not
  // of the zip: Lua.exe is first here although LUAC stands earlier in the wheel.
  ASSERT_EQ(report.portable_native_tools.size(), 7u);
  EXPECT_EQ(report.portable_native_tools[0],
            (ModificationRow{wheel_name, "soulstruct/base/ai/lua/x64/Lua.exe", std::nullopt,
                             sha(tools_ / "Lua.exe")}));
  EXPECT_EQ(report.portable_native_tools[6].path, "soulstruct/base/textures/vcomp140.dll");
  EXPECT_EQ(report.upstream_sha256, sha(source_));
  EXPECT_EQ(report.packaged_sha256, sha(destination_));

  const Json json = to_json(report);
  std::vector<std::string> keys;
  for (const auto& item : json.items()) keys.push_back(item.key());
  // The order of the keys is part of the expectation, and it is not alphabetical.
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "upstream_sha256", "packaged_sha256", "removed_game_containers",
                      "removed_unused_native_tools", "portable_native_tools", "restoration"}));
  EXPECT_EQ(json["removed_game_containers"][0].size(), 4u);
  EXPECT_EQ(json["removed_unused_native_tools"][0].size(), 3u);
  EXPECT_EQ(json["portable_native_tools"][0].size(), 3u);
  EXPECT_EQ(json["restoration"],
            "DSR material and parameter definitions come from the selected installation.");
}

TEST_F(Sanitize, WithoutANativeToolsFolderNoToolIsPutIn) {
  build(standard());
  const ModificationReport report = sanitize(source_, destination_);
  EXPECT_TRUE(report.portable_native_tools.empty());
  // Taken by value, because the listing it comes from is a temporary that is gone after this
  // statement.
  const Json main = test::inspect_zip(destination_)["members"][2];
  EXPECT_TRUE(main["record"]["ok"]);
  EXPECT_EQ(find(main["wheel"], "soulstruct/base/textures/vcomp140.dll"), nullptr);
  // The wheel is rebuilt here too, since its containers are removed, but MSVCP is not replaced and
  // so keeps its stored method.
  EXPECT_EQ((*find(main["wheel"], MSVCP))["method"], "store");
}

// Layout checks run after the destination is complete.
struct LayoutCase {
  const char* name;
  // A plain function pointer, so the lambdas of the cases cannot capture anything; the main
  // wheel's members are handed in instead. The result is the list of outer members that follow the
  // add-on's file and the plain wheel.
  std::vector<Json> (*members)(const std::vector<Json>& main);
  bool with_tools;
  const char* message;
};

// Takes the list by value, so the caller's copy stays whole. Every member with exactly this name
// is dropped.
std::vector<Json> without(std::vector<Json> members, const std::string& name) {
  std::erase_if(members, [&](const Json& m) { return m["name"] == name; });
  return members;
}

// GoogleTest finds this overload through the type's namespace. Without it, the parameter would be
// printed as raw bytes, pointers included.
void PrintTo(const LayoutCase& c, std::ostream* os) {
  *os << c.name;
}

// WithParamInterface adds just the parameter; TestWithParam would bring in a second testing::Test
// beside the one Sanitize already has.
class SanitizeLayout : public Sanitize, public testing::WithParamInterface<LayoutCase> {};

TEST_P(SanitizeLayout, FailsAfterWritingTheWholeDestination) {
  const LayoutCase& c = GetParam();
  std::vector<Json> members{text_member("__init__.py", "addon", OUTER_TIME), plain_};
  for (Json& extra : c.members(main_wheel_members())) members.push_back(std::move(extra));
  build(members);
  EXPECT_EQ(test::validation_message([&] {
              sanitize(source_, destination_,
                       c.with_tools ? std::optional<fs::path>(tools_) : std::nullopt);
            }),
            c.message);
  // The refusal does not cut the output short: the destination already lists every outer member,
  // so a caller that catches the error still finds a complete file there.
  EXPECT_EQ(names(test::inspect_zip(destination_)["members"]),
            names(test::inspect_zip(source_)["members"]));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SanitizeLayout,
    testing::Values(
        LayoutCase{"NoContainers", [](const std::vector<Json>&) { return std::vector<Json>{}; },
                   false,
                   "Pinned Soulstruct package did not contain the expected removable game "
                   "containers"},
        LayoutCase{"RequiredContainerMissing",
                   [](const std::vector<Json>& main) {
                     // Three containers remain, so the check for having found none passes and the
                     // one for required containers is what fails.
                     return std::vector<Json>{wheel(MAIN_WHEEL, without(main, MTD_PATCH))};
                   },
                   false, "Soulstruct resource layout changed"},
        LayoutCase{"NoMarkerWheel",
                   [](const std::vector<Json>& main) {
                     // All containers are present, which leaves the missing marker as the only
                     // reason to fail.
                     return std::vector<Json>{wheel(MAIN_WHEEL, without(main, LUAC))};
                   },
                   true, "Portable Soulstruct tool layout changed"},
        LayoutCase{"TwoMarkerWheels",
                   [](const std::vector<Json>& main) {
                     // The second wheel holds nothing but the marker and a RECORD; LUAC alone is
                     // enough for it to count.
                     return std::vector<Json>{
                         wheel(MAIN_WHEEL, main),
                         wheel("wheels/soulstruct_extra-1.0-py3-none-any.whl",
                               {text_member(LUAC, "second"),
                                text_member("soulstruct_extra-1.0.dist-info/RECORD", "")})};
                   },
                   true, "Portable Soulstruct tool layout changed"}),
    [](const testing::TestParamInfo<LayoutCase>& param_info) { return param_info.param.name; });

TEST_F(Sanitize, TwoMarkerWheelsBothReceiveTheToolsBeforeTheCountFails) {
  std::vector<Json> members = standard();
  members.push_back(wheel(
      "wheels/soulstruct_extra-1.0-py3-none-any.whl",
      {text_member(LUAC, "second"), text_member("soulstruct_extra-1.0.dist-info/RECORD", "")}));
  build(members);
  EXPECT_EQ(test::validation_message([&] { sanitize(source_, destination_, tools_); }),
            "Portable Soulstruct tool layout changed");
  const Json packaged = test::inspect_zip(destination_)["members"];
  // Index 2 is the main wheel, and 4 the extra one appended after the four standard members. The
  // extra wheel had only LUAC, so vcomp140.dll in it can only have been added.
  for (const std::size_t i : {2u, 4u}) {
    EXPECT_NE(find(packaged[i]["wheel"], "soulstruct/base/textures/vcomp140.dll"), nullptr);
    EXPECT_TRUE(packaged[i]["record"]["ok"]);
  }
}

TEST_F(Sanitize, AMissingToolFileIsAPlatformError) {
  build(standard());
  fs::remove(tools_ / "vcomp140.dll");
  EXPECT_THROW(sanitize(source_, destination_, tools_), PlatformError);
}

TEST_F(Sanitize, AChangedWheelWithoutRecordIsAGenericFailure) {
  // Removing the containers changes this wheel even with no tools given, so its RECORD would need
  // rewriting and there is none. The other wheels are left out because they play no part in the
  // failure.
  build({wheel(MAIN_WHEEL, without(main_wheel_members(), "soulstruct-2.2.dist-info/RECORD"))});
  EXPECT_THROW(sanitize(source_, destination_), GenericFailure);
}

// Kept members keep their stored DOS date and time fields exactly, whatever the local time
// zone: the fields never pass through local time, which cannot hold a zero date, an hour that
// the change to summer time skips, or the other instance of an hour that repeats.
const std::vector<Json> KEPT_TIMES = {
    {1980, 0, 0, 0, 0, 0},        // a zero date, as some writers leave it
    {1980, 1, 1, 0, 0, 0},        // the first DOS time
    {2019, 3, 31, 2, 30, 0},      // skipped in Central Europe
    {2019, 10, 27, 2, 30, 0},     // repeated in Central Europe
    {2019, 3, 10, 2, 30, 0},      // skipped in Newfoundland
    {2107, 12, 31, 23, 59, 58}};  // the last DOS time

class SanitizeTimeZone : public Sanitize, public testing::WithParamInterface<const char*> {
 protected:
  // The C library may keep the zone it read earlier, so tzset has to run after TZ is set. That has
  // already happened by now, as zone_ is initialised when the fixture is constructed.
  void SetUp() override {
    Sanitize::SetUp();
    tzset();
  }
  // The override must end before tzset, or the test's zone would stay in force for later tests in
  // the same process. Leaving zone_ to the destructor would be too late for that.
  void TearDown() override {
    zone_.reset();
    tzset();
  }
  // Held by pointer so that TearDown can end it early. GetParam is already valid while the fixture
  // is being constructed.
  std::unique_ptr<test::ScopedEnv> zone_ = std::make_unique<test::ScopedEnv>("TZ", GetParam());
};

TEST_P(SanitizeTimeZone, KeptMembersKeepTheirStoredTimes) {
  std::vector<Json> main = main_wheel_members();
  std::vector<Json> outer;
  for (std::size_t i = 0; i < KEPT_TIMES.size(); ++i) {
    // The same times are used at both levels: inside a wheel that gets rebuilt, and on members of
    // the outer archive.
    main.push_back(
        text_member("soulstruct/kept/" + std::to_string(i) + ".py", "kept", KEPT_TIMES[i]));
    outer.push_back(text_member("addon/" + std::to_string(i) + ".py", "outer", KEPT_TIMES[i]));
  }
  Json changed = wheel(MAIN_WHEEL, main);
  // The wheels' own entries get awkward times as well: a zero date on the rebuilt wheel, and on
  // the copied one an hour that Berlin skips.
  changed["time"] = KEPT_TIMES[0];
  outer.push_back(changed);
  Json unchanged = plain_;
  unchanged["time"] = KEPT_TIMES[2];
  outer.push_back(unchanged);
  build(outer);
  sanitize(source_, destination_, tools_);

  const Json source = test::inspect_zip(source_)["members"];
  const Json packaged = test::inspect_zip(destination_)["members"];
  ASSERT_EQ(names(packaged), names(source));
  for (std::size_t i = 0; i < packaged.size(); ++i)
    EXPECT_EQ(packaged[i]["time"], source[i]["time"]) << packaged[i]["name"];
  // The six plain members take indices 0 to 5, which puts the rebuilt wheel at 6 and the unchanged
  // one at 7.
  const Json& rebuilt = packaged[KEPT_TIMES.size()]["wheel"];
  for (std::size_t i = 0; i < KEPT_TIMES.size(); ++i) {
    const std::string name = "soulstruct/kept/" + std::to_string(i) + ".py";
    // Stops the test here when the member is missing, as the next line dereferences the pointer.
    // That line compares with the literal time, not with the source listing, so an error made
    // while building the source would show too.
    ASSERT_NE(find(rebuilt, name), nullptr) << name;
    EXPECT_EQ((*find(rebuilt, name))["time"], KEPT_TIMES[i]) << name;
  }
  // The tools put in carry the fixed time in every zone.
  EXPECT_EQ((*find(rebuilt, "soulstruct/base/textures/vcomp140.dll"))["time"],
            (Json{2026, 1, 1, 0, 0, 0}));
}

INSTANTIATE_TEST_SUITE_P(Zones, SanitizeTimeZone,
                         testing::Values("UTC", "Europe/Berlin", "America/St_Johns",
                                         "Pacific/Kiritimati"),
                         [](const testing::TestParamInfo<const char*>& param_info) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so "Europe/Berlin" becomes "Europe_Berlin".
                           std::string name = param_info.param;
                           for (char& c : name)
                             if (c == '/') c = '_';
                           return name;
                         });

// Member names of every wheel follow the rules of the add-on's own names, and no two differ
// only in letter case: the add-on is unpacked where case is ignored.
struct WheelNameCase {
  const char* name;
  const char* member;
  // The first line of the expected message only; the test appends the second, which names the
  // wheel.
  const char* message;
};

void PrintTo(const WheelNameCase& c, std::ostream* os) {
  *os << c.name;
}

class SanitizeWheelNames : public Sanitize, public testing::WithParamInterface<WheelNameCase> {};

// The main wheel is valid and complete, so the bad name is the one thing left to refuse. For
// "Parent" the full text is "Unsafe package path: ../outside.py", then a line naming the plain
// wheel. In "CaseTwin" the message names the later of the two members.
TEST_P(SanitizeWheelNames, AreRefusedNamingTheWheel) {
  const WheelNameCase& c = GetParam();
  // In a wheel that would otherwise be copied unchanged.
  const Json bad = wheel("wheels/plain-1.0-py3-none-any.whl",
                         {text_member("plain/__init__.py", "plain"), text_member(c.member, "x"),
                          text_member("plain-1.0.dist-info/RECORD", "upstream record")});
  build({text_member("__init__.py", "addon", OUTER_TIME), wheel(MAIN_WHEEL, main_wheel_members()),
         bad});
  EXPECT_EQ(
      test::validation_message([&] { sanitize(source_, destination_, tools_); }),
      std::string(c.message) + "\nThe name is in the wheel wheels/plain-1.0-py3-none-any.whl.");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SanitizeWheelNames,
    testing::Values(
        WheelNameCase{"Parent", "../outside.py", "Unsafe package path: ../outside.py"},
        WheelNameCase{"Absolute", "/etc/cron.d/job", "Unsafe package path: /etc/cron.d/job"},
        WheelNameCase{"InnerParent", "plain/../../x.py", "Unsafe package path: plain/../../x.py"},
        WheelNameCase{"CaseTwin", "Plain/__init__.py",
                      "Duplicate or unexpected archive entry: Plain/__init__.py"}),
    [](const testing::TestParamInfo<WheelNameCase>& param_info) { return param_info.param.name; });

// A wheel is held in memory while it is rebuilt; one that would unpack beyond the stated limit
// is refused with a sentence of ours, not left to exhaust the memory.
TEST_F(Sanitize, AWheelTooLargeForMemoryIsRefusedUnderAMemoryCap) {
  if (!test::memory_cap_possible()) GTEST_SKIP() << "no memory cap under a sanitizer";
  // The zeros compress to very little, so the file on disk is small and only the unpacked size,
  // 300 MiB, passes the 256 MiB limit.
  build({text_member("__init__.py", "addon", OUTER_TIME), wheel(MAIN_WHEEL, main_wheel_members()),
         wheel("wheels/big-1.0-py3-none-any.whl",
               {Json{{"name", "big/data.bin"}, {"zeros", 300 << 20}},
                text_member("big-1.0.dist-info/RECORD", "")})});
  // The cap of 200 MiB is below the 300 MiB the wheel would need, so unpacking first and measuring
  // afterwards would run out of memory instead of giving this message. The text before the colon
  // is the type of the exception.
  EXPECT_EQ(test::run_with_memory_cap(std::uint64_t{200} << 20,
                                      [&] { sanitize(source_, destination_, tools_); }),
            "ValidationError: Archive member is too large to be handled in memory (over 256 MiB): "
            "wheels/big-1.0-py3-none-any.whl");
}

// A wheel within the limit but beyond the memory that is left gets a sentence of ours, not the
// library's bare "std::bad_alloc".
TEST_F(Sanitize, RunningOutOfMemoryIsSaidPlainly) {
  if (!test::memory_cap_possible()) GTEST_SKIP() << "no memory cap under a sanitizer";
  // 200 MiB is under the 256 MiB limit, so the size check lets the wheel through, but it cannot
  // fit under the 160 MiB cap. Both numbers have to keep that relation for the test to reach the
  // out-of-memory path.
  build({text_member("__init__.py", "addon", OUTER_TIME), wheel(MAIN_WHEEL, main_wheel_members()),
         wheel("wheels/big-1.0-py3-none-any.whl",
               {Json{{"name", "big/data.bin"}, {"zeros", 200 << 20}},
                text_member("big-1.0.dist-info/RECORD", "")})});
  EXPECT_EQ(test::run_with_memory_cap(std::uint64_t{160} << 20,
                                      [&] { sanitize(source_, destination_, tools_); }),
            "PlatformError: There is not enough memory to package the soulstruct add-on.\n"
            "Close other programs and run setup again.");
}

}  // namespace
}  // namespace gr
