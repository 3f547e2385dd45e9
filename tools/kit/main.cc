// Entry point of gloamreach-kit: parses the command line and runs one command.
#include <array>
#include <iostream>
#include <string>
#include <vector>

#include "commands.h"
#include "core/build_info.h"
#include "platform/program.h"

namespace gr::kit_tool {
namespace {

// Runs one kit command chosen from a table. Control goes from main to run, which answers help and
// version requests itself or finds the row named by the first argument, gathers the operands and
// hands them with the row's function to report_failures. What run returns becomes the exit status.
// The usage text, the help of a command and the operand check read the same rows, so a new command
// needs a row here and a larger array size.
const std::array<Command, 4> COMMANDS = {{
    {"check", "KIT", 1,
     "Reads KIT without changing it: validates the kit as the setup does, then everything that\n"
     "an installation reads from it before its first step runs (each step's executable and\n"
     "its run bit, log name, id, arguments and outputs; the environment, payload, version,\n"
     "source_files and byte counts; an online kit's dependency and support files), and what\n"
     "would stop it later: a payload folder that no step produces, paths too long for a\n"
     "player's kit cache, uncorrected armour recipes in a kit that the setup's repair does\n"
     "not know. Every problem names its step or member; one run reports them all.",
     check},
    {"manifest", "KIT", 1,
     "Rewrites the \"files\" list of KIT/kit.json from the files in the folder (every regular\n"
     "file but kit.json, with size and SHA-256), keeping the other members and each file's\n"
     "role, then runs \"check\" on the kit. Folders of version control (.git, .hg,\n"
     ".svn) are left out.",
     manifest},
    {"bundle", "KIT OUT", 2,
     "Runs \"check\" on KIT, then writes the embedded kit: OUT/bundled-kit.zip (kit.json and\n"
     "the listed files only, in inventory order, deflated, UTF-8 names, mode 0755 for files\n"
     "with an execute bit and 0644 for the others) and its record OUT/bundled-kit.json\n"
     "(archive_sha256, kit_sha256, max_path). OUT must lie outside KIT. Every entry carries\n"
     "one fixed time, SOURCE_DATE_EPOCH when it is set, so the same kit gives the same\n"
     "archive bytes. What a killed bundle left in OUT is removed.",
     bundle},
    {"label", "KIT", 1,
     "Fills the \"phase\" and \"label\" of each step in KIT/kit.json from the step's recipe id\n"
     "(its \"recipe\" member, or else its \"id\"), keeping a label or phase the kit maker\n"
     "wrote, then refreshes the \"files\" list and checks the kit as \"manifest\" does.\n"
     "Steps whose id no rule knows get no generic label: they are named, and nothing is\n"
     "written until each has a \"label\" of its own.",
     label},
}};

// The stream is a parameter because requested help goes to standard output, while the same text
// after a mistake goes to standard error.
void print_usage(std::ostream& out) {
  out << "Usage: gloamreach-kit COMMAND ARGUMENTS\n"
         "       gloamreach-kit COMMAND --help\n"
         "       gloamreach-kit --version\n\nCommands:\n";
  for (const Command& command : COMMANDS)
    out << "  " << command.name << " " << command.operands << "\n";
}

// The usual round of a kit maker, after the command list of --help.
constexpr const char* EPILOG =
    "\nExample:\n"
    "  gloamreach-kit label my-kit          # names the steps, lists the files, checks\n"
    "  gloamreach-kit check my-kit          # after any hand edit of kit.json\n"
    "  gloamreach-kit bundle my-kit dist    # dist/bundled-kit.zip and bundled-kit.json\n";

void print_help(std::ostream& out, const Command& command) {
  out << "Usage: gloamreach-kit " << command.name << " " << command.operands << "\n\n"
      << command.help << "\n";
}

// Returns the status, so that run can report a problem and stop in one statement.
int usage_error(const std::string& problem) {
  std::cerr << "gloamreach-kit: " << problem << "\n";
  print_usage(std::cerr);
  return USAGE;
}

// Expects the arguments without the program name: args[0] is already the command or a global
// option.
int run(const std::vector<std::string>& args) {
  if (args.empty()) return usage_error("no command given");
  if (args[0] == "--help" || args[0] == "-h") {
    print_usage(std::cout);
    std::cout << EPILOG;
    return DONE;
  }
  if (args[0] == "--version") {
    std::cout << version_text("gloamreach-kit") << "\n";
    return DONE;
  }
  for (const Command& command : COMMANDS) {
    if (args[0] != command.name) continue;
    std::vector<std::string> operands;
    // Starts at 1 to skip the command name. Arguments are judged from left to right, so "check
    // --help" prints help although KIT is absent, but "check -x --help" stops at -x.
    for (std::size_t i = 1; i < args.size(); ++i) {
      if (args[i] == "--help" || args[i] == "-h") {
        print_help(std::cout, command);
        return DONE;
      }
      // Must come before the option test below, which would reject "--" as unknown. All that
      // follows is taken as operands, so "check -- -kit" yields the single operand "-kit".
      if (args[i] == "--") {
        operands.insert(operands.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                        args.end());
        break;
      }
      // A lone "-" has size 1 and so counts as an operand, as does an empty argument.
      if (args[i].size() > 1 && args[i][0] == '-') return usage_error("unknown option " + args[i]);
      operands.push_back(args[i]);
    }
    // The count must match exactly: "bundle my-kit" gives 1 where 2 are needed. Commands rely on
    // this, since manifest reads operands[0] without a check of its own.
    if (operands.size() != command.operand_count) {
      std::cerr << "gloamreach-kit: " << command.name << " takes " << command.operands << "\n";
      print_help(std::cerr, command);
      return USAGE;
    }
    return report_failures(command.run, operands);
  }
  // Reached when no row matched, so a misspelt global option such as "--versio" is also reported
  // as an unknown command.
  return usage_error("unknown command " + args[0]);
}

}  // namespace
}  // namespace gr::kit_tool

int main(int argc, char** argv) {
  return gr::kit_tool::run(gr::platform::arguments(argc, argv));
}
