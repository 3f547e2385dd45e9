// The crash driver's machinery and its command line:
//
//   crash_driver [--scenario NAME]... [--mode kill|power|stop|both|all] [--sample N|all]
//                [--moments N] [--command NAME]... [--keep DIR] [--at N]... [--tool-at N]...
//
// For each scenario and mode: one counting run, then one crash per chosen operation, each
// followed by the checks of the crashed state, a rerun and the checks after it. --sample N
// tries N operations spread evenly over the run plus up to N right after a rename (the
// operations that stand for completed work); "all" tries every one. The choice depends only on
// the count, so it is the same on every run. Prints one line per scenario and mode, and each
// failure with the operation it crashed at; exits with 1 when anything failed.
//
// In scenarios whose setup runs tools (Scenario::tool_stops), the setup is also stopped while
// a tool works: at --moments N (default 4) of each command's own operations, spread from its
// first to its last. "kill" ends the setup and the tool at once there (SIGKILL); "stop" sends
// the setup SIGTERM or SIGINT (in turn), as a user's stop, and the setup must end cleanly;
// "power" stops only at the setup's operations, whose effects it can roll back. "both" is kill
// and power, "all" adds stop. --at and --tool-at try only those operations of the setup and of
// its tools; --command only the moments of those commands.
#include "crash/crash_driver.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <thread>

#include "core/documents.h"
#include "core/json.h"
#include "core/verify.h"
#include "support/crash_sample.h"
#include "support/game_inputs.h"
#include "support/installed_app.h"

namespace gr::crash {

namespace {

const fs::path BINARY_DIR = GR_BINARY_DIR;
const fs::path SOURCE_DIR = GR_SOURCE_DIR;
const fs::path LIBRARY = GR_CRASH_LIBRARY;
// A run that takes longer than this is stuck (a lock never released, a child never reaped).
constexpr auto RUN_LIMIT = std::chrono::minutes(3);

using Environment = std::map<std::string, std::optional<std::string>>;

struct RunResult {
  int code = 0;  // exit code, or minus the signal
  std::string output;
};

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs `command` with the world's environment and `extra`, standard output and error into one
// file beside state/; waits for it (killing it after RUN_LIMIT).
RunResult run(const World& world, const Command& command, const Environment& extra = {}) {
  const fs::path out = world.base / "run.out";
  Environment environment = world.environment();
  for (const auto& [name, value] : command.environment) environment[name] = value;
  for (const auto& [name, value] : extra) environment[name] = value;
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::dup2(fd, 1) < 0 || ::dup2(fd, 2) < 0) ::_exit(127);
    for (const auto& [name, value] : environment) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
    std::vector<char*> argv{const_cast<char*>(command.program.c_str())};
    for (const std::string& arg : command.args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(command.program.c_str(), argv.data());
    ::_exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + RUN_LIMIT;
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return {-SIGKILL, "stuck: killed after " + std::to_string(RUN_LIMIT.count()) + " minutes\n" +
                            read_text(out)};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status), read_text(out)};
}

enum class Mode { kill, power, stop };

const char* mode_name(Mode mode) {
  return mode == Mode::kill ? "kill" : mode == Mode::power ? "power" : "stop";
}

// Where one run is stopped: at the setup's operation `at`, or at its tools' operation
// `tool_at` (0: not there), and how (a tool's stop: SIGKILL, SIGTERM or SIGINT).
struct Point {
  long at = 0;
  long tool_at = 0;
  std::string stop = "kill";
};

Environment crash_environment(const World& world, const Point& point, bool power, bool tools) {
  Environment environment{{"LD_PRELOAD", LIBRARY.string()},
                          {"GR_CRASH_SCOPE", world.state.string()},
                          {"GR_CRASH_LOG", (world.base / "operations.log").string()},
                          {"GR_CRASH_AT", std::to_string(point.at)},
                          {"GR_CRASH_POWER", power ? "1" : "0"},
                          {"GR_CRASH_STASH", (world.base / "stash").string()},
                          {"GR_CRASH_PID", std::nullopt},
                          {"GR_CRASH_TOOLS", tools ? "1" : "0"},
                          {"GR_CRASH_TOOL_COUNTER", (world.base / "tool-count").string()},
                          {"GR_CRASH_TOOL_AT", std::to_string(point.tool_at)},
                          {"GR_CRASH_STOP", point.stop}};
  return environment;
}

std::vector<Operation> read_operations(const fs::path& log) {
  std::vector<Operation> operations;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
      parts.push_back(line.substr(start, tab - start));
    parts.push_back(line.substr(start));
    if (parts.size() < 3) continue;
    operations.push_back(
        {std::stol(parts[0]), parts[1], parts[2], parts.size() > 3 ? parts[3] : ""});
  }
  return operations;
}

// Runs `command` with the crash library in counting mode (an empty point) or stopping at
// `point`; `tools`: the setup's tools count their operations too.
RunResult crash_run(const World& world, const Command& command, const Point& point, bool power,
                    bool tools = false) {
  fs::remove(world.base / "operations.log");
  fs::remove_all(world.base / "stash");
  fs::create_directories(world.base / "stash");
  std::ofstream(world.base / "tool-count", std::ios::binary | std::ios::trunc)
      .write(std::string(sizeof(long), '\0').data(), sizeof(long));
  return run(world, command, crash_environment(world, point, power, tools));
}

void copy_tree(const fs::path& from, const fs::path& to) {
  fs::remove_all(to);
  // cp keeps sparse files sparse and every permission bit and time.
  const std::string command = "cp -a '" + from.string() + "' '" + to.string() + "'";
  if (from.string().find('\'') != std::string::npos || std::system(command.c_str()) != 0)
    throw std::runtime_error("cannot copy " + from.string());
}

// --- the checks -----------------------------------------------------------------------------

using Failures = std::vector<std::string>;

bool is_hex(const std::string& text, std::size_t size) {
  return text.size() == size && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Whether `path` lies in a staging folder or one set aside, which nothing trusts.
bool staging(const fs::path& path) {
  for (const fs::path& part : path) {
    const std::string name = part.string();
    if (name.starts_with("extract-") || name.ends_with(".pending") || name.ends_with(".partial") ||
        name.find(".damaged-") != std::string::npos)
      return true;
  }
  return false;
}

// What must hold of the disk in any state a crash can leave: every document of ours under its
// real name is whole, the release that current.json names verifies, a promoted kit verifies,
// and a launcher under its real name is the program.
Failures check_crashed_state(const World& world) {
  Failures failures;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(world.state, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::path path = it->path();
    // Inside a work folder only setup-state.json is ours, and inside a tool folder only
    // ready.json: the rest is the tools' output and the kit's files, trusted only through them.
    const auto below_record = [&](const fs::path& folder) {
      const fs::path relative = path.lexically_relative(folder);
      return !relative.empty() && *relative.begin() != ".." &&
             std::distance(relative.begin(), relative.end()) > 2;
    };
    const bool tool_output =
        below_record(world.cache / "work") || below_record(world.cache / "dependencies");
    if (path.extension() != ".json" || tool_output || staging(path) || !it->is_regular_file())
      continue;
    try {
      read(path);
    } catch (const std::exception& e) {
      failures.push_back("a document under its real name does not read: " + std::string(e.what()));
    }
  }
  if (fs::exists(world.target / "current.json")) {
    try {
      const Json current = read(world.target / "current.json");
      const std::string release = current.at("release").get<std::string>();
      if (release.ends_with(".pending")) failures.push_back("current.json names " + release);
      const fs::path folder = world.target / release;
      verify_rows(folder, read(folder / "payload.json").at("files"), "payload.json");
    } catch (const std::exception& e) {
      failures.push_back("the release that current.json names does not verify: " +
                         std::string(e.what()));
    }
  }
  if (fs::exists(world.kit_cache)) {
    for (const auto& entry : fs::directory_iterator(world.kit_cache)) {
      const std::string name = entry.path().filename().string();
      if (!is_hex(name, 12) || !entry.is_directory()) continue;
      try {
        verify_rows(entry.path(), read(entry.path() / "kit.json").at("files"), "kit.json");
      } catch (const std::exception& e) {
        failures.push_back("the promoted kit " + name + " does not verify: " + e.what());
      }
    }
  }
  // A tool overlay's receipt is written only once every file it lists verifies.
  if (fs::exists(world.cache / "dependencies")) {
    for (const auto& entry : fs::directory_iterator(world.cache / "dependencies")) {
      const fs::path receipt = entry.path() / "ready.json";
      if (!fs::exists(receipt)) continue;
      try {
        verify_rows(entry.path() / "kit", read(receipt).at("files"), "ready.json");
      } catch (const std::exception& e) {
        failures.push_back("the tools that ready.json lists do not verify: " +
                           std::string(e.what()));
      }
    }
  }
  const std::string program_sha = sha(world.program());
  if (fs::exists(world.target / "launchers")) {
    for (const auto& entry : fs::directory_iterator(world.target / "launchers")) {
      const fs::path launcher = entry.path() / "Gloamreach.exe";
      if (fs::exists(launcher) && entry.path().filename() == program_sha.substr(0, 12) &&
          sha(launcher) != program_sha)
        failures.push_back("the launcher under its real name is not the program");
    }
  }
  return failures;
}

// The step logs of the steps that a rerun must not run again: those before the first step
// whose record is missing or whose recorded outputs no longer verify.
std::map<fs::path, fs::file_time_type> finished_steps(const World& world) {
  std::map<fs::path, fs::file_time_type> stamps;
  if (!fs::exists(world.cache / "work")) return stamps;
  const Json manifest = read(SOURCE_DIR / "sample" / "kit" / "kit.json");
  for (const auto& entry : fs::directory_iterator(world.cache / "work")) {
    Json steps;
    try {
      steps = read(entry.path() / "setup-state.json").at("steps");
    } catch (const std::exception&) {
      continue;
    }
    for (const Json& step : manifest.at("steps")) {
      const std::string id = step.at("id").get<std::string>();
      const auto record = steps.find(id);
      if (record == steps.end() || !record->is_object() || record->empty()) break;
      try {
        verify_rows(entry.path(), record->at("outputs"), id);
      } catch (const std::exception&) {
        break;
      }
      const fs::path log = entry.path() / "setup-logs" / (id + ".log");
      if (fs::exists(log)) stamps[log] = fs::last_write_time(log);
    }
  }
  return stamps;
}

Failures check_after_rerun(const World& world, const Scenario& scenario,
                           const std::map<fs::path, fs::file_time_type>& finished) {
  Failures failures = check_crashed_state(world);
  for (const auto& [log, stamp] : finished)
    if (!fs::exists(log) || fs::last_write_time(log) != stamp)
      failures.push_back("the finished step " + log.stem().string() + " ran again");
  if (fs::exists(world.kit_cache)) {
    for (const auto& entry : fs::directory_iterator(world.kit_cache)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("extract-") || name.find(".damaged-") != std::string::npos)
        failures.push_back("the kit cache holds " + name + " after the rerun");
    }
  }
  if (scenario.installs) {
    if (!fs::exists(world.target / "current.json")) failures.push_back("no current.json");
    const RunResult play = run(world, {world.launcher(), {"--play", world.target.string()}});
    if (play.code != 0)
      failures.push_back("--play exits with " + std::to_string(play.code) + ": " + play.output);
  }
  if (scenario.check)
    for (const std::string& failure : scenario.check(world)) failures.push_back(failure);
  return failures;
}

// --- sampling -------------------------------------------------------------------------------

std::vector<long> choose(const std::vector<Operation>& all, long sample) {
  std::vector<Operation> operations;
  for (const Operation& op : all)
    if (!op.tool()) operations.push_back(op);
  return test::sample_points(operations, sample);
}

// The name of the command whose log `op` opens ("<folder>/logs/<command>.log"), or nothing.
std::optional<std::string> command_log(const Operation& op) {
  if (op.tool() || op.what != "open") return std::nullopt;
  const fs::path path = op.path;
  if (path.extension() != ".log" || path.parent_path().filename() != "logs") return std::nullopt;
  return path.stem().string();
}

// The tools' operations to stop at: `moments` per command, spread from its first operation to
// its last, each with the command's name.
std::vector<std::pair<long, std::string>> choose_tool_moments(
    const std::vector<Operation>& operations, long moments, const std::set<std::string>& only) {
  std::vector<std::pair<std::string, std::vector<long>>> commands;
  for (const Operation& op : operations) {
    if (const std::optional<std::string> name = command_log(op))
      commands.push_back({*name, {}});
    else if (op.tool() && !commands.empty())
      commands.back().second.push_back(op.number);
  }
  std::vector<std::pair<long, std::string>> chosen;
  for (const auto& [name, numbers] : commands) {
    if (!only.empty() && !only.count(name)) continue;
    const long count = static_cast<long>(numbers.size());
    std::set<long> picked;
    for (long i = 0; count > 0 && i < moments; ++i)
      picked.insert(
          numbers[static_cast<std::size_t>(moments == 1 ? 0 : i * (count - 1) / (moments - 1))]);
    for (long number : picked) chosen.push_back({number, name});
  }
  return chosen;
}

// --- one scenario ---------------------------------------------------------------------------

struct Tally {
  long operations = 0;       // the setup's own
  long tool_operations = 0;  // its tools'
  long tried = 0;
  long passed = 0;
};

std::string describe(const std::vector<Operation>& operations, const Point& point) {
  const long number = point.tool_at ? point.tool_at : point.at;
  for (const Operation& op : operations)
    if (op.number == number && op.tool() == (point.tool_at != 0))
      return op.what + " " + op.path + (op.second.empty() ? "" : " -> " + op.second);
  return "?";
}

// The points of one scenario and mode: the setup's chosen operations (kill and power), and the
// tools' moments (kill and stop).
std::vector<Point> points(const Scenario& scenario, Mode mode,
                          const std::vector<Operation>& operations, long sample, long moments,
                          const std::vector<long>& only, const std::vector<long>& tools_only,
                          const std::set<std::string>& commands) {
  std::vector<Point> chosen;
  const bool pinned = !only.empty() || !tools_only.empty();
  if (mode != Mode::stop && commands.empty())
    for (long at : pinned ? only : choose(operations, sample)) chosen.push_back({at, 0});
  if (!scenario.tool_stops || mode == Mode::power) return chosen;
  std::vector<long> tool_points = tools_only;
  if (!pinned)
    for (const auto& [number, command] : choose_tool_moments(operations, moments, commands))
      tool_points.push_back(number);
  for (std::size_t i = 0; i < tool_points.size(); ++i)
    chosen.push_back(
        {0, tool_points[i], mode == Mode::kill ? "kill" : (i % 2 == 0 ? "term" : "int")});
  return chosen;
}

// The command that the tools' operation `number` belongs to, for reports.
std::string command_of(const std::vector<Operation>& operations, long number) {
  std::string command = "?";
  for (const Operation& op : operations) {
    if (const std::optional<std::string> name = command_log(op)) command = *name;
    if (op.tool() && op.number == number) return command;
  }
  return "?";
}

Tally sweep(const World& world, const Scenario& scenario, Mode mode, long sample, long moments,
            const std::vector<long>& only, const std::vector<long>& tools_only,
            const std::set<std::string>& commands, const fs::path& keep,
            std::vector<std::string>& report) {
  const fs::path start = world.base / "start";
  const Command command = scenario.command(world);
  const bool power = mode == Mode::power;
  const std::string mode_text = mode_name(mode);
  copy_tree(start, world.state);
  const RunResult counted = crash_run(world, command, {}, power, scenario.tool_stops);
  if (counted.code != 0) {
    report.push_back(scenario.name + "/" + mode_text +
                     ": the counting run failed: " + counted.output);
    return {};
  }
  if (scenario.counted) scenario.counted(world);
  const std::vector<Operation> operations = read_operations(world.base / "operations.log");
  Tally tally;
  for (const Operation& op : operations) ++(op.tool() ? tally.tool_operations : tally.operations);
  for (const Point& point :
       points(scenario, mode, operations, sample, moments, only, tools_only, commands)) {
    copy_tree(start, world.state);
    ++tally.tried;
    Failures failures;
    const RunResult crashed = crash_run(world, command, point, power, scenario.tool_stops);
    if (point.stop != "kill") {
      // A user's stop: the setup ends the tool and reports the stop (or finishes, when the
      // stop came too late to matter).
      if (crashed.code == 0 || crashed.code == 1)
        failures = check_crashed_state(world);
      else
        failures.push_back("the stopped run ended with " + std::to_string(crashed.code) + ": " +
                           crashed.output);
    } else if (crashed.code == -SIGKILL) {
      failures = check_crashed_state(world);
    } else if (crashed.code != 0) {
      failures.push_back("the crashing run ended with " + std::to_string(crashed.code) + ": " +
                         crashed.output);
    }
    if (failures.empty()) {
      const auto finished = finished_steps(world);
      const RunResult rerun = run(world, command);
      if (rerun.code != 0)
        failures.push_back("the rerun exits with " + std::to_string(rerun.code) + ": " +
                           rerun.output);
      else
        failures = check_after_rerun(world, scenario, finished);
    }
    if (failures.empty()) {
      ++tally.passed;
      continue;
    }
    const std::string where = scenario.name + "/" + mode_text +
                              (point.tool_at ? " (" + point.stop + ") at tool operation " +
                                                   std::to_string(point.tool_at) + " of " +
                                                   command_of(operations, point.tool_at)
                                             : " at operation " + std::to_string(point.at)) +
                              " (" + describe(operations, point) + ")";
    for (const std::string& failure : failures) report.push_back(where + ": " + failure);
    if (!keep.empty()) {
      const fs::path kept = keep / (scenario.name + "-" + mode_text + "-" +
                                    (point.tool_at ? "tool-" + std::to_string(point.tool_at)
                                                   : std::to_string(point.at)));
      fs::create_directories(keep);
      copy_tree(world.state, kept);
    }
  }
  return tally;
}

[[noreturn]] void usage(const std::string& problem) {
  std::cerr << "crash_driver: " << problem
            << "\nusage: crash_driver [--scenario NAME]... [--mode kill|power|stop|both|all] "
               "[--sample N|all] [--moments N] [--command NAME]... [--keep DIR] [--at N]... "
               "[--tool-at N]...\n";
  std::exit(2);
}

// The program as installed (with the sample kit embedded) and the player's files, shared by
// every scenario of one driver run.
void make_app(const fs::path& root) {
  const fs::path kit = root / "kit";
  fs::create_directories(root);
  fs::copy(SOURCE_DIR / "sample" / "kit", kit, fs::copy_options::recursive);
  World world(root / "tools");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"label", kit.string()},
        std::vector<std::string>{"bundle", kit.string(), (root / "app").string()}})
    run_or_throw(world, {BINARY_DIR / "gloamreach-kit", args});
  test::copy_installed_app(root / "app");
  test::write_disc_image(root / "inputs" / "GZ2E01.iso");
  test::write_game_folder(root / "inputs" / "DARK SOULS REMASTERED",
                          {"map/MapStudio/m10_02_00_00.msb", "map/MapStudio/m18_01_00_00.msb",
                           "param/GameParam/GameParam.parambnd.dcx"});
}

}  // namespace

World::World(const fs::path& base_folder)
    : base(base_folder),
      app(base_folder.parent_path() / "app"),
      disc(base_folder.parent_path() / "inputs" / "GZ2E01.iso"),
      dsr(base_folder.parent_path() / "inputs" / "DARK SOULS REMASTERED"),
      state(base_folder / "state") {}

std::vector<std::string> World::extract_args() const {
  return {"--extract-only", "--kit-cache", kit_cache.string(), "--status-log",
          (state / "extraction.log").string()};
}

std::vector<std::string> World::install_args() const {
  return {"--unattended", "--kit-cache",   kit_cache.string(), "--disc",  disc.string(), "--dsr",
          dsr.string(),   "--destination", target.string(),    "--cache", cache.string()};
}

fs::path World::launcher() const {
  return target / "launchers" / sha(program()).substr(0, 12) / "Gloamreach.exe";
}

std::map<std::string, std::optional<std::string>> World::environment() const {
  return {{"HOME", (state / "home").string()},
          {"LOCALAPPDATA", local.string()},
          {"XDG_DATA_HOME", (local / "xdg").string()},
          {"TEMP", temp.string()},
          {"SAMPLE_STEP_SECONDS", "0"},
          {"GR_ADVENTURE_MODE", "0"},
          {"DISPLAY", std::nullopt},
          {"WAYLAND_DISPLAY", std::nullopt},
          {"LD_PRELOAD", std::nullopt}};
}

void run_or_throw(const World& world, const Command& command) {
  fs::create_directories(world.base);
  const RunResult result = run(world, command);
  if (result.code != 0)
    throw std::runtime_error(command.program.filename().string() + " exited with " +
                             std::to_string(result.code) + ":\n" + result.output);
}

void run_until(const World& world, const Command& command,
               const std::function<bool(const Operation&)>& stop) {
  const fs::path before = world.base / "before";
  copy_tree(world.state, before);
  const RunResult counted = crash_run(world, command, {}, false);
  if (counted.code != 0) throw std::runtime_error("counting run failed:\n" + counted.output);
  for (const Operation& op : read_operations(world.base / "operations.log")) {
    if (!stop(op)) continue;
    copy_tree(before, world.state);
    fs::remove_all(before);
    const RunResult crashed = crash_run(world, command, {op.number, 0}, false);
    if (crashed.code != -SIGKILL)
      throw std::runtime_error("the run did not stop at " + op.path + ":\n" + crashed.output);
    return;
  }
  throw std::runtime_error("no operation of " + command.program.string() + " matched");
}

}  // namespace gr::crash

int main(int argc, char** argv) {
  using namespace gr::crash;
  std::set<std::string> wanted;
  std::string mode = "both";
  long sample = 0;
  long moments = 4;
  fs::path keep;
  std::vector<long> only;
  std::vector<long> tools_only;
  std::set<std::string> commands;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) usage("missing value after " + arg);
    const std::string value = argv[++i];
    if (arg == "--scenario")
      wanted.insert(value);
    else if (arg == "--mode")
      mode = value;
    else if (arg == "--sample")
      sample = value == "all" ? 0 : std::stol(value);
    else if (arg == "--moments")
      moments = std::stol(value);
    else if (arg == "--at")
      only.push_back(std::stol(value));
    else if (arg == "--tool-at")
      tools_only.push_back(std::stol(value));
    else if (arg == "--command")
      commands.insert(value);
    else if (arg == "--keep")
      keep = fs::absolute(value);
    else
      usage("unknown option " + arg);
  }
  std::vector<Mode> modes;
  if (mode == "kill" || mode == "both" || mode == "all") modes.push_back(Mode::kill);
  if (mode == "power" || mode == "both" || mode == "all") modes.push_back(Mode::power);
  if (mode == "stop" || mode == "all") modes.push_back(Mode::stop);
  if (modes.empty()) usage("unknown mode " + mode);
  if (moments < 1) usage("--moments must be at least 1");
  for (const std::string& name : wanted)
    if (std::none_of(scenarios().begin(), scenarios().end(),
                     [&](const Scenario& s) { return s.name == name; }))
      usage("unknown scenario " + name);

  char pattern[] = "/tmp/gr-crash-XXXXXX";
  if (!::mkdtemp(pattern)) usage("cannot make a temporary folder");
  // Braces and a non-ASCII letter in every path the program sees.
  const fs::path root = fs::path(pattern) / "Crash {ü} tests";
  std::vector<std::string> report;
  int status = 0;
  try {
    make_app(root);
    for (const Scenario& scenario : scenarios()) {
      if (!wanted.empty() && !wanted.count(scenario.name)) continue;
      const World world(root / scenario.name);
      fs::create_directories(world.state);
      scenario.prepare(world);
      copy_tree(world.state, world.base / "start");
      for (const Mode each : modes) {
        // Only tools can be stopped by a user's stop here.
        if (each == Mode::stop && !scenario.tool_stops) continue;
        const auto begun = std::chrono::steady_clock::now();
        const Tally tally =
            sweep(world, scenario, each, sample, moments, only, tools_only, commands, keep, report);
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::steady_clock::now() - begun)
                                 .count();
        std::cout << scenario.name << " ("
                  << (each == Mode::power  ? "power loss"
                      : each == Mode::kill ? "kill"
                                           : "stop")
                  << "): " << tally.operations << " operations"
                  << (tally.tool_operations
                          ? " (and " + std::to_string(tally.tool_operations) + " of its tools)"
                          : std::string())
                  << ", " << tally.tried << " crash points"
                  << (sample > 0 && tally.tried < tally.operations ? " (sample)" : "") << ", "
                  << tally.passed << " passed, " << seconds << " s" << std::endl;
        if (tally.passed != tally.tried || tally.operations == 0) status = 1;
      }
    }
  } catch (const std::exception& e) {
    report.push_back(std::string("the driver stopped: ") + e.what());
    status = 1;
  }
  for (const std::string& line : report) std::cout << "FAIL " << line << "\n";
  if (!report.empty()) status = 1;
  std::error_code ec;
  fs::remove_all(pattern, ec);
  return status;
}
