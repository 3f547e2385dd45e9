/*
 * Checks how a generated payload becomes the current release of an installation, and how that
 * release and its launcher are verified later. PublishSetup builds a payload with its receipt in a
 * temporary tree; publish then checks sources and payload, copies into a ".pending" staging folder
 * under "releases", and switches current.json to the finished release. The tests damage, cancel,
 * starve or stop that path at chosen points and look at what is left on disk. The identity in a
 * Publication is taken when publication() is called, so tests that damage the sources must call it
 * first.
 */
#include "core/install/release.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <set>

#include "base/failures.h"
#include "core/documents.h"
#include "core/inventory.h"
#include "core/package_paths.h"
#include "core/verify.h"
#include "platform/files.h"
#include "support/fault_disk.h"
#include "support/install_fixture.h"
#include "support/messages.h"
#include "support/small_volume.h"
#include "support/temp_dir.h"

namespace gr {
namespace {

namespace fs = std::filesystem;
using test::failure_message;
using test::text_of;

// Release folders are named by this key, a hyphen and eight random-looking hex digits.
constexpr const char* KEY = "0123456789ab";

// A generated payload in a work folder, ready to publish into an empty installation.
class PublishSetup {
 public:
  // The payload files must exist before write_receipt runs, since it reads their sizes and hashes.
  // The fixture `f` is a member, so it is ready before this body starts.
  PublishSetup() {
    fs::create_directories(f.target);
    test::write_file(payload() / "engine" / "zodazurur.exe", "engine");
    test::write_file(payload() / "mods" / "a.txt", "abc");
    write_receipt(f.sources());
  }

  fs::path payload() const { return f.dir / "work" / "payload"; }

  // Records the listed files as they are now, so changing one afterwards makes the receipt
  // disagree with the payload. Files left out of `paths` count as unlisted when the payload is
  // checked.
  void write_receipt(const Json& source_identity, const std::vector<std::string>& paths = {
                                                      "engine/zodazurur.exe", "mods/a.txt"}) {
    Json receipt = Json::object();
    receipt["files"] = Json::array();
    for (const std::string& path : paths)
      receipt["files"].push_back(
          to_json(FileRecord{path, fs::file_size(payload() / path), sha(payload() / path)}));
    // A null identity leaves the key out altogether, which is how the "no source identity" case is
    // made.
    if (!source_identity.is_null()) receipt["source_identity"] = source_identity;
    // A key that publication has no use for here; the receipt in the release must still equal this
    // one byte for byte.
    receipt["notes"] = "carried along";
    atomic(payload() / "payload.json", receipt);
  }

  // Calls f.sources() each time, so the identity describes the sources at the moment of the call,
  // not at construction.
  Publication publication() const {
    Publication p;
    p.target = f.target;
    p.work = f.dir / "work";
    p.work_key = KEY;
    p.identity = Json::object();
    p.identity["kit_sha256"] = std::string(64, 'c');
    p.identity["sources"] = f.sources();
    // The "version" object has to reappear unchanged in current.json.
    p.manifest = Json::parse(R"({"payload": "payload", "version": {"major": 2}})");
    p.disc = f.disc;
    p.dsr = f.dsr;
    p.launcher_source = f.launcher;
    return p;
  }

  // Publishes; `cancel`, when given, is set once the status text `cancel_at` arrives.
  fs::path publish_now(CancelFlag* cancel = nullptr, const std::string& cancel_at = "") {
    CancelFlag unset;
    // The status callback runs inside publish, so setting the flag there cancels at a known step
    // without a second thread or any timing.
    return publish(publication(), cancel ? *cancel : unset, [&](const std::string& s) {
      statuses.push_back(s);
      if (cancel && s == cancel_at) cancel->set();
    });
  }

  test::InstallFixture f;
  std::vector<std::string> statuses;
};

// GoogleTest makes a new fixture object for each test, so each one starts with its own payload and
// an empty target.
class Release : public ::testing::Test, public PublishSetup {};

TEST_F(Release, PublishCopiesVerifiesAndSwitches) {
  EXPECT_EQ(publish_now(), f.target);
  // The whole list is compared, so an added, missing or reordered status text fails here.
  EXPECT_EQ(statuses, (std::vector<std::string>{"Verifying Source Files", "Installing Gloamreach",
                                                "Installation Complete"}));
  ASSERT_EQ(f.releases().size(), 1u);
  const fs::path release = f.releases()[0];
  const std::string id = release.filename().string();
  // Twelve characters of key, one hyphen and eight hex digits make 21.
  ASSERT_EQ(id.size(), 21u);
  EXPECT_EQ(id.substr(0, 13), std::string(KEY) + "-");
  // npos means that no character outside the lower-case hex digits was found.
  EXPECT_EQ(id.substr(13).find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(inventory(release), inventory(payload()));
  EXPECT_EQ(test::read_file(release / "payload.json"), test::read_file(payload() / "payload.json"));

  Json expected = Json::object();
  expected["schema"] = 1;
  expected["release"] = "releases/" + id;
  // Null because this is the first publication into an empty target.
  expected["previous"] = nullptr;
  expected["disc"] = text_of(f.disc);
  expected["version"] = Json{{"major", 2}};
  expected["identity"] = publication().identity;
  // Compares the file's text rather than parsed values, so the document's formatting is checked as
  // well.
  EXPECT_EQ(test::read_file(f.target / "current.json"), document_text(expected));
  EXPECT_EQ(read(f.target / "installation.json").at("state"), "ready");
}

// Each case breaks one precondition and expects its exact message. Receipt and payload are
// otherwise kept consistent, so that no other check can answer first.
TEST_F(Release, PublicationRefusals) {
  struct Case {
    const char* name;
    std::function<void(PublishSetup&)> damage;
    // A function instead of a string, because the size message contains a path in the case's own
    // temporary folder.
    std::function<std::string(PublishSetup&)> message;
  };
  const std::vector<Case> cases{
      {"extra file", [](PublishSetup& r) { test::write_file(r.payload() / "mods" / "b.txt", "x"); },
       [](PublishSetup&) { return "Unlisted installation files"; }},
      {"other disc path",
       [](PublishSetup& r) {
         // Only the disc's path differs; a payload made from another location must not be
         // published under this identity.
         Json sources = r.f.sources();
         sources["disc"]["path"] = "/elsewhere/tp.iso";
         r.write_receipt(sources);
       },
       [](PublishSetup&) { return "Generated payload source identity mismatch"; }},
      {"no source identity", [](PublishSetup& r) { r.write_receipt(Json()); },
       [](PublishSetup&) { return "Generated payload source identity mismatch"; }},
      {"no game executable",
       [](PublishSetup& r) {
         // The receipt is written again without the executable, so files and receipt agree and
         // only the missing game is left to complain about.
         fs::remove_all(r.payload() / "engine");
         r.write_receipt(r.f.sources(), {"mods/a.txt"});
       },
       [](PublishSetup&) {
         return "The generated payload does not list the game: engine/zodazurur.exe";
       }},
      {"file changed size",
       [](PublishSetup& r) { test::write_file(r.payload() / "mods" / "a.txt", "abcd"); },
       [](PublishSetup& r) {
         // The receipt recorded "abc", 3 bytes, and the file now holds "abcd", 4 bytes, so the
         // size alone settles it.
         return "File size mismatch: " + text_of(r.payload() / "mods" / "a.txt") +
                "\nExpected 3 bytes, found 4. Download setup again or repair the affected "
                "installation.";
       }},
      {"game file changed",
       [](PublishSetup& r) { test::write_file(r.f.dsr / test::source_files()[1], "patched"); },
       [](PublishSetup&) {
         return "Game files changed during conversion. Wait for the game update to finish, then "
                "run setup again.";
       }},
      {"game file deleted", [](PublishSetup& r) { fs::remove(r.f.dsr / test::source_files()[1]); },
       [](PublishSetup&) {
         return "Game files changed during conversion. Wait for the game update to finish, then "
                "run setup again.";
       }},
      {"game file replaced by a folder",
       [](PublishSetup& r) {
         // The file has to go first, because a folder cannot be created over it.
         fs::remove(r.f.dsr / test::source_files()[1]);
         fs::create_directory(r.f.dsr / test::source_files()[1]);
       },
       [](PublishSetup&) {
         return "Game files changed during conversion. Wait for the game update to finish, then "
                "run setup again.";
       }},
      {"disc deleted", [](PublishSetup& r) { fs::remove(r.f.disc); },
       [](PublishSetup&) {
         return "Game files changed during conversion. Wait for the game update to finish, then "
                "run setup again.";
       }},
      {"disc changed",
       [](PublishSetup& r) {
         // Opening for both input and output keeps the existing contents, so a single byte at
         // offset 5000 is written and the disc is not emptied.
         std::fstream disc(r.f.disc, std::ios::in | std::ios::out | std::ios::binary);
         disc.seekp(5000);
         disc.put('x');
       },
       [](PublishSetup&) {
         return "Game files changed during conversion. Wait for the game update to finish, then "
                "run setup again.";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh setup for each case, so that damage does not add up from one row to the next.
    PublishSetup r;
    const Publication p = r.publication();  // the identity from before the damage
    c.damage(r);
    EXPECT_EQ(failure_message([&] { publish(p, CancelFlag(), ignore_status()); }), c.message(r));
    // Every refusal comes before the first write below "releases", so not even a staging folder is
    // left.
    EXPECT_FALSE(fs::exists(r.f.target / "releases"));
    EXPECT_FALSE(fs::exists(r.f.target / "current.json"));
  }
}

TEST_F(Release, EveryFileOfTheReleaseAndTheLauncherIsOnTheDiskOnceItIsPublished) {
  publish_now();
  ASSERT_EQ(f.releases().size(), 1u);
  // The launcher's folder is named by the first 12 hex digits of the program's hash.
  std::vector<fs::path> files{f.target / "launchers" / sha(f.launcher).substr(0, 12) /
                              "Gloamreach.exe"};
  for (const auto& entry : fs::recursive_directory_iterator(f.releases()[0]))
    if (entry.is_regular_file()) files.push_back(entry.path());
  // The launcher, the two payload files and payload.json. The count guards against a loop that
  // passes because it found nothing.
  ASSERT_EQ(files.size(), 4u);
  for (const fs::path& file : files) {
    const std::optional<std::uint64_t> pages = test::unwritten_pages(file);
    if (!pages) GTEST_SKIP() << "this system does not tell which pages wait to be written";
    // Pages still waiting in memory would be lost in a power cut although current.json already
    // names the release.
    EXPECT_EQ(*pages, 0u) << file;
  }
}

// A receipt that cannot be opened surfaces as the file system's error, not as a refusal about the
// payload's contents.
TEST_F(Release, MissingReceiptIsAPlatformError) {
  fs::remove(payload() / "payload.json");
  EXPECT_THROW(publish_now(), PlatformError);
}

TEST_F(Release, CancelledCopyLeavesStagingBehind) {
  CancelFlag cancel;
  // This status comes after the sources are verified and before the copy is done, so a staging
  // folder already exists when the flag is noticed.
  EXPECT_THROW(publish_now(&cancel, "Installing Gloamreach"), Cancelled);
  EXPECT_EQ(f.pending().size(), 1u);
  EXPECT_TRUE(f.releases().empty());
  EXPECT_FALSE(fs::exists(f.target / "current.json"));
  // The next publication removes it and succeeds.
  publish_now();
  EXPECT_TRUE(f.pending().empty());
  EXPECT_EQ(f.releases().size(), 1u);
}

// Cleaning up must match the full pattern of twelve lower-case hex digits, a hyphen, eight more
// and ".pending". The names kept below each break it: no key at all, upper case, seven digits at
// the end, an underscore for the hyphen.
TEST_F(Release, TheNextPublicationRemovesOnlyStagingFoldersOfItsOwnNaming) {
  CancelFlag cancel;
  EXPECT_THROW(publish_now(&cancel, "Installing Gloamreach"), Cancelled);
  ASSERT_EQ(f.pending().size(), 1u);
  const fs::path releases = f.target / "releases";
  // Killed while copying, with nested folders: removed like the cancelled one.
  test::write_file(releases / "a1b2c3d4e5f6-0f9e8d7c.pending" / "engine" / "zodazurur.exe", "x");
  // Names that publication never gives, and a link in place of a staging folder, stay.
  // (The upper-case id differs from the one above in more than letter case, which Windows
  // file names ignore.)
  const std::vector<std::string> kept{"notes.pending", "ABCDEF012345-0F9E8D7C.pending",
                                      "a1b2c3d4e5f6-0f9e8d7.pending",
                                      "a1b2c3d4e5f6_0f9e8d7c.pending"};
  for (const std::string& name : kept) test::write_file(releases / name / "mine.txt", name);
  const fs::path outside = f.dir / "outside";
  test::write_file(outside / "mine.txt", "outside");
  std::error_code no_links;  // Windows may refuse to make links
  // The name fits the pattern, so only its being a link protects it. Cleaning up must neither
  // remove it nor follow it into the folder outside.
  fs::create_directory_symlink(outside, releases / "0123456789ab-00000000.pending", no_links);
  // The name fits here too, but this is a file and not a folder, so it stays.
  test::write_file(releases / "0123456789ab-11111111.pending", "a file of that name");

  publish_now();
  EXPECT_EQ(f.releases().size(), 1u);
  // A set, because directory entries come in no fixed order.
  std::set<std::string> left;
  for (const fs::path& folder : f.pending()) left.insert(folder.filename().string());
  std::set<std::string> expected(kept.begin(), kept.end());
  // Where the link could not be made, it cannot be expected to be left either.
  if (!no_links) expected.insert("0123456789ab-00000000.pending");
  expected.insert("0123456789ab-11111111.pending");
  EXPECT_EQ(left, expected);
  for (const std::string& name : kept)
    EXPECT_EQ(test::read_file(releases / name / "mine.txt"), name);
  EXPECT_EQ(test::read_file(outside / "mine.txt"), "outside");
}

// Publication checks that the installation's volume has room for everything it writes (the
// release and the launcher copy) before it writes any of it.
struct Room {
  // Also used as the suffix of the test's name, so it may hold only letters, digits and
  // underscores and must be unique.
  const char* name;
  std::uint64_t payload_bytes;   // of one more payload file
  std::uint64_t launcher_bytes;  // of the program copied as the launcher
  bool launcher_installed;       // its copy is already in the installation
  bool fits;
};

void PrintTo(const Room& c, std::ostream* os) {
  *os << c.name;
}

class PublishOnASmallVolume : public ::testing::TestWithParam<Room>, public PublishSetup {};

TEST_P(PublishOnASmallVolume, ChecksTheRoomForTheReleaseAndTheLauncherFirst) {
  constexpr std::uint64_t MB = 1024 * 1024;
  test::SmallVolume volume(2 * MB);
  if (!volume.mounted()) GTEST_SKIP() << volume.why_not();
  test::write_file(payload() / "mods" / "big.bin", std::string(GetParam().payload_bytes, 'b'));
  // big.bin has to be listed, or publication would refuse it as unlisted before the question of
  // room comes up.
  write_receipt(f.sources(), {"engine/zodazurur.exe", "mods/a.txt", "mods/big.bin"});
  test::write_file(f.launcher, std::string(GetParam().launcher_bytes, 'l'));
  Publication p = publication();
  // Only the target moves to the small volume; the work folder stays where it was, so the space
  // needed there is that of the release and the launcher.
  p.target = volume / "Gloamreach";
  fs::create_directories(p.target);
  // Installed before publishing, so its bytes are already taken from the free space and must not
  // be asked for a second time.
  if (GetParam().launcher_installed) install_launcher(p.target, f.launcher);

  CancelFlag unset;
  const auto quiet = [](const std::string&) {};
  if (GetParam().fits) {
    EXPECT_EQ(publish(p, unset, quiet), p.target);
    return;
  }
  const std::string message = failure_message([&] { publish(p, unset, quiet); });
  // The first 24 characters are exactly the quoted start; the volume is looked for separately
  // because its path differs between runs.
  EXPECT_EQ(message.substr(0, 24), "Not enough free space on") << message;
  EXPECT_NE(message.find(volume.path().string()), std::string::npos) << message;
  // Nothing was written: no release, no staging folder, no launcher, no record.
  EXPECT_TRUE(!fs::exists(p.target / "releases") || fs::is_empty(p.target / "releases"));
  EXPECT_EQ(fs::exists(p.target / "launchers"), GetParam().launcher_installed);
  EXPECT_FALSE(fs::exists(p.target / "current.json"));
}

// The volume holds 2048 KB. 512 + 512 fits; 1024 + 1536 is 2560, too much although the release
// alone would fit; 3072 fails by itself. In the last row 900 KB are in place already and 768 more
// make 1668, but counting the launcher twice would give 2568 and a wrong refusal.
INSTANTIATE_TEST_SUITE_P(
    Publications, PublishOnASmallVolume,
    ::testing::Values(Room{"BothFit", 512 * 1024, 512 * 1024, false, true},
                      Room{"TheReleaseAloneFits", 1024 * 1024, 1536 * 1024, false, false},
                      Room{"TheReleaseDoesNotFit", 3 * 1024 * 1024, 1024, false, false},
                      Room{"TheLauncherIsAlreadyThere", 768 * 1024, 900 * 1024, true, true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A publication stopped at any of its durable operations, by a kill or a power loss, leaves an
// installation whose documents read, whose current release verifies and whose launcher under
// its real name is the program; the next publication completes it and leaves no staging
// folder. In process, through the fault disk: the same on Windows.
class StoppedPublication : public ::testing::Test, public PublishSetup {
 protected:
  // Returns its findings as texts instead of asserting, so that the sweep can call it at each stop
  // and collect them.
  std::vector<std::string> whole() const {
    std::vector<std::string> failures;
    for (const auto& entry : fs::recursive_directory_iterator(f.target)) {
      const std::string path = entry.path().string();
      // Documents in a staging folder may be cut off halfway; nothing refers to them yet, so they
      // are not judged.
      if (entry.path().extension() != ".json" || path.find(".pending") != std::string::npos)
        continue;
      try {
        read(entry.path());
      } catch (const std::exception& e) {
        failures.push_back(std::string("a document does not read: ") + e.what());
      }
    }
    const fs::path current = f.target / "current.json";
    // No current.json is a valid state: the publication was stopped before its first switch.
    if (fs::exists(current)) {
      try {
        const std::string release = read(current).at("release").get<std::string>();
        if (release.ends_with(".pending")) failures.push_back("current.json names " + release);
        // Checks the files against the receipt of the release that current.json names, so a switch
        // made before the copy was complete is caught here.
        verify_rows(f.target / release, read(f.target / release / "payload.json").at("files"),
                    "payload.json");
      } catch (const std::exception& e) {
        failures.push_back(std::string("the current release does not verify: ") + e.what());
      }
    }
    const fs::path launcher =
        f.target / "launchers" / sha(f.launcher).substr(0, 12) / "Gloamreach.exe";
    // A missing launcher is accepted. One under its real name must be whole, because an unfinished
    // copy there would pass for the program.
    if (fs::exists(launcher) && sha(launcher) != sha(f.launcher))
      failures.push_back("the launcher under its real name is not the program");
    return failures;
  }
};

TEST_F(StoppedPublication, LeavesAWholeInstallationThatTheNextPublicationCompletes) {
  test::Sweep sweep;
  sweep.scope = f.target;
  // Kept outside the target, which the reset removes entirely.
  sweep.stash = f.dir / "stash";
  CancelFlag unset;
  const auto quiet = [](const std::string&) {};
  // Publishes once, so the run under test replaces an existing release. That is the harder case:
  // the old release must stay usable until the switch.
  sweep.reset = [&] {
    fs::remove_all(f.target);
    fs::create_directories(f.target);
    publish(publication(), unset, quiet);
  };
  sweep.work = [&] { publish(publication(), unset, quiet); };
  sweep.check_stopped = [&] { return whole(); };
  // Stricter than after a stop: a completed publication must also have a current release and no
  // staging folder.
  sweep.check_finished = [&] {
    std::vector<std::string> failures = whole();
    if (!fs::exists(f.target / "current.json")) failures.push_back("no current.json");
    if (!f.pending().empty()) failures.push_back("a staging folder is left");
    return failures;
  };
  // A sample, as the preload suite's test run takes: spread over the run and after renames.
  const test::SweepFigures figures = test::sweep(sweep, true, 6);
  test::record_figures("publication", figures);
  // Each stopping point that was tried must have held.
  EXPECT_EQ(figures.held, figures.points);
}

TEST_F(Release, VerificationOfTheCurrentRelease) {
  publish_now();
  const Json current = f.current();
  const fs::path release = f.target / current.at("release").get<std::string>();
  EXPECT_NO_THROW(verify_release(f.target, current, f.sources(), CancelFlag(), f.launcher));

  // The release itself is intact; only the sources asked about differ from those it was made from.
  Json other = f.sources();
  other["dsr"] = "/elsewhere";
  EXPECT_THROW(verify_release(f.target, current, other, CancelFlag(), f.launcher), ValidationError);

  test::write_file(release / "stray.txt", "x");
  EXPECT_EQ(failure_message(
                [&] { verify_release(f.target, current, f.sources(), CancelFlag(), f.launcher); }),
            "Unlisted installation files");
  // The stray file goes before the next damage, so that the missing file is the only fault to
  // report.
  fs::remove(release / "stray.txt");
  fs::remove(release / "mods" / "a.txt");
  EXPECT_EQ(failure_message(
                [&] { verify_release(f.target, current, f.sources(), CancelFlag(), f.launcher); }),
            "Required file is missing: " + text_of((release / "mods" / "a.txt").make_preferred()) +
                "\nDownload setup again or repair the affected installation.");

  Json no_release = current;
  // A record that names no release must give a plain failure, not an escaping JSON error.
  no_release.erase("release");
  EXPECT_THROW(verify_release(f.target, no_release, f.sources(), CancelFlag(), f.launcher),
               GenericFailure);
}

// The receipt read ahead (while the game files are hashed) changes no outcome: whatever state
// the release is in, the check answers as when it reads the receipt itself, and a read of
// another release than the one checked is not used.
TEST_F(Release, AReceiptReadAheadAnswersAsReadingItThen) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& release)> damage;
  };
  const std::vector<Case> cases = {
      {"intact", [](const fs::path&) {}},
      {"receipt not JSON", [](const fs::path& r) { test::write_file(r / "payload.json", "{"); }},
      {"receipt missing", [](const fs::path& r) { fs::remove(r / "payload.json"); }},
      {"receipt not an object",
       [](const fs::path& r) { test::write_file(r / "payload.json", "[]"); }},
      {"malformed row",
       [](const fs::path& r) {
         // Removes the size from the second row only; the receipt is still valid JSON, so the
         // fault lies in the row itself.
         Json receipt = read(r / "payload.json");
         receipt["files"][1].erase("bytes");
         atomic(r / "payload.json", receipt);
       }},
      {"file missing", [](const fs::path& r) { fs::remove(r / "mods" / "a.txt"); }},
      {"file changed", [](const fs::path& r) { test::write_file(r / "mods" / "a.txt", "abd"); }},
      {"stray file", [](const fs::path& r) { test::write_file(r / "stray.txt", "x"); }},
  };
  // Turns success and failure alike into a text, so that both ways of checking can be compared in
  // full, message included.
  const auto outcome = [&](const Json& current, ReceiptReadAhead* ahead) {
    try {
      verify_release(f.target, current, f.sources(), CancelFlag(), f.launcher, ahead);
      return std::string("verified");
    } catch (const std::exception& e) {
      return diagnostic_text(e);
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(f.target);
    fs::create_directories(f.target);
    publish_now();
    const Json current = f.current();
    c.damage(f.target / current.at("release").get<std::string>());
    // Without a read-ahead the check reads the receipt itself; this answer is the reference for
    // the same damaged release.
    const std::string expected = outcome(current, nullptr);
    // Created after the damage, so it reads the same receipt as the reference run did.
    ReceiptReadAhead ahead(f.target);
    EXPECT_EQ(outcome(current, &ahead), expected);
  }

  // Read ahead for one release, then asked about another: that one's receipt is read.
  fs::remove_all(f.target);
  fs::create_directories(f.target);
  publish_now();
  const Json first = f.current();
  // Begins while the first release is current and is handed over only after the second has
  // replaced it.
  ReceiptReadAhead ahead(f.target);
  // Makes the two receipts differ: the first lists mods/a.txt, which the second release lacks, so
  // using the wrong receipt could not end in "verified".
  fs::remove(payload() / "mods" / "a.txt");
  write_receipt(f.sources(), {"engine/zodazurur.exe"});
  publish_now();
  const Json second = f.current();
  ASSERT_NE(first.at("release"), second.at("release"));
  EXPECT_EQ(outcome(second, &ahead), "verified");
  // Once taken, nothing is left to take: the receipt is read again. A read-ahead that is never
  // used ends with its object.
  EXPECT_EQ(outcome(second, &ahead), "verified");
  { ReceiptReadAhead dropped(f.target); }
}

TEST(Launcher, CopiesOnlyWhenMissingOrDifferent) {
  test::TempDir dir;
  const fs::path program = dir / "setup" / "gloamreach-setup";
  test::write_file(program, "program bytes");
  fs::permissions(program, fs::perms::owner_read | fs::perms::owner_write | fs::perms::owner_exec);
  // A month back, so that a copied time cannot be confused with the time of copying.
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24 * 30);
  fs::last_write_time(program, old_time);
  const fs::path target = dir / "Gloamreach";
  const std::string folder = sha(program).substr(0, 12);
  const fs::path launcher = target / "launchers" / folder / "Gloamreach.exe";
  const fs::path play = target / "Play Gloamreach.cmd";
  const std::string end = platform::line_end();
  // In a batch file %~dp0 is the file's own folder with a backslash at the end. The dot after it
  // in the last argument keeps that backslash from standing before the closing quote, where it
  // would escape the quote.
  const std::string play_text = "@echo off" + end + "\"%~dp0launchers\\" + folder +
                                "\\Gloamreach.exe\" --play \"%~dp0.\"" + end;

  install_launcher(target, program);
  EXPECT_EQ(test::read_file(launcher), "program bytes");
  // Windows keeps only a read-only flag, and the execute bits it reports follow the file name.
  const fs::perms kept =
      platform::case_insensitive_paths() ? fs::perms::owner_write : fs::perms::all;
  EXPECT_EQ(fs::status(launcher).permissions() & kept, fs::status(program).permissions() & kept);
  // The program's time as the file system keeps it (100 ns steps on Windows).
  EXPECT_EQ(fs::last_write_time(launcher), fs::last_write_time(program));
  // Rules out that both times match merely because both are recent.
  EXPECT_LT(fs::last_write_time(launcher),
            fs::file_time_type::clock::now() - std::chrono::hours(24));
  EXPECT_EQ(test::read_file(play), play_text);

  // An intact launcher is left alone; the batch file is written again.
  const platform::FileStamp before = platform::stamp(launcher);
  test::write_file(play, "edited");
  install_launcher(target, program);
  EXPECT_EQ(platform::stamp(launcher), before);
  EXPECT_EQ(test::read_file(play), play_text);

  // A damaged one is replaced.
  test::write_file(launcher, "damaged");
  install_launcher(target, program);
  EXPECT_EQ(test::read_file(launcher), "program bytes");
}

TEST(Launcher, AFullDiskLeavesNoLauncherAndSaysSo) {
  test::TempDir dir;
  const fs::path program = dir / "gloamreach-setup";
  test::write_file(program, std::string(512 * 1024, 'p'));
  // Half the program's size, so the copy must run out of room.
  test::SmallVolume volume(256 * 1024);
  if (!volume.mounted()) GTEST_SKIP() << volume.why_not();
  const fs::path target = volume / "Gloamreach";
  const fs::path launcher = target / "launchers" / sha(program).substr(0, 12) / "Gloamreach.exe";

  try {
    install_launcher(target, program);
    FAIL() << "a launcher larger than the disk was copied";
  } catch (const PlatformError& e) {
    EXPECT_EQ(e.code(), std::errc::no_space_on_device);
    EXPECT_EQ(std::string(e.what()),
              "Cannot copy the launcher: " + text_of(launcher) + "\n" +
                  std::make_error_code(std::errc::no_space_on_device).message());
  }
  // The folder may remain, but no partial copy in it, neither under the real name nor under a
  // temporary one.
  EXPECT_TRUE(fs::is_empty(launcher.parent_path()));
  // The batch file would point to a launcher that is not there, so it must not be written after a
  // failed copy.
  EXPECT_FALSE(fs::exists(target / "Play Gloamreach.cmd"));
}

TEST(RegularFiles, ListsFilesAsPackagePaths) {
  test::TempDir dir;
  test::write_file(dir / "a" / "b" / "c.txt", "c");
  test::write_file(dir / "top.txt", "t");
  // Folders are not listed themselves, so an empty one leaves no trace in the result.
  fs::create_directories(dir / "empty");
  std::error_code ec;
  // The error is ignored on purpose: links are left out of the list, so the expected result is the
  // same whether or not this one was made.
  fs::create_symlink(dir / "top.txt", dir / "link.txt", ec);  // where links can be made
  std::vector<std::string> files = regular_files(dir.path());
  // The order of a directory walk is unspecified, so the names are sorted before comparing.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"a/b/c.txt", "top.txt"}));
}

}  // namespace
}  // namespace gr
