/*
 * Checks that status entries reach a log file intact and that a run's outcome ends up in that
 * file. The StatusLog tests open a log, write entries and read the file back through the file
 * system, often while the log is still open. The RunLogged tests hand run_logged a callable, then
 * compare its return code and the text left on disk. Outside Windows, a last test puts a private
 * temporary folder into several unacceptable states and expects the same refusal for each. Every
 * test works in its own temporary folder, so no state passes between them.
 */
#include "setup/status_log.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/failures.h"
#include "platform/files.h"
#include "platform/user_folders.h"
#include "support/temp_dir.h"

namespace gr::setup {
namespace {

// Expected texts are built with the platform's line end, so the same comparisons hold whether that
// is one character or two.
const std::string EOL = platform::line_end();

TEST(StatusLog, EachEntryReachesTheFileAtOnceWithPlatformLineEnds) {
  test::TempDir dir;
  const fs::path path = dir / "a/b/status.log";
  StatusLog log(path);
  EXPECT_EQ(test::read_file(path), "");
  log.write("Checking Game Files");
  // Readable while the log is still open: nothing waits in a buffer.
  EXPECT_EQ(test::read_file(path), "Checking Game Files" + EOL);
  // Both "\n" and "\r\n" end a line and come out as EOL. In "\n\r" only the "\n" is a line end, so
  // the "\r" stays as the first character of "lone CR".
  log.write("Heading\nfirst detail\r\nsecond detail\n\rlone CR");
  // An empty entry still gets its line end, which is why two EOL follow each other in the expected
  // text.
  log.write("");
  log.write("caf\xc3\xa9");
  EXPECT_EQ(test::read_file(path), "Checking Game Files" + EOL + "Heading" + EOL + "first detail" +
                                       EOL + "second detail" + EOL + "\rlone CR" + EOL + EOL +
                                       "caf\xc3\xa9" + EOL);
  log.close();
}

TEST(StatusLog, OpeningEmptiesAnExistingLog) {
  test::TempDir dir;
  // The old text is longer than the new one, so a log that overwrote from the start without
  // emptying the file would leave a visible tail.
  test::write_file(dir / "status.log", "left from an earlier run, longer than the new text\n");
  StatusLog log(dir / "status.log");
  log.write("new");
  log.close();
  EXPECT_EQ(test::read_file(dir / "status.log"), "new" + EOL);
}

TEST(StatusLog, ALogThatAnotherRunWritesIsLeftAlone) {
  test::TempDir dir;
  const fs::path path = dir / "setup-status.log";
  StatusLog first(path);
  first.write("Checking Build Kit");
  EXPECT_THROW(
      {
        try {
          StatusLog second(path);
        } catch (const ValidationError& e) {
          EXPECT_EQ(std::string(e.what()),
                    "Another setup is writing this status log: " + path.string() +
                        "\nWait for it to finish, or choose another log with --status-log.");
          // The message is checked here and the exception passed on, because EXPECT_THROW has to
          // see it to check its type.
          throw;
        }
      },
      ValidationError);
  // The first log must still work after the refused opening. Finding both entries shows that the
  // second opening neither emptied the file nor cut off its writer.
  first.write("Checking Game Files");
  EXPECT_EQ(test::read_file(path), "Checking Build Kit" + EOL + "Checking Game Files" + EOL);
  first.close();

  // Once the first run has closed it, the next run empties it as usual.
  StatusLog next(path);
  next.write("Installation Verified");
  next.close();
  EXPECT_EQ(test::read_file(path), "Installation Verified" + EOL);
}

TEST(StatusLog, FolderThatCannotBeCreatedIsAPlatformError) {
  test::TempDir dir;
  // A plain file stands where the log's parent folder would have to be, so that folder cannot be
  // made.
  test::write_file(dir / "file", "");
  EXPECT_THROW(StatusLog(dir / "file/status.log"), PlatformError);
}

TEST(RunLogged, SuccessKeepsTheModesEntriesAndCode) {
  test::TempDir dir;
  const int code = run_logged(dir / "log", false, [](const StatusSink& status, const CancelFlag&) {
    status("Preparing Setup Files");
    status("Setup Files Verified");
    return 0;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(test::read_file(dir / "log"),
            "Preparing Setup Files" + EOL + "Setup Files Verified" + EOL);
}

TEST(RunLogged, AnyFailureBecomesItsDiagnosticTextAsOneEntry) {
  test::TempDir dir;
  const int code =
      run_logged(dir / "log", false, [](const StatusSink& status, const CancelFlag&) -> int {
        status("Checking Build Kit");
        try {
          throw PlatformError("Cannot read file: kit.json", {});
        } catch (...) {
          // Thrown inside the handler, this carries the PlatformError as its nested cause. The log
          // shows the outer failure first, split at its line break, and then the cause after
          // "Caused by".
          std::throw_with_nested(ValidationError("Kit is unusable\nRepair the kit."));
        }
      });
  EXPECT_EQ(code, 1);
  EXPECT_EQ(test::read_file(dir / "log"),
            "Checking Build Kit" + EOL + "ValidationError: Kit is unusable" + EOL +
                "Repair the kit." + EOL + "Caused by PlatformError: Cannot read file: kit.json" +
                EOL);

  // Failures outside the Failure kinds are caught the same way.
  EXPECT_EQ(run_logged(dir / "log", false,
                       [](const StatusSink&, const CancelFlag&) -> int {
                         throw std::logic_error("broken");
                       }),
            1);
  // Only this line is left because the second run emptied the log that the first run had filled.
  EXPECT_EQ(test::read_file(dir / "log"), "GenericFailure: broken" + EOL);
}

#ifndef _WIN32
// The extract-only mode's default log has a fixed name. In the shared temporary folder it goes
// into a folder of the user's own, which no other user can have made, entered or replaced.
TEST(PrivateTempFolder, IsMadeForTheUserAloneAndRefusedOtherwise) {
  test::TempDir shared;
  const fs::path folder = shared / ("gloamreach-" + std::to_string(::getuid()));
  const auto mode_of = [](const fs::path& path) {
    // lstat describes the name itself, so a link put in the folder's place would not pass with the
    // mode of its target.
    struct stat st {};
    ::lstat(path.c_str(), &st);
    // Keeps the permission, set-id and sticky bits and drops the file type, so the result compares
    // directly with 0700.
    return st.st_mode & 07777;
  };
  const mode_t umask_before = ::umask(0);  // the folder's mode must not depend on the umask
  EXPECT_EQ(platform::private_temp_folder(shared.path()), folder);
  ::umask(umask_before);
  // With a umask of 0 a folder made with default rights would be 0777, so 0700 has to come from
  // the call itself.
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(platform::private_temp_folder(shared.path()), folder);  // reused

  struct Case {
    const char* name;
    std::function<bool()> make;  // false: cannot be made here
  };
  // Each case starts from an acceptable folder, made by the loop below, and spoils it in one way.
  const std::vector<Case> cases{
      {"open to others", [&] { return ::chmod(folder.c_str(), 0755) == 0; }},
      {"a link to a folder of the user's",
       [&] {
         // The link's target is itself a 0700 folder of the user's, so being a link is the only
         // ground for refusal.
         fs::create_directory(shared / "mine");
         ::chmod((shared / "mine").c_str(), 0700);
         fs::remove(folder);
         fs::create_directory_symlink(shared / "mine", folder);
         return true;
       }},
      {"a file",
       [&] {
         fs::remove(folder);
         test::write_file(folder, "");
         return ::chmod(folder.c_str(), 0600) == 0;
       }},
      // Another user's folder: only a privileged test can make one.
      {"another user's folder",
       [&] {
         fs::remove(folder);
         fs::create_directory(folder);
         ::chmod(folder.c_str(), 0700);
         // Run as root, this gives the folder to user 65534 and leaves the group as it is. For
         // anyone else it names the present owner, and the last condition returns false, so the
         // case is skipped.
         return ::chown(folder.c_str(), ::getuid() == 0 ? 65534 : ::getuid(),
                        static_cast<gid_t>(-1)) == 0 &&
                ::getuid() == 0;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears whatever the case before left under this name, be it folder, link or file. The chmod
    // sets 0700 whatever the umask is.
    fs::remove_all(folder);
    fs::create_directory(folder);
    ::chmod(folder.c_str(), 0700);
    if (!c.make()) continue;
    try {
      platform::private_temp_folder(shared.path());
      ADD_FAILURE() << "accepted";
    } catch (const ValidationError& e) {
      EXPECT_EQ(std::string(e.what()),
                "The temporary folder is not yours alone: " + folder.string() +
                    "\nIt must be a folder of yours that others cannot use, not a link. Remove "
                    "it, or set TMPDIR to a folder of your own.");
    }
  }
}
#endif

}  // namespace
}  // namespace gr::setup
