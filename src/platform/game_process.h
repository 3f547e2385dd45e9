// The game engine as a child process: unlike a supervised tool, it runs in the foreground,
// reads the launcher's standard input, and is never ended by the launcher.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace gr::platform {

namespace fs = std::filesystem;

struct GameStart {
  // UTF-8 texts; the first is the full path of the program.
  std::vector<std::string> arguments;
  fs::path working_folder;
  // The complete environment of the child.
  std::map<std::string, std::string> environment;
  // Created or emptied; they receive the child's standard output and standard error.
  fs::path output_log;
  fs::path error_log;
  // A lock file's descriptor that the program inherits (POSIX), so that the lock lasts as
  // long as the program runs, even when the launcher is killed first. -1: none. Ignored on
  // Windows, where a lock ends with the process that took it.
  std::intptr_t held_lock = -1;
};

// Creates (or empties) both logs, starts the program with standard input inherited, waits for
// it to end and closes the logs. Returns the program's exit code unchanged; on POSIX a program
// ended by a signal gives 128 plus the signal number, as shells report it. Throws
// PlatformError when a log cannot be created or the program cannot be started.
// While the program runs, a request to stop the launcher does not end it: on POSIX a SIGINT,
// SIGTERM or SIGHUP sent to the launcher is passed on to the program (a terminal's Ctrl-C
// reaches the program by itself), and the launcher goes on waiting for the program; on Windows
// a console's Ctrl-C and Ctrl-Break reach the program by themselves and do not end the launcher.
int run_game(const GameStart& start);

}  // namespace gr::platform
