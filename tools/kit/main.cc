// Entry point of gloamreach-kit: parses the command line and runs one command.
#include <array>
#include <iostream>
#include <string>
#include <vector>

#include "commands.h"
#include "platform/program.h"

namespace gr::kit_tool {
namespace {

const std::array<Command, 3> COMMANDS = {{
    {"manifest", "KIT", 1,
     "Rewrites the \"files\" list of KIT/kit.json from the files in the folder (every regular\n"
     "file but kit.json, with size and SHA-256), keeping the other members and each file's\n"
     "role, then validates the kit as the setup does.",
     manifest},
    {"bundle", "KIT OUT", 2,
     "Validates KIT as the setup does, then writes the embedded kit: OUT/bundled-kit.zip\n"
     "(file entries only, deflated, UTF-8 names, Unix modes kept) and its record\n"
     "OUT/bundled-kit.json (archive_sha256, kit_sha256, max_path).",
     bundle},
    {"label", "KIT", 1,
     "Fills the \"phase\" and \"label\" of each step in KIT/kit.json from the step's recipe id\n"
     "(its \"recipe\" member, or else its \"id\"), keeping a label or phase the kit maker\n"
     "wrote, then refreshes the \"files\" list and validates the kit as \"manifest\" does.",
     label},
}};

void print_usage(std::ostream& out) {
  out << "Usage: gloamreach-kit COMMAND ARGUMENTS\n"
         "       gloamreach-kit COMMAND --help\n\nCommands:\n";
  for (const Command& command : COMMANDS)
    out << "  " << command.name << " " << command.operands << "\n";
}

void print_help(std::ostream& out, const Command& command) {
  out << "Usage: gloamreach-kit " << command.name << " " << command.operands << "\n\n"
      << command.help << "\n";
}

int usage_error(const std::string& problem) {
  std::cerr << "gloamreach-kit: " << problem << "\n";
  print_usage(std::cerr);
  return USAGE;
}

int run(const std::vector<std::string>& args) {
  if (args.empty()) return usage_error("no command given");
  if (args[0] == "--help" || args[0] == "-h") {
    print_usage(std::cout);
    return DONE;
  }
  for (const Command& command : COMMANDS) {
    if (args[0] != command.name) continue;
    std::vector<std::string> operands;
    for (std::size_t i = 1; i < args.size(); ++i) {
      if (args[i] == "--help" || args[i] == "-h") {
        print_help(std::cout, command);
        return DONE;
      }
      if (args[i] == "--") {
        operands.insert(operands.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                        args.end());
        break;
      }
      if (args[i].size() > 1 && args[i][0] == '-') return usage_error("unknown option " + args[i]);
      operands.push_back(args[i]);
    }
    if (operands.size() != command.operand_count) {
      std::cerr << "gloamreach-kit: " << command.name << " takes " << command.operands << "\n";
      print_help(std::cerr, command);
      return USAGE;
    }
    return report_failures(command.run, operands);
  }
  return usage_error("unknown command " + args[0]);
}

}  // namespace
}  // namespace gr::kit_tool

int main(int argc, char** argv) {
  return gr::kit_tool::run(gr::platform::arguments(argc, argv));
}
