// Finding the outside applications and installing them with the package manager, on a rig of
// stand-in programs and a fake winget (POSIX); the Windows-only parts are tested in
// windows_discovery_test.cc.
#include "core/acquire/discovery.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <fstream>
#include <map>
#include <thread>

#include "core/failures.h"
#include "core/probe.h"
#include "core/process.h"
#include "core/text.h"
#include "core/tree.h"
#include "support/messages.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/tool_rig.h"

namespace gr {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::write_program;

// --- the install command --------------------------------------------------------------------

struct CommandCase {
  // Becomes the last part of the generated test name, so it must be unique in the suite and made
  // of letters, digits or underscores.
  const char* name;
  Json package;
  std::vector<std::string> options;  // what follows "--silent"
};

// Test names show the case's name, not its bytes.
void PrintTo(const CommandCase& c, std::ostream* out) {
  *out << c.name;
}

// The fixture carries no state; it exists so that one test body runs once per CommandCase listed
// below.
class WingetCommand : public ::testing::TestWithParam<CommandCase> {};

TEST_P(WingetCommand, BuildsTheInstallArguments) {
  const CommandCase& c = GetParam();
  // The space in the program path is deliberate: the command is a list of separate arguments, so
  // the path has to come back as one element without added quotes.
  std::vector<std::string> expected{"/opt/win get/winget",
                                    "install",
                                    "--id",
                                    "Vendor.App",
                                    "--exact",
                                    "--source",
                                    "winget",
                                    "--version",
                                    "1.2.3",
                                    "--accept-source-agreements",
                                    "--accept-package-agreements",
                                    "--silent"};
  // The vectors are compared element by element, so the optional arguments must follow "--silent"
  // and keep their order.
  expected.insert(expected.end(), c.options.begin(), c.options.end());
  EXPECT_EQ(winget_command("/opt/win get/winget", c.package), expected);
}

// Holds just the two members that winget_command insists on, so a case adds what it wants to vary
// and the failure test takes one away.
const Json BASE = {{"id", "Vendor.App"}, {"version", "1.2.3"}};

// Works on a copy, so BASE stays the same for the other cases; a member that BASE already has
// would be replaced.
Json with(std::initializer_list<std::pair<const char*, const char*>> members) {
  Json package = BASE;
  for (const auto& [name, value] : members) package[name] = value;
  return package;
}

// An empty scope or override counts as absent and adds no arguments. When both are given, the
// scope comes first. An override with spaces and quotes stays a single element, exactly as written
// in the package.
INSTANTIATE_TEST_SUITE_P(
    Packages, WingetCommand,
    ::testing::Values(CommandCase{"Plain", BASE, {}},
                      CommandCase{"EmptyScope", with({{"scope", ""}}), {}},
                      CommandCase{"EmptyOverride", with({{"override", ""}}), {}},
                      CommandCase{"Scope", with({{"scope", "machine"}}), {"--scope", "machine"}},
                      CommandCase{
                          "OverrideIsOneArgument",
                          with({{"override", "/quiet INSTALLDIR=\"C:\\Tools x\" ADD_PATH=1"}}),
                          {"--override", "/quiet INSTALLDIR=\"C:\\Tools x\" ADD_PATH=1"}},
                      CommandCase{"Both",
                                  with({{"scope", "user"}, {"override", "--all"}}),
                                  {"--scope", "user", "--override", "--all"}}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(WingetCommandFailures, AMissingIdOrVersionIsAGenericFailure) {
  for (const char* missing : {"id", "version"}) {
    // A fresh copy for each round, so that exactly one member is missing when the command is
    // built.
    Json package = BASE;
    package.erase(missing);
    EXPECT_THROW(winget_command("winget", package), GenericFailure) << missing;
  }
  // An optional member of the wrong type is refused with the same failure as a missing one,
  // instead of being skipped or turned into text.
  Json numbered = BASE;
  numbered["scope"] = 3;
  EXPECT_THROW(winget_command("winget", numbered), GenericFailure);
}

// --- refused downloads ------------------------------------------------------------------------

std::exception_ptr captured(const std::function<void()>& action) {
  // The catch takes any type, because one case below throws a plain int. The returned pointer
  // keeps the exception alive after the handler has ended.
  try {
    action();
  } catch (...) {
    return std::current_exception();
  }
  // An action that throws nothing gives a null pointer.
  return nullptr;
}

// The acquisition runner's failure: its own message, with the command's failure as cause.
std::exception_ptr runner_failure(std::int64_t code) {
  // The inner throw has to be in flight when std::throw_with_nested runs, since that call records
  // the exception being handled at that moment as the cause. Catching by RuntimeFailure works
  // because CommandFailed is one.
  return captured([&] {
    try {
      throw CommandFailed(code, "/logs/install-blender.log");
    } catch (const RuntimeFailure&) {
      std::throw_with_nested(RuntimeFailure("Dependency setup failed. See /logs/x.log."));
    }
  });
}

TEST(IsDownloadForbidden, LooksThroughTheChainOfCausesForTheForbiddenCode) {
  // Both constants have the same low 32 bits: 0x80190193 is 2149122451, and subtracting 4294967296
  // gives -2145844845. An exit code may arrive in either form, so both have to be recognised. The
  // bare number 403 equals only the low 16 bits and must not match.
  const std::int64_t unsigned_form = 0x80190193;
  const std::int64_t signed_form = -2145844845;
  struct Case {
    const char* what;
    std::exception_ptr failure;
    bool forbidden;
  } cases[] = {
      {"unsigned", captured([&] { throw CommandFailed(unsigned_form, "l"); }), true},
      {"signed", captured([&] { throw CommandFailed(signed_form, "l"); }), true},
      {"high bits beyond 32 masked",
       captured([&] { throw CommandFailed(0x100000000LL + unsigned_form, "l"); }), true},
      {"runner over unsigned", runner_failure(unsigned_form), true},
      {"runner over signed", runner_failure(signed_form), true},
      {"another code", runner_failure(403), false},
      {"plain failure", captured([] { throw RuntimeFailure("x"); }), false},
      {"not a standard exception", captured([] { throw 7; }), false},
      {"nothing", nullptr, false},
      {"two levels down", captured([&] {
         // Builds a chain of three: ValidationError, then the runner's RuntimeFailure, then
         // CommandFailed. Looking only at the first cause would miss the code.
         try {
           std::rethrow_exception(runner_failure(signed_form));
         } catch (...) {
           std::throw_with_nested(ValidationError("outer"));
         }
       }),
       true},
      // Raised while the refused download was being handled, but not from it.
      {"merely during handling", captured([&] {
         // A plain throw inside a handler records no link to the exception being handled, so the
         // code cannot be reached from the new failure and the answer is false.
         try {
           throw CommandFailed(unsigned_form, "l");
         } catch (const CommandFailed&) {
           throw RuntimeFailure("another problem");
         }
       }),
       false},
  };
  // The row's description is added to the message, because the loop would otherwise not tell which
  // case failed.
  for (const Case& c : cases) EXPECT_EQ(is_download_forbidden(c.failure), c.forbidden) << c.what;
}

#ifndef _WIN32

// --- the version probe ----------------------------------------------------------------------

TEST(Probe, ReturnsStandardOutputOnly) {
  test::TempDir dir;
  // Writes to both streams, so text from the error stream would show up in the comparison. The
  // argument "a b" must arrive as one $1, and the final newline is kept for the caller to trim.
  write_program(dir / "tool", "echo \"to output $1\"; echo to errors >&2");
  EXPECT_EQ(probe({utf8_text(dir / "tool"), "a b"}), "to output a b\n");
}

TEST(Probe, FailuresNameTheCommand) {
  test::TempDir dir;
  // The output before the failure is dropped and does not appear in the message. The space in the
  // file name makes the message quote the program but not its plain argument.
  write_program(dir / "failing tool", "echo partial; exit 3");
  const std::string message = test::failure_message([&] {
    probe({utf8_text(dir / "failing tool"), "-version"});
  });
  EXPECT_EQ(message, "A program failed with exit code 3 when asked for its version: \"" +
                         utf8_text(dir / "failing tool") +
                         "\" -version\nRepair or remove that program, then run setup again.");
  // A program that cannot be started has no exit code, so it is reported as a different kind of
  // failure.
  EXPECT_THROW(probe({utf8_text(dir / "missing")}), PlatformError);
}

TEST(Probe, AProgramThatDoesNotAnswerInTimeIsEnded) {
  test::TempDir dir;
  // The program and what it starts keep running unless someone ends them.
  write_program(dir / "hanging", "sleep 600 & echo $! > '" + utf8_text(dir / "pid") + "'; wait");
  // The limit is given in milliseconds and reported in seconds: 2000ms must read "2 seconds".
  try {
    probe({utf8_text(dir / "hanging")}, 2000ms);
    ADD_FAILURE() << "no failure";
  } catch (const RuntimeFailure& e) {
    EXPECT_EQ(std::string(e.what()), "A program did not answer within 2 seconds and was ended: " +
                                         utf8_text(dir / "hanging") +
                                         "\nRepair or remove that program, then run setup again.");
  }
  // This is the process started by the program, not the program itself, so the check covers ending
  // the whole group of processes. The script writes the number before it waits, well within the
  // two seconds.
  const pid_t sleeper = std::stoi(test::read_file(dir / "pid"));
  // Ended means gone or waiting to be collected by whoever adopted it.
  for (;;) {
    // Reopened in every round to get the current state. The line starts with the number, the name
    // in parentheses and the state; reading by words works because "(sleep)" contains no space. If
    // the file is gone the read fails, which means the process is gone too.
    std::ifstream stat("/proc/" + std::to_string(sleeper) + "/stat");
    std::string pid, name, state;
    if (!(stat >> pid >> name >> state) || state == "Z") break;
    std::this_thread::sleep_for(10ms);
  }
}

// --- the locate functions ---------------------------------------------------------------------

class Discovery : public ::testing::Test {
 protected:
  // The body runs after both members below are built, so the rig is complete when its environment
  // is applied.
  Discovery() { rig.apply_environment(); }

  std::string python = test::ToolRig::python_version();
  std::string python_folder() const {
    // The inner find gives the first dot and the outer one the second, so "3.12.5" is cut to
    // "3.12". The loop then drops the dot and the folder becomes "Python312". With a single dot
    // the second find fails and the whole text is kept.
    const std::string minor = python.substr(0, python.find('.', python.find('.') + 1));
    std::string folder = "Python";
    for (char c : minor)
      if (c != '.') folder += c;
    return folder;
  }
  // The candidate that locate_python tries before the one under the program files folder; the
  // tests below depend on that order.
  fs::path local_python() const {
    return rig.local_app_data() / "Programs" / "Python" / python_folder() / "python";
  }
  fs::path program_files_python() const { return rig.program_files() / python_folder() / "python"; }
  // The folder carries just the first two parts of the version, so 5.2.0 and 5.2.1 would share
  // this place and the program has to be asked which one it is.
  fs::path blender() const {
    return rig.program_files() / "Blender Foundation" / "Blender 5.2" / "blender";
  }
  // The layout below the local application data folder. Under the program files folder the same
  // tree starts at "WinGet", without "Microsoft", so tests spell that path out.
  fs::path ffmpeg_package(const fs::path& root, const std::string& name) const {
    return root / "Microsoft" / "WinGet" / "Packages" / name;
  }

  // Must be declared before the rig: members are built in this order and destroyed in reverse, so
  // the folder exists before the rig uses it and outlives it.
  test::TempDir dir;
  test::ToolRig rig{dir.path()};
};

TEST_F(Discovery, PythonIsTheFirst64BitInterpreterOfExactlyThatVersion) {
  // With nothing installed the answer is an empty optional, not an exception; obtaining an
  // application relies on this to go on to the install.
  EXPECT_EQ(locate_python(python), std::nullopt);
  rig.install("python", python);
  EXPECT_EQ(locate_python(python), program_files_python());
  // The requested version is longer than the installed one by a digit, so a comparison by common
  // beginning would wrongly accept it.
  EXPECT_EQ(locate_python(python + "1"), std::nullopt);

  // An earlier candidate that is 32-bit, or cannot answer, is passed over.
  write_program(local_python(), "echo '" + python + " 32'");
  EXPECT_EQ(locate_python(python), program_files_python());
  // The text is right but the exit code is not, so the answer does not count. The search goes on
  // to the next candidate, whereas a failing ffmpeg ends its search.
  write_program(local_python(), "echo '" + python + " 64'; exit 1");
  EXPECT_EQ(locate_python(python), program_files_python());
  // Blanks before the answer and line ends after it are trimmed. Now both candidates qualify, and
  // the local one wins because it is tried first.
  write_program(local_python(), "printf '  " + python + " 64\\r\\n\\n'");
  EXPECT_EQ(locate_python(python), local_python());

  // With the good interpreter gone, the 32-bit one is still not taken as a last resort.
  fs::remove(program_files_python());
  write_program(local_python(), "echo '" + python + " 32'");
  EXPECT_EQ(locate_python(python), std::nullopt);
}

TEST_F(Discovery, AnUnsetLocalAppDataCountsAsTheCurrentFolder) {
  // Takes away the value that the fixture's rig applied, for the length of this test.
  test::ScopedEnv unset("LOCALAPPDATA", std::nullopt);
  rig.install("python", python);
  // Removes the copy that would otherwise be found, so the relative candidate written next is the
  // one that can answer.
  fs::remove(program_files_python());
  write_program(dir / "Programs" / "Python" / python_folder() / "python",
                "echo '" + python + " 64'");
  // The current folder belongs to the whole process, so it is put back straight after the search
  // and before the result is checked.
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  const std::optional<fs::path> found = locate_python(python);
  fs::current_path(before);
  // The result stays relative to the folder that was current during the search; it is not made
  // absolute.
  EXPECT_EQ(found, fs::path("Programs") / "Python" / python_folder() / "python");
}

TEST_F(Discovery, BlenderAcceptsItsVersionOrTheLongTermReleaseOfIt) {
  EXPECT_EQ(locate_blender("5.2.0"), std::nullopt);
  struct Case {
    const char* output;
    bool accepted;
  } cases[] = {
      {"Blender 5.2.0", true},
      {"Blender 5.2.0 LTS", true},
      {"  Blender 5.2.0 LTS \\r\\n\\tbuild date: 2026-07-14", true},
      {"Blender 5.2.1", false},
      {"Blender 5.2.0 LTS beta", false},
      {"Blender 5.2.00", false},
      {"\\nBlender 5.2.0", false},
      {"", false},
  };
  for (const Case& c : cases) {
    write_program(blender(), std::string("printf '") + c.output + "\\n'");
    EXPECT_EQ(locate_blender("5.2.0").has_value(), c.accepted) << c.output;
  }
  // Accepted text with a failing exit code means "not found" here, with no exception, so a caller
  // can still install or ask again.
  write_program(blender(), "echo 'Blender 5.2.0'; exit 1");
  EXPECT_EQ(locate_blender("5.2.0"), std::nullopt);
  rig.install("blender", "5.2.0");
  EXPECT_EQ(locate_blender("5.2.0"), blender());
}

TEST_F(Discovery, FfmpegIsSearchedInBothPackageFoldersOfItsPublisher) {
  EXPECT_EQ(locate_ffmpeg("7.1.1"), std::nullopt);
  // Other publishers, and a folder whose name merely begins like it, are not looked at.
  for (const char* other : {"Other.FFmpeg_Source", "Gyan.FFmpegX_Source", "Gyan.FFmpeg"})
    write_program(ffmpeg_package(rig.local_app_data(), other) / "bin" / "ffmpeg",
                  "echo 'ffmpeg version 7.1.1-other'");
  EXPECT_EQ(locate_ffmpeg("7.1.1"), std::nullopt);

  // Lies two folders below the package folder and under the second root, so finding it needs a
  // search through subfolders and both roots.
  const fs::path later =
      rig.program_files() / "WinGet" / "Packages" / "Gyan.FFmpeg_Source" / "deep" / "er" / "ffmpeg";
  // "7.1.10-" begins with "7.1.1", so without the hyphen the longer version would pass for the
  // shorter one.
  write_program(later, "echo 'ffmpeg version 7.1.10-full_build'");
  EXPECT_EQ(locate_ffmpeg("7.1.1"), std::nullopt);  // the hyphen is part of the test
  write_program(later, "echo 'ffmpeg version 7.1.1-full_build'");
  EXPECT_EQ(locate_ffmpeg("7.1.1"), later);

  rig.install("ffmpeg", "7.1.1");
  const std::optional<fs::path> installed = locate_ffmpeg("7.1.1");
  // Stops the test here if nothing was found, since the next line dereferences the optional.
  ASSERT_TRUE(installed);
  EXPECT_TRUE(lies_within_exact_case(*installed, rig.local_app_data()));  // looked at first
}

TEST_F(Discovery, AFailingFfmpegCandidateEndsTheSearch) {
  // A good copy in the root searched second. It would satisfy the request, so a failure proves
  // that the search stopped at the broken copy in the first root.
  write_program(rig.program_files() / "WinGet" / "Packages" / "Gyan.FFmpeg_S" / "ffmpeg",
                "echo 'ffmpeg version 7.1.1-full_build'");
  const fs::path broken = ffmpeg_package(rig.local_app_data(), "Gyan.FFmpeg_S") / "ffmpeg";
  write_program(broken, "exit 4");
  EXPECT_EQ(test::failure_message([] { locate_ffmpeg("7.1.1"); }),
            "A program failed with exit code 4 when asked for its version: \"" + utf8_text(broken) +
                "\" -version\nRepair or remove that program, then run setup again.");
  // Not a kind that a fallback catches.
  EXPECT_THROW(locate_ffmpeg("7.1.1"), RuntimeFailure);
}

TEST_F(Discovery, CppToolsAreWhatVswhereReports) {
  const fs::path vswhere =
      rig.program_files_x86() / "Microsoft Visual Studio" / "Installer" / "vswhere";
  // Without vswhere the answer is simply no; a failure is kept for a vswhere that is there but
  // ends badly, as at the end of this test.
  EXPECT_FALSE(has_cpp_tools());
  write_program(vswhere,
                "printf '%s\\n' \"$@\" > '" + utf8_text(dir / "arguments") + "'; printf ' \\r\\n'");
  EXPECT_FALSE(has_cpp_tools());
  // The "*" must reach vswhere as it is, not expanded to file names by a shell.
  EXPECT_EQ(test::read_file(dir / "arguments"),
            "-latest\n-products\n*\n-requires\nMicrosoft.VisualStudio.Component.VC.Tools.x86.x64"
            "\n-property\ninstallationPath\n");
  rig.install("cpp", "17.14");
  EXPECT_TRUE(has_cpp_tools());
  // The path alone would mean yes, but the exit code makes the answer unusable, so it is raised to
  // the caller.
  write_program(vswhere, "echo C:/BuildTools; exit 1");
  EXPECT_THROW(has_cpp_tools(), RuntimeFailure);
}

// --- obtaining an application -----------------------------------------------------------------

// The acquisition's command runner in small: status text, the command under supervision with
// its log, and the runner's own failure over the command's.
class Obtain : public Discovery {
 protected:
  // The returned function holds a pointer to the fixture, so it must not outlive the test.
  CommandRunner runner() {
    return [this](const std::string& name, const std::vector<std::string>& arguments) {
      // Noted before the command runs, so a failed install is listed as well.
      commands.push_back(name);
      const fs::path log = dir / (name + ".log");
      try {
        run_command(arguments, dir.path(), current_environment(), log, cancel);
      } catch (const RuntimeFailure&) {
        // Nesting keeps the CommandFailed reachable, which is how is_download_forbidden can later
        // tell a refused download from another failure.
        std::throw_with_nested(RuntimeFailure("Dependency setup failed. See " + utf8_text(log) +
                                              ". Resolve the reported problem and run setup "
                                              "again."));
      }
    };
  }
  // A runner whose winget ends as a refused download does on Windows (a POSIX exit code
  // cannot carry it).
  CommandRunner refusing_runner(std::int64_t code) {
    return [this, code](const std::string& name, const std::vector<std::string>&) {
      commands.push_back(name);
      try {
        // Thrown without starting a program, so rig.winget_calls() stays empty with this runner
        // while the step still appears in commands.
        throw CommandFailed(code, dir / (name + ".log"));
      } catch (const RuntimeFailure&) {
        std::throw_with_nested(RuntimeFailure("Dependency setup failed. See the log."));
      }
    };
  }
  StatusSink sink() {
    return [this](const std::string& text) { statuses.push_back(text); };
  }
  // Fills in what the tests have in common. Leaving out the last argument passes an empty
  // function, which stands for having nobody to ask. A name missing from the table makes at()
  // throw.
  fs::path obtain(const std::string& name, const std::string& version, const Locate& locate,
                  const CommandRunner& run, const RequestManual& manual = {}) {
    const std::map<std::string, std::string> ids{{"python", "Python.Python.3"},
                                                 {"blender", "BlenderFoundation.Blender"},
                                                 {"ffmpeg", "Gyan.FFmpeg"}};
    const Json package = {{"id", ids.at(name)}, {"version", version}};
    return obtain_app(name, package, locate, rig.winget(), run, cancel, sink(), manual);
  }

  std::vector<std::string> commands;
  std::vector<std::string> statuses;
  // Shared by the supervised command, obtain_app and the prompts, so a prompt can cancel the run
  // by setting it.
  CancelFlag cancel;
};

TEST_F(Obtain, AnInstalledApplicationIsReturnedWithoutWinget) {
  rig.install("python", python);
  EXPECT_EQ(obtain("python", python, locate_python, runner()), program_files_python());
  // Checks both ends: the runner was not asked for a step, and the fake winget was not started
  // some other way.
  EXPECT_TRUE(commands.empty());
  EXPECT_TRUE(rig.winget_calls().empty());
}

TEST_F(Obtain, AMissingApplicationIsInstalledWithWingetAndLocatedAgain) {
  // The first search finds nothing, the fake winget then puts Blender in place, and the second
  // search supplies the returned path.
  EXPECT_EQ(obtain("blender", "5.2.0", locate_blender, runner()), blender());
  EXPECT_EQ(commands, std::vector<std::string>{"install-blender"});
  const std::vector<std::vector<std::string>> expected{
      {"install", "--id", "BlenderFoundation.Blender", "--exact", "--source", "winget", "--version",
       "5.2.0", "--accept-source-agreements", "--accept-package-agreements", "--silent"}};
  EXPECT_EQ(rig.winget_calls(), expected);
}

TEST_F(Obtain, AnInstallThatLeavesNothingToFindFails) {
  // The fake winget reports success but leaves no ffmpeg behind, so a zero exit code alone must
  // not count as installed.
  rig.set_winget_exit("ffmpeg", 0);
  try {
    obtain("ffmpeg", "7.1.1", locate_ffmpeg, runner());
    ADD_FAILURE() << "no failure";
  } catch (const ValidationError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Could not find ffmpeg 7.1.1 after installation. Restart setup after completing "
              "the winget installation.");
  }
}

TEST_F(Obtain, AFailedInstallPropagatesTheRunnersFailure) {
  // An ordinary exit code, not the refusal, so the prompt must stay unused even though one is
  // offered.
  rig.set_winget_exit("blender", 5);
  try {
    obtain("blender", "5.2.0", locate_blender, runner(),
           [](const ManualRequest&) { ADD_FAILURE() << "asked for a manual installation"; });
    ADD_FAILURE() << "no failure";
  } catch (const RuntimeFailure& e) {
    EXPECT_EQ(std::string(e.what()), "Dependency setup failed. See " +
                                         utf8_text(dir / "install-blender.log") +
                                         ". Resolve the reported problem and run setup again.");
    try {
      // Throws the recorded cause if there is one; reaching the next line therefore means that the
      // cause was lost.
      std::rethrow_if_nested(e);
      ADD_FAILURE() << "no cause";
    } catch (const CommandFailed& cause) {
      EXPECT_EQ(cause.returncode(), 5);
    }
  }
}

TEST_F(Obtain, ARefusedDownloadOfPythonOrFfmpegIsAnOrdinaryFailure) {
  for (const char* name : {"python", "ffmpeg"}) {
    for (std::int64_t code : {std::int64_t{0x80190193}, std::int64_t{-2145844845}}) {
      const Locate nowhere = [](const std::string&) { return std::nullopt; };
      EXPECT_EQ(test::failure_message([&] {
                  obtain(name, "1.0", nowhere, refusing_runner(code),
                         [](const ManualRequest&) { ADD_FAILURE() << "asked"; });
                }),
                "Dependency setup failed. See the log.")
          << name << " " << code;
    }
  }
}

TEST_F(Obtain, ARefusedBlenderDownloadWithoutAPromptNamesTheDownloadAddress) {
  struct Case {
    const char* version;
    const char* url;
  } cases[] = {
      {"5.2.0", "https://download.blender.org/release/Blender5.2/blender-5.2.0-windows-x64.msi"},
      {"5.10.3.1",
       "https://download.blender.org/release/Blender5.10/blender-5.10.3.1-windows-x64.msi"},
      {"5", "https://download.blender.org/release/Blender5/blender-5-windows-x64.msi"},
  };
  for (const Case& c : cases) {
    try {
      // No prompt is passed, so the refusal has to end in a failure that tells the user what to
      // do.
      obtain("blender", c.version, locate_blender, refusing_runner(-2145844845));
      ADD_FAILURE() << "no failure";
    } catch (const RuntimeFailure& e) {
      EXPECT_EQ(std::string(e.what()), std::string("Blender download was refused (HTTP 403). "
                                                   "Install Blender ") +
                                           c.version + " from " + c.url +
                                           " in its default location, then run setup again "
                                           "with the same folders.");
      // Has to be asked inside the handler, where the current exception is this failure. The
      // answer is true only if the new message was nested over the install failure.
      EXPECT_TRUE(is_download_forbidden(std::current_exception()));  // the install failure below
    }
  }
}

TEST_F(Obtain, ARefusedBlenderDownloadWaitsForTheUserUntilBlenderIsThere) {
  std::vector<ManualRequest> requests;
  const fs::path found = obtain("blender", "5.2.0", locate_blender, refusing_runner(0x80190193),
                                [&](const ManualRequest& request) {
                                  // Three rounds: the first prompt changes nothing, the second
                                  // leaves the wrong version 5.2.1, and the third installs 5.2.0.
                                  // A wrong version must lead to another prompt, just like a
                                  // missing one.
                                  requests.push_back(request);
                                  if (requests.size() == 2)
                                    write_program(blender(), "echo 'Blender 5.2.1'");
                                  if (requests.size() == 3) rig.install("blender", "5.2.0");
                                });
  EXPECT_EQ(found, blender());
  // Ends the test on a wrong count, because the elements are indexed further down.
  ASSERT_EQ(requests.size(), 3u);
  const std::string url =
      "https://download.blender.org/release/Blender5.2/blender-5.2.0-windows-x64.msi";
  const std::string again =
      "Blender 5.2.0 was not found or could not start. Finish installing that version in its "
      "default location, then click Continue. Setup will remain paused until Blender is ready.";
  for (const ManualRequest& request : requests) {
    EXPECT_EQ(request.title, "Install Blender to Continue");
    EXPECT_EQ(request.url, url);
    EXPECT_EQ(request.version, "5.2.0");
  }
  // The first message explains the refusal; later ones say that the check after Continue did not
  // succeed.
  EXPECT_EQ(requests[0].message,
            "Windows could not download Blender 5.2.0 (HTTP 403). Open the download link and "
            "install Blender in its default location. Then click Continue to resume setup.");
  EXPECT_EQ(requests[1].message, again);
  EXPECT_EQ(requests[2].message, again);
  const std::vector<std::string> expected{
      "Waiting for Blender Installation", "Checking Blender Installation",
      "Waiting for Blender Installation", "Checking Blender Installation",
      "Waiting for Blender Installation", "Checking Blender Installation",
      "Blender Installation Verified"};
  EXPECT_EQ(statuses, expected);
  // Repeated prompts search again but do not repeat the install, so winget's step appears once.
  EXPECT_EQ(commands, std::vector<std::string>{"install-blender"});
}

TEST_F(Obtain, CancellingDuringThePromptInstallsNothing) {
  // The prompt gives up itself, or returns after the run was cancelled meanwhile.
  const std::function<void(const ManualRequest&)> prompts[] = {
      [](const ManualRequest&) { throw Cancelled(); },
      [this](const ManualRequest&) { cancel.set(); },
  };
  for (const auto& prompt : prompts) {
    // The second prompt is judged on its own: neither a set flag nor the status texts of the round
    // before may carry over.
    cancel.clear();
    statuses.clear();
    EXPECT_THROW(obtain("blender", "5.2.0", locate_blender, refusing_runner(0x80190193), prompt),
                 Cancelled);
    // The check is not announced after either prompt, so a cancelled run has to be noticed when
    // the prompt returns and before Blender is looked for again.
    EXPECT_EQ(statuses, std::vector<std::string>{"Waiting for Blender Installation"});
  }
  EXPECT_EQ(locate_blender("5.2.0"), std::nullopt);
  EXPECT_TRUE(rig.winget_calls().empty());
}

#endif  // !_WIN32

}  // namespace
}  // namespace gr
