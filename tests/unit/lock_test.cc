/*
 * Checks that a lock file admits one holder at a time, within a process and between processes, and
 * that failures are told apart: a busy lock, a refused path and a platform error. On POSIX systems
 * a forked child plays the other process and reports through a pipe, either trying the lock once
 * or holding it until it is killed. The remaining tests run on every platform and look at the
 * file's content, refused paths, a full disk and a folder in the file's place.
 */
#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <string>

#include "base/failures.h"
#include "core/documents.h"
#include "support/links.h"
#include "support/messages.h"
#include "support/small_volume.h"
#include "support/temp_dir.h"

namespace gr {
namespace {

namespace fs = std::filesystem;
using test::outcome_of_lock;

const std::string kBusy = "Another setup or game session is using this folder";

// Other processes here are forks; windows_lock_test.cc runs its own between processes.
#ifndef _WIN32

std::string read_all(int fd) {
  // The loop ends when read reports end of file or an error. End of file comes only after every
  // write end is closed, so the caller has to close its own copy first.
  std::string text;
  char buffer[256];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// Another process tries the lock once and reports what happened.
std::string outcome_in_other_process(const fs::path& file) {
  int pipe_fds[2];
  EXPECT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    // The child leaves through _exit after reporting, so it runs neither the destructors of
    // objects copied from the parent, a held Lock among them, nor the rest of the tests.
    const std::string outcome = outcome_of_lock(file);
    (void)!::write(pipe_fds[1], outcome.data(), outcome.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  // The pipe is drained before the wait; in the other order, a child blocked on a full pipe could
  // never exit.
  const std::string outcome = read_all(pipe_fds[0]);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return outcome;
}

// Another process that takes the lock and holds it until it is killed.
class Holder {
 public:
  explicit Holder(const fs::path& file) {
    int pipe_fds[2];
    EXPECT_EQ(::pipe(pipe_fds), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(pipe_fds[0]);
      // An exception must not leave this block, or the child would unwind into the test runner and
      // go on as a second copy of it.
      try {
        Lock lock(file);
        (void)!::write(pipe_fds[1], "held", 4);
        // pause returns after a handled signal, so the loop keeps the lock held until SIGKILL.
        for (;;) ::pause();
      } catch (...) {
        ::_exit(1);
      }
    }
    ::close(pipe_fds[1]);
    char buffer[4];
    // This blocks until the child has the lock or has given up, so no test has to guess how long
    // that takes. A child that fails exits without writing, read returns 0 and held_ stays false.
    held_ = ::read(pipe_fds[0], buffer, sizeof buffer) == 4;
    ::close(pipe_fds[0]);
  }
  ~Holder() { kill(); }
  bool held() const { return held_; }
  void kill() {
    // Makes a second call harmless, such as the destructor's after an explicit kill. It also keeps
    // -1 from reaching ::kill, where it would address every process the caller may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    // Waiting ensures that the child is gone, and its descriptors closed, before the caller tries
    // the lock again.
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

TEST(Lock, ASecondProcessFailsWhileHeldAndSucceedsAfterwards) {
  test::TempDir dir;
  const fs::path file = dir / "cache/setup.lock";
  {
    Lock lock(file);
    EXPECT_EQ(outcome_in_other_process(file), kBusy);
  }
  EXPECT_EQ(outcome_in_other_process(file), "taken");
}

// A bare POSIX record lock would not pass: it is granted again to the process that holds it, and
// it is dropped when that process closes any descriptor of the file.
TEST(Lock, ASecondLockInTheSameProcessFails) {
  test::TempDir dir;
  const fs::path file = dir / "session.lock";
  {
    Lock first(file);
    EXPECT_EQ(outcome_of_lock(file), kBusy);
    // The refused attempt must not have released the first holder's lock.
    EXPECT_EQ(outcome_in_other_process(file), kBusy);
  }
  EXPECT_EQ(outcome_of_lock(file), "taken");
}

// SIGKILL lets no destructor run, so the release has to come from the system. The file itself
// stays behind with its "0" and does not count as a held lock.
TEST(Lock, AKilledHolderReleasesTheLock) {
  test::TempDir dir;
  const fs::path file = dir / "dependency.lock";
  Holder holder(file);
  ASSERT_TRUE(holder.held());
  EXPECT_EQ(outcome_of_lock(file), kBusy);
  holder.kill();
  EXPECT_EQ(outcome_of_lock(file), "taken");
  EXPECT_EQ(test::read_file(file), "0");
}

#endif  // !_WIN32

// A new file gets the single byte "0", while content that is already there survives taking and
// releasing the lock.
TEST(Lock, ContentOfTheLockFile) {
  test::TempDir dir;
  struct Case {
    const char* name;
    const char* before;  // nullptr: no file yet
    const char* after;
  };
  for (const Case& c :
       {Case{"new.lock", nullptr, "0"}, Case{"empty.lock", "", "0"},
        Case{"text.lock", "held by someone\n", "held by someone\n"}, Case{"one.lock", "1", "1"}}) {
    if (c.before) test::write_file(dir / c.name, c.before);
    { Lock lock(dir / c.name); }
    EXPECT_EQ(test::read_file(dir / c.name), c.after) << c.name;
  }
}

// "nul" is a device name on Windows but is refused on every platform. For the linked folder the
// last check matters too: the refusal must come before a file is created in the link's target.
TEST(Lock, UnsafeNamesAndLinkedFoldersAreRefused) {
  test::TempDir dir;
  EXPECT_THROW(Lock(dir / "nul"), ValidationError);
  fs::create_directories(dir / "real");
  if (!test::make_directory_link(dir / "real", dir / "alias"))
    GTEST_SKIP() << "this system creates no symbolic links";
  EXPECT_THROW(Lock(dir / "alias/setup.lock"), ValidationError);
  EXPECT_FALSE(fs::exists(dir / "real/setup.lock"));
}

TEST(Lock, AFullDiskIsAPlatformErrorNamingTheFileNotAnotherSession) {
  test::SmallVolume volume(64 * 1024);
  if (!volume.mounted()) GTEST_SKIP() << volume.why_not();
  volume.fill();
  const fs::path file = volume / "build" / "setup.lock";
  try {
    Lock lock(file);
    FAIL() << "the lock was taken on a full disk";
  } catch (const PlatformError& e) {
    EXPECT_EQ(e.code(), std::errc::no_space_on_device);
    EXPECT_NE(std::string(e.what()).find(test::text_of(file)), std::string::npos) << e.what();
  }
  // With room again the same file takes the lock and gets its byte.
  volume.empty();
  EXPECT_EQ(outcome_of_lock(file), "taken");
  EXPECT_EQ(test::read_file(file), "0");
}

TEST(Lock, AFolderInPlaceOfTheFileIsAPlatformError) {
  test::TempDir dir;
  fs::create_directories(dir / "setup.lock");
  EXPECT_THROW(Lock(dir / "setup.lock"), PlatformError);
}

}  // namespace
}  // namespace gr
