/*
 * Tests the acquisition of the tools, first through its single functions (status texts,
 * environment, tree copy, browser search, command runner), then through whole runs of acquire().
 * The whole runs share a fixture that applies the rig's environment variables and keeps the cache
 * folder, the cancel flag and the list of reported statuses. A test arranges the kit, the rig or
 * the cache, calls acquire_now(), and then compares statuses, files and the receipt ready.json.
 * Statuses and the cancel flag carry over from one run to the next within a test, so a test that
 * runs twice clears what it checks again.
 */
#include "core/acquire/acquisition.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/failures.h"
#include "base/text.h"
#include "core/documents.h"
#include "core/inventory.h"
#include "core/package_paths.h"
#include "core/process.h"
#include "core/verify.h"
#include "platform/tool_names.h"
#include "support/add_on_steps.h"
#include "support/messages.h"
#include "support/online_rig.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/tool_rig.h"

namespace gr {
namespace {

namespace fs = std::filesystem;

// Hyphens become spaces and each word gets one capital followed by small letters, so "check-PIP"
// loses its capitals and gives "Check Pip".
TEST(CommandStatusText, EachWordCapitalisedNothingMore) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"install-cpp-build-tools", "Install Cpp Build Tools"},
      {"install-ffmpeg", "Install Ffmpeg"},
      {"download-icon-browser", "Download Icon Browser"},
      {"check-PIP", "Check Pip"}};
  for (const auto& [name, text] : cases) EXPECT_EQ(command_status_text(name), text) << name;
}

// The comparison is with the complete map, so a variable that slipped through would fail it as
// surely as a missing one. PYTHONUTF8 goes in as 0 and must come out as 1: the fixed value wins
// over the one passed in. The two CA bundle variables pass through unchanged.
TEST(DependencyEnvironment, RedirectingVariablesGoTheFixedOnesArrive) {
  const Environment env = dependency_environment({{"PYTHONPATH", "x"},
                                                  {"PYTHONSTARTUP", "x"},
                                                  {"PIP_INDEX_URL", "x"},
                                                  {"BLENDER_USER_SCRIPTS", "x"},
                                                  {"GLOAMREACH_PACKAGE_INDEX", "x"},
                                                  {"REQUESTS_CA_BUNDLE", "ca"},
                                                  {"CURL_CA_BUNDLE", "ca"},
                                                  {"PYTHONUTF8", "0"}});
  EXPECT_EQ(env, (Environment{{"CURL_CA_BUNDLE", "ca"},
                              {"PIP_DISABLE_PIP_VERSION_CHECK", "1"},
                              {"PYTHONDONTWRITEBYTECODE", "1"},
                              {"PYTHONIOENCODING", "utf-8"},
                              {"PYTHONUTF8", "1"},
                              {"REQUESTS_CA_BUNDLE", "ca"}}));
}

TEST(CopyTree, SkipsBytecodeFoldersAndKeepsWhatTheTargetHad) {
  test::TempDir dir;
  const fs::path source = dir / "Blender {ü} 5.2";
  test::write_file(source / "5.2/scripts/a.py", "a");
  test::write_file(source / "5.2/scripts/__pycache__/a.pyc", "stale");
  test::write_file(source / "blender", "program");
  // The execute permission is set here so that the check below can tell whether the copy carries
  // permissions as well as bytes.
  fs::permissions(source / "blender", fs::perms::owner_all);
  // The target already has a file of the same name, which the copy must replace, and one the
  // source lacks, which it must leave alone.
  test::write_file(dir / "target/blender", "old");
  test::write_file(dir / "target/kept.txt", "kept");
  CancelFlag cancel;
  copy_tree(source, dir / "target", cancel);
  EXPECT_EQ(test::read_file(dir / "target/blender"), "program");
  EXPECT_TRUE((fs::status(dir / "target/blender").permissions() & fs::perms::owner_exec) !=
              fs::perms::none);
  EXPECT_EQ(test::read_file(dir / "target/5.2/scripts/a.py"), "a");
  EXPECT_FALSE(fs::exists(dir / "target/5.2/scripts/__pycache__"));
  EXPECT_EQ(test::read_file(dir / "target/kept.txt"), "kept");
  // The flag is set before the call, so the copy has to notice it before it creates even the
  // target folder.
  cancel.set();
  EXPECT_THROW(copy_tree(source, dir / "again", cancel), Cancelled);
  EXPECT_FALSE(fs::exists(dir / "again"));
}

// A browser folder or program that cannot be examined (here a link to itself, which even root
// cannot follow) is the platform's failure, named as ours; a link to nothing is just absent.
TEST(FindBrowser, AnEntryThatCannotBeExaminedIsAPlatformFailure) {
  // The name comes from the platform code so that the looping link below has the file name the
  // search looks for.
  const std::string program = platform::browser_program();
  const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> cases = {
      {"a looping browser folder",
       [](const fs::path& downloads) {
         fs::create_directories(downloads);
         // A relative link target is resolved from the folder that holds the link, so this link
         // leads to itself.
         fs::create_directory_symlink("chromium_headless_shell-1",
                                      downloads / "chromium_headless_shell-1");
       }},
      {"a looping browser program", [&](const fs::path& downloads) {
         const fs::path folder = downloads / "chromium_headless_shell-1" / "chrome-linux";
         fs::create_directories(folder);
         fs::create_symlink(program, folder / program);
       }}};
  for (const auto& [name, make] : cases) {
    test::TempDir dir;
    make(dir / "browsers {ü}");
    EXPECT_THROW(find_browser(dir / "browsers {ü}", std::string(64, '0')), PlatformError) << name;
  }
  test::TempDir dir;
  fs::create_directories(dir / "browsers");
  // The same folder name as in the first looping case, but the link's target does not exist: the
  // answer is an empty result, not an exception.
  fs::create_directory_symlink("missing", dir / "browsers" / "chromium_headless_shell-1");
  EXPECT_EQ(find_browser(dir / "browsers", std::string(64, '0')), std::nullopt);
}

TEST(CommandRunner, AFailedCommandNamesItsLogAndCarriesTheFailure) {
  test::TempDir dir;
  fs::create_directories(dir / "logs");
  std::vector<std::string> statuses;
  CancelFlag cancel;
  const Environment env = current_environment();
  const CommandRunner run =
      command_runner(dir.path(), env, cancel, [&](const std::string& s) { statuses.push_back(s); });
  try {
    run("check-native-compiler", {"/bin/sh", "-c", "echo broken; exit 3"});
    FAIL();
  } catch (const RuntimeFailure& e) {
    EXPECT_EQ(std::string(e.what()), "Dependency setup failed. See " +
                                         (dir / "logs/check-native-compiler.log").string() +
                                         ". Resolve the reported problem and run setup again.");
    // The message is meant for the user, while the command's exit code travels in the nested
    // exception. With nothing nested, rethrow_if_nested returns and the FAIL() after it reports
    // that.
    try {
      std::rethrow_if_nested(e);
      FAIL();
    } catch (const CommandFailed& cause) {
      EXPECT_EQ(cause.returncode(), 3);
    }
  }
  // Both the status and the log's file name derive from the command's name: check-native-compiler
  // is reported as "Check Native Compiler" and logs to check-native-compiler.log.
  EXPECT_EQ(statuses, std::vector<std::string>{"Check Native Compiler"});
  EXPECT_EQ(test::read_file(dir / "logs/check-native-compiler.log"), "broken\n");
  // A missing program is the system's failure, not the runner's message.
  EXPECT_THROW(run("prepare-blender-bytecode", {(dir / "missing").string()}), PlatformError);
}

// Every file below `folder` with its bytes: what "changes nothing" is checked against.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  std::map<std::string, std::string> files;
  // A folder that does not exist counts as an empty one; the iterator would throw on it.
  if (!fs::exists(folder)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    // The lock file is the lock's own: taking the lock is not a change.
    if (entry.is_regular_file() && entry.path().filename() != "dependency.lock")
      files[entry.path().lexically_relative(folder).generic_string()] = test::read_file(entry);
  return files;
}

// Acquisitions in this process on the PC and network of the online rig: real tools, the real
// package index over HTTPS, real files.
class Acquisition : public testing::Test {
 protected:
  void SetUp() override {
    // PATH is saved before the rig's variables replace it. Tests later set this saved value to
    // make the fake winget disappear.
    if (const char* path = std::getenv("PATH")) own_path_ = path;
    for (const auto& [name, value] : rig_.environment())
      env_.push_back(std::make_unique<test::ScopedEnv>(name, value));
  }

  std::pair<fs::path, std::set<std::string>> acquire_now() {
    // Statuses are appended and not cleared here, so a test that looks at a second run's statuses
    // empties the list first.
    return acquire(rig_.kit(), cache_, cancel_,
                   [&](const std::string& text) { statuses_.push_back(text); });
  }
  fs::path folder() const {
    // The folder is named after the first 12 characters of the digest of kit.json, so another
    // manifest means another folder. weakly_canonical accepts a path whose end does not exist yet,
    // which lets tests ask for the folder before a run has made it, and gives a form that can be
    // compared with the path acquire() returns.
    return fs::weakly_canonical(cache_ / "dependencies" /
                                sha(rig_.kit() / "kit.json").substr(0, 12));
  }
  void edit_spec(const std::function<void(Json&)>& change) const {
    // Only dependencies.json changes. The cache folder's name depends on kit.json alone, so
    // folder() still gives the same path after an edit.
    Json spec = read(rig_.kit() / "dependencies.json");
    change(spec);
    atomic(rig_.kit() / "dependencies.json", spec);
  }
  // A ready overlay without running a tool: the kit's manifest alone, and its receipt.
  void fabricate_ready_overlay() const {
    const fs::path overlay = folder() / "kit";
    fs::create_directories(overlay);
    fs::copy_file(rig_.kit() / "kit.json", overlay / "kit.json");
    Json receipt = Json::object();
    receipt["schema"] = 1;
    receipt["kit_sha256"] = sha(rig_.kit() / "kit.json");
    // The inventory is taken once the overlay is complete. The receipt lies beside the overlay,
    // not in it, and so does not list itself.
    receipt["files"] = to_json(inventory(overlay));
    receipt["winget_packages"] = Json::object();
    receipt["source"] = "Downloaded and installed on this PC";
    atomic(folder() / "ready.json", receipt);
  }

  // Declared first because the rig and the cache path are built from it; members are destroyed in
  // reverse order, so the folder outlives both.
  test::TempDir dir_;
  test::OnlineRig rig_{dir_.path() / "rig"};
  std::vector<std::unique_ptr<test::ScopedEnv>> env_;
  // The name has a space, braces and a non-ASCII letter, so the runs of this fixture work below
  // such a path.
  fs::path cache_ = dir_.path() / "build {ü} x";
  CancelFlag cancel_;
  std::vector<std::string> statuses_;
  // The search path without the rig's winget.
  std::string own_path_;
};

TEST_F(Acquisition, AFabricatedReadyOverlayIsReused) {
  // The refusals below start from this overlay, which is otherwise used as it stands.
  fabricate_ready_overlay();
  const auto [overlay, paths] = acquire_now();
  EXPECT_EQ(paths, std::set<std::string>{"kit.json"});
  // A single status means that the check accepted the overlay: a repair would have added a second
  // one.
  EXPECT_EQ(statuses_, std::vector<std::string>{"Checking Downloaded Dependencies"});
}

// Refusals that come before any work and leave the dependency folder exactly as it was.
TEST_F(Acquisition, RefusalsBeforeAnyWorkChangeNothing) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string message;
  };
  // Each case starts from an overlay that would be reused as it stands, so the refusal can come
  // only from what the case arranges.
  const std::vector<Case> cases = {
      {"another kit identity",
       [&] {
         Json receipt = read(folder() / "ready.json");
         receipt["kit_sha256"] = std::string(64, 'a');
         atomic(folder() / "ready.json", receipt);
       },
       "Dependency cache identity mismatch"},
      {"schema 2 with no winget either",
       [&] {
         // Two things are wrong here, the schema and the missing winget. The expected message
         // fixes the order: the specification is judged before winget is looked for.
         edit_spec([](Json& spec) { spec["schema"] = 2; });
         env_.push_back(std::make_unique<test::ScopedEnv>("PATH", own_path_));
       },
       "Unsupported dependency specification"},
      {"no winget though the overlay is ready",
       [&] { env_.push_back(std::make_unique<test::ScopedEnv>("PATH", own_path_)); },
       "Winget is required. Install Microsoft App Installer, then run setup again."},
  };
  const std::string spec = test::read_file(rig_.kit() / "dependencies.json");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(cache_);
    fabricate_ready_overlay();
    c.arrange();
    // Taken after the case has made its own edits, so that these do not count as changes by the
    // acquisition.
    const auto before = snapshot(cache_);
    statuses_.clear();
    EXPECT_EQ(test::validation_message([&] { acquire_now(); }), c.message);
    EXPECT_EQ(snapshot(cache_), before);
    EXPECT_TRUE(statuses_.empty());
    // Drops the PATH override a case may have added behind the ones from SetUp, which brings the
    // rig's winget back for the next case.
    env_.resize(rig_.environment().size());
    test::write_file(rig_.kit() / "dependencies.json", spec);
  }
}

// A kit or PC that differs from the pinned tools fails at the command that notices it, keeps
// what was made and writes no receipt.
TEST_F(Acquisition, ToolsThatAreNotThePinnedOnesFailWhereTheyAreNoticed) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string last_status;
    // Receives the run as a function, because the cases expect different exception types and check
    // them differently.
    std::function<void(const std::function<void()>&)> expect_failure;
  };
  const std::vector<Case> cases = {
      {"another numpy",
       [&] {
         // Only the numpy pin matters to this case. The install itself goes through, and the
         // difference comes to light in the later native compiler check.
         test::write_file(rig_.kit() / "requirements-conversion.txt",
                          "numpy==2.4.0\nmeshoptimizer==0.2.30a0\npillow\nzstandard\nplaywright\n");
       },
       "Check Native Compiler",
       [&](const std::function<void()>& run) {
         try {
           run();
           ADD_FAILURE() << "no failure";
         } catch (const RuntimeFailure& e) {
           EXPECT_EQ(std::string(e.what()),
                     "Dependency setup failed. See " +
                         (folder() / "logs" / "check-native-compiler.log").string() +
                         ". Resolve the reported problem and run setup again.");
         }
       }},
      {"a Blender that is not 5.2",
       [&] {
         edit_spec([](Json& spec) { spec["winget"]["blender"]["version"] = "5.3.0"; });
         const fs::path blender = rig_.pc().program_files() / "Blender Foundation" / "Blender 5.3";
         test::write_program(blender / "blender", "echo 'Blender 5.3.0'");
         // The interpreter lies under 5.3/python, whereas the package check on the rig's usual
         // Blender runs the one under 5.2/python. The expected PlatformError is the one the runner
         // gives for a program that is missing, not the failure of a command that ran.
         test::write_program(blender / "5.3" / "python" / "bin" / "python", "exec python3 \"$@\"");
       },
       "Check Blender Packages",
       [&](const std::function<void()>& run) { EXPECT_THROW(run(), PlatformError); }},
      {"a browser with another digest",
       [&] { edit_spec([](Json& spec) { spec["browser_exe_sha256"] = std::string(64, '0'); }); },
       "Download Icon Browser",
       [&](const std::function<void()>& run) {
         EXPECT_EQ(test::validation_message(run),
                   "The icon tool failed verification. Run setup again to retry.");
       }},
  };
  const std::string spec = test::read_file(rig_.kit() / "dependencies.json");
  const std::string requirements = test::read_file(rig_.kit() / "requirements-conversion.txt");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(cache_);
    c.arrange();
    statuses_.clear();
    c.expect_failure([&] { acquire_now(); });
    // Stops the test here if nothing was reported, since back() on an empty vector is undefined.
    ASSERT_FALSE(statuses_.empty());
    EXPECT_EQ(statuses_.back(), c.last_status);
    EXPECT_FALSE(fs::exists(folder() / "ready.json"));
    EXPECT_TRUE(fs::exists(folder() / "kit" / "kit.json"));
    // Both kit files are put back for the next case. The Blender 5.3 folder stays on the rig, so
    // the last case runs with it present, though the restored specification no longer names its
    // version.
    test::write_file(rig_.kit() / "dependencies.json", spec);
    test::write_file(rig_.kit() / "requirements-conversion.txt", requirements);
  }
}

TEST_F(Acquisition, AnEarlierFileIsKeptAndAnEmptyReceiptIsRepaired) {
  // Written before the first run, and outside the tool folders. A foreign file inside a tool
  // folder fares differently: the repair test below expects it to be removed.
  test::write_file(folder() / "kit" / "notes" / "earlier {ü}.txt", "left by an earlier run");
  auto [overlay, paths] = acquire_now();
  EXPECT_EQ(overlay, folder() / "kit");
  EXPECT_TRUE(paths.contains("notes/earlier {ü}.txt"));
  std::set<std::string> listed;
  for (const FileRecord& row : inventory(overlay)) listed.insert(row.path);
  EXPECT_EQ(paths, listed);

  Json receipt = read(folder() / "ready.json");
  // An empty list accounts for none of the files present, so the check must reject the receipt
  // although every tool is intact.
  receipt["files"] = Json::array();
  atomic(folder() / "ready.json", receipt);
  statuses_.clear();
  std::tie(overlay, paths) = acquire_now();
  // An assertion that ends the test, because the next lines index into the list.
  ASSERT_GE(statuses_.size(), 3u);
  EXPECT_EQ(statuses_[0], "Checking Downloaded Dependencies");
  EXPECT_EQ(statuses_[1], "Repairing Downloaded Dependencies");
  EXPECT_EQ(statuses_.back(), "Verifying Acquired Tools");
  const Json repaired = read(folder() / "ready.json");
  listed.clear();
  for (const Json& row : repaired["files"]) listed.insert(row["path"].get<std::string>());
  EXPECT_EQ(listed, paths);
  EXPECT_TRUE(listed.contains("notes/earlier {ü}.txt"));
  EXPECT_TRUE(listed.contains("tools/io_soulstruct.zip"));
}

TEST_F(Acquisition, CancellingDuringACommandKeepsItsLogAndWritesNoReceipt) {
  // Blender's interpreter writes a line and then works until it is ended.
  test::write_program(rig_.pc().program_files() / "Blender Foundation" / "Blender 5.2" / "5.2" /
                          "python" / "bin" / "python",
                      "echo 'checking the packages'\nexec sleep 600");
  // Ends the polling thread if the run finishes without the expected log line; otherwise join()
  // would wait for ever.
  std::atomic<bool> done = false;
  std::thread canceller([&] {
    const fs::path log = folder() / "logs" / "check-blender-packages.log";
    while (!done) {
      // Waiting for the line in the log, not just for the file, makes sure the command has started
      // and is at work when the flag is set.
      if (fs::exists(log) && test::read_file(log).find("checking") != std::string::npos) {
        cancel_.set();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  // An EXPECT and not an ASSERT: returning early would destroy a thread that has not been joined,
  // which terminates the whole program.
  EXPECT_THROW(acquire_now(), Cancelled);
  done = true;
  canceller.join();
  EXPECT_EQ(statuses_.back(), "Check Blender Packages");
  EXPECT_EQ(test::read_file(folder() / "logs" / "check-blender-packages.log"),
            "checking the packages\n");
  EXPECT_FALSE(fs::exists(folder() / "ready.json"));
}

// The package paths of a receipt with their digests.
std::map<std::string, std::string> receipt_rows(const fs::path& receipt) {
  std::map<std::string, std::string> rows;
  // Kept in a variable because the loop refers into it; before C++23, a temporary in the loop's
  // header would be gone before the first pass.
  const Json document = read(receipt);
  for (const Json& row : document.at("files"))
    rows[row.at("path").get<std::string>()] = row.at("sha256").get<std::string>();
  return rows;
}

// The first listed path that ends with `tail` and begins with `head`.
std::string listed_path(const std::map<std::string, std::string>& rows, const std::string& head,
                        const std::string& tail) {
  for (const auto& [path, digest] : rows)
    if (path.starts_with(head) && path.ends_with(tail)) return path;
  std::string near;
  // The length is tested before a path is added, so the list stops soon after 2000 characters and
  // the last path may run past that.
  for (const auto& [path, digest] : rows)
    if (path.starts_with(head) && near.size() < 2000) near += "\n  " + path;
  ADD_FAILURE() << "nothing listed like " << head << "..." << tail << "; listed:" << near;
  // The failure is already recorded, and the test goes on with a made-up path. A caller that looks
  // it up in the receipt then finds nothing.
  return head + "..." + tail;
}

// Damage in every tool the acquisition makes, found by one check: the repair makes each tool
// again from the pinned inputs, so every damaged file holds what its inputs produce, and
// nothing that no input produced is certified.
TEST_F(Acquisition, ARepairRestoresEveryDamagedToolFile) {
  acquire_now();
  // The digests of the undamaged first run are the reference for everything the repair makes.
  const std::map<std::string, std::string> first = receipt_rows(folder() / "ready.json");
  // The files cover the Python environment, Blender's extra packages, the Blender copy with a
  // compiled startup file, and the icon renderer. Where a folder or file name varies with the
  // Python version, as with site-packages and .pyc files, the path is looked up by its beginning
  // and end.
  const std::vector<std::string> damaged = {
      listed_path(first, "tools/python/", "site-packages/numpy/__init__.py"),
      listed_path(first, "tools/python/", "site-packages/pip/__init__.py"),
      "tools/blender-extras/numpy/__init__.py",
      "tools/blender/5.2/scripts/startup/sample_startup.py",
      listed_path(first, "tools/blender/5.2/scripts/startup/__pycache__/", ".pyc"),
      "tools/icon-renderer/chromium/resources.pak"};
  const fs::path overlay = folder() / "kit";
  // Each stays usable (a comment added, bytes after the end), so nothing but the check can
  // notice.
  for (const std::string& path : damaged) {
    ASSERT_TRUE(first.contains(path)) << path;
    test::write_file(safe(overlay, path), test::read_file(safe(overlay, path)) + "\n# damaged\n");
  }
  // A file in a tool folder that no input makes.
  test::write_file(overlay / "tools" / "python" / "added.txt", "not from any input");
  // And one that went missing.
  const fs::path missing =
      safe(overlay,
           listed_path(first, "tools/python/", "site-packages/pip/_vendor/packaging/version.py"));
  fs::remove(missing);

  statuses_.clear();
  const auto [unused, paths] = acquire_now();
  ASSERT_GE(statuses_.size(), 2u);
  EXPECT_EQ(statuses_[1], "Repairing Downloaded Dependencies");
  const std::map<std::string, std::string> repaired = receipt_rows(folder() / "ready.json");
  for (const std::string& path : damaged) {
    // The file on disk and its row in the new receipt are compared separately. A receipt that had
    // merely recorded the damaged bytes would fail the second check, and an old digest kept for a
    // file that was not remade would fail the first.
    EXPECT_EQ(sha(safe(overlay, path)), first.at(path)) << path;
    EXPECT_EQ(repaired.at(path), first.at(path)) << path;
  }
  EXPECT_TRUE(fs::exists(missing));
  EXPECT_FALSE(repaired.contains("tools/python/added.txt"));
  EXPECT_FALSE(fs::exists(overlay / "tools" / "python" / "added.txt"));
}

// A stop while the environment is made, at moments of its pip's installation, leaves a half
// made environment; the next acquisition makes it afresh and certifies a whole one.
TEST_F(Acquisition, AStopWhileTheEnvironmentIsMadeIsMadeGoodByTheNextRun) {
  const fs::path environment = folder() / "kit" / "tools" / "python";
  // Whether anything below the environment, at any depth, matches.
  const auto found = [&](const std::function<bool(const fs::path&)>& match) {
    // The environment may not exist yet and changes while it is walked. An error therefore ends
    // the search with "not found" instead of throwing in the polling thread, and the next poll
    // looks again.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(environment, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
      if (match(it->path())) return true;
    return false;
  };
  const std::vector<std::pair<const char*, std::function<bool()>>> moments = {
      {"as pip's files arrive",
       [&] { return found([](const fs::path& p) { return p.filename() == "pip"; }); }},
      {"as pip's vendored packages arrive",
       [&] { return found([](const fs::path& p) { return p.filename() == "_vendor"; }); }},
      {"as pip's record arrives", [&] {
         return found([](const fs::path& p) {
           // Other installed packages have a RECORD too; the parent folder's name, beginning with
           // "pip-", singles out pip's own.
           return p.filename() == "RECORD" &&
                  p.parent_path().filename().string().starts_with("pip-");
         });
       }}};
  for (const auto& [name, reached] : moments) {
    SCOPED_TRACE(name);
    fs::remove_all(cache_);
    cancel_.clear();
    std::atomic<bool> done = false;
    std::thread stopper([&] {
      while (!done) {
        if (reached()) {
          cancel_.set();
          return;
        }
        // A much shorter pause than in the test above, because these moments pass quickly while
        // pip is being installed.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    EXPECT_THROW(acquire_now(), Cancelled);
    done = true;
    stopper.join();
    EXPECT_FALSE(fs::exists(folder() / "ready.json"));

    // The flag must be cleared or the next run would stop as well. The cache is deliberately not
    // removed: the half made environment is what this run starts from.
    cancel_.clear();
    statuses_.clear();
    ASSERT_NO_THROW(acquire_now());
    const std::map<std::string, std::string> rows = receipt_rows(folder() / "ready.json");
    // pip's own programs beside the interpreter, and pip whole.
    const fs::path interpreter = platform::environment_interpreter();
    // Called only for the failure it records when nothing matches. With an interpreter in bin, the
    // path looked for begins with tools/python/bin/pip, and the empty tail accepts any ending.
    listed_path(rows, "tools/python/" + interpreter.parent_path().generic_string() + "/pip", "");
    listed_path(rows, "tools/python/", "site-packages/pip/_vendor/packaging/version.py");
    CancelFlag never;
    // The -I option makes Python ignore the PYTHON variables and the user's own packages, so the
    // import has to succeed from the environment itself.
    EXPECT_NO_THROW(run_command(
        {(environment / interpreter).string(), "-I", "-c", "import pip._vendor.packaging.version"},
        dir_.path(), current_environment(), dir_.path() / "import.log", never))
        << test::read_file(dir_.path() / "import.log");
  }
}

TEST_F(Acquisition, ASecondAcquisitionFailsAtOnceWhileTheFirstHoldsTheLock) {
  // The first promise tells this thread that the lock is held, the second lets the first run go
  // on. In between, the first run stands still inside its status callback, so the second attempt
  // is certain to meet a held lock.
  std::promise<void> holding, go;
  std::shared_future<void> released = go.get_future().share();
  std::exception_ptr first_failure;
  std::thread first([&] {
    bool held = false;
    try {
      acquire(rig_.kit(), cache_, cancel_, [&](const std::string& text) {
        if (text == "Preparing Local Tool Environment") {
          held = true;
          holding.set_value();
          released.wait();
        }
      });
    } catch (...) {
      // An exception that left the thread's function would terminate the program, so it is kept
      // and examined after the join.
      first_failure = std::current_exception();
    }
    // Without this, a first run that ended early would leave the main thread waiting for ever. The
    // flag prevents a second set_value, which would throw.
    if (!held) holding.set_value();
  });
  holding.get_future().wait();
  // Reading this is no race: the first thread either stored it before fulfilling the promise or is
  // still waiting in the callback.
  if (first_failure) {
    first.join();
    FAIL() << "the first acquisition ended before it held the lock";
  }
  CancelFlag second_cancel;
  std::vector<std::string> second_statuses;
  EXPECT_EQ(test::validation_message([&] {
              acquire(rig_.kit(), cache_, second_cancel,
                      [&](const std::string& text) { second_statuses.push_back(text); });
            }),
            "Another setup or game session is using this folder");
  EXPECT_TRUE(second_statuses.empty());
  // The first one is cancelled at its next command and lets the folder go.
  cancel_.set();
  // Released only after the flag is set, so the first run finds the cancellation as soon as it
  // continues and does not start on the real work.
  go.set_value();
  first.join();
  // Rethrowing an empty exception pointer is undefined, so the test must end here if the first run
  // did not fail.
  ASSERT_TRUE(first_failure);
  EXPECT_THROW(std::rethrow_exception(first_failure), Cancelled);
  EXPECT_EQ(test::outcome_of_lock(folder() / "dependency.lock"), "taken");
}

// The acquisition's own durable steps, on the rig of the tests above (support/add_on_steps.h).
class AddOnSteps : public Acquisition {
 protected:
  void SetUp() override {
    Acquisition::SetUp();
    // Made after the base SetUp, when the rig's variables are in place, and given the folder of
    // the fixture's own rig.
    steps_.emplace(dir_.path() / "rig", dir_.path() / "steps");
  }
  // Optional so that its construction can wait for SetUp. As a member of the derived class it is
  // destroyed before the rig and the environment it works with.
  std::optional<test::AddOnSteps> steps_;
};

// In process, through the fault disk.
TEST_F(AddOnSteps, StoppedAtAnyDurableOperationTrustNothingHalfWritten) {
  test::expect_stops_trust_nothing_half_written(*steps_, "acquisition");
}

// GoogleTest makes a new fixture for each test, so this one does not start from the cache the
// stops above worked on.
TEST_F(AddOnSteps, AFullDiskFailsTheWriteNamingItsFileAndLeavesNothingTrusted) {
  test::expect_full_disk_leaves_nothing_trusted(*steps_);
}

}  // namespace
}  // namespace gr
