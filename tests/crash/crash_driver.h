// The crash driver: runs a scenario once to count its durable operations, then once per crash
// point with the process killed (or a power loss simulated) right before that operation,
// reruns the same command and checks what must hold after any interruption.
//
// Every scenario runs in one world: the program laid out as installed (app/) and the player's
// files (inputs/), which no run changes, and the folder state/, which holds everything the
// runs write (kit cache, build folder, installation, local data, TEMP). Only operations below
// state/ count. The state a scenario starts from is made once and copied back before each
// crash.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace gr::crash {

namespace fs = std::filesystem;

struct World {
  fs::path base;   // everything of this scenario
  fs::path app;    // the program with the embedded kit, as installed
  fs::path disc;   // the player's disc image
  fs::path dsr;    // the player's game folder
  fs::path state;  // what the runs change; the crash points' scope
  fs::path kit_cache = state / "kit-cache";
  fs::path cache = state / "build";
  fs::path target = state / "Gloamreach Install";
  fs::path local = state / "local data";
  fs::path temp = state / "tmp";

  explicit World(const fs::path& base_folder);

  fs::path program() const { return app / "gloamreach-setup"; }
  std::vector<std::string> extract_args() const;
  std::vector<std::string> install_args() const;
  // The launcher copy in the installation (after a successful installation).
  fs::path launcher() const;
  // The variables every run gets: a home, local data and TEMP inside state/, instant steps.
  std::map<std::string, std::optional<std::string>> environment() const;
};

struct Command {
  fs::path program;
  std::vector<std::string> args;
  // Variables of this command beyond the world's (a test rig's).
  std::map<std::string, std::string> environment = {};
};

// One line of the preload library's log: an operation and its path(s). The setup's
// operations and its tools' ("tool:write" ...) are numbered apart.
struct Operation {
  long number = 0;
  std::string what;
  std::string path;
  std::string second;
  bool tool() const { return what.starts_with("tool:"); }
};

struct Scenario {
  std::string name;
  // Brings state/ to where the scenario starts (the world's app/ and inputs/ exist). The driver
  // keeps the result and restores it before each crash.
  std::function<void(const World&)> prepare;
  // The command whose operations are crashed, and that is rerun after each crash.
  std::function<Command(const World&)> command;
  // Checks of this scenario after the rerun, beyond the common ones; returns what failed.
  std::function<std::vector<std::string>(const World&)> check;
  // Whether the scenario leaves an installation that must verify and play.
  bool installs = true;
  // Whether the setup is also stopped while its tools work, at a few of the tools' own
  // operations in each command (logged as "<folder>/logs/<command>.log").
  bool tool_stops = false;
  // Called after the uninterrupted counting run, e.g. to keep what a whole run leaves.
  std::function<void(const World&)> counted = nullptr;
};

// The scenarios, in the order the driver runs them.
const std::vector<Scenario>& scenarios();

// Helpers for scenarios.
// Runs `command` to its end in `world`; a failure is an exception with the run's output.
void run_or_throw(const World& world, const Command& command);
// Runs `command` with the crash library until right before the first operation for which
// `stop` is true; throws when no such operation comes.
void run_until(const World& world, const Command& command,
               const std::function<bool(const Operation&)>& stop);

}  // namespace gr::crash
