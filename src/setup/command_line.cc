/*
 * Turns the argument list into a ParsedCommandLine and produces the usage, help and error texts.
 * One table, OPTIONS, drives both sides: the parser looks names up in it and writes through its
 * member pointers, and the texts walk it in order. Problems in the arguments leave as UsageError,
 * whose message usage_error_text wraps for display. Once parsing succeeds, choose_mode picks what
 * to run from the filled record.
 */
#include "setup/command_line.h"

#include <array>
#include <string_view>

#include "base/text.h"

namespace gr::setup {

namespace {

constexpr std::string_view DESCRIPTION = "Install Gloamreach from your own game files";

// One row of the table. An option that takes a value sets path, a switch sets flag, and the parser
// decides by which of them is not null. Help and version have neither and are recognized by their
// address.
struct Option {
  std::string_view name;        // the long form, "--kit"
  std::string_view value_name;  // empty for options without a value
  std::string_view help;        // empty when the option has no help text
  std::optional<fs::path> CommandLineOptions::*path = nullptr;
  bool CommandLineOptions::*flag = nullptr;  // neither member: the help option
};

using O = CommandLineOptions;

// In the order of the help text.
constexpr std::array<Option, 14> OPTIONS = {{
    {"--help", "", "show this help message and exit"},
    {"--version", "", "show the version and the commit it was built from, and exit"},
    {"--kit", "KIT", "", &O::kit},
    {"--kit-cache", "KIT_CACHE", "Folder for verified self-extracted setup files", &O::kit_cache},
    {"--extract-only", "", "Extract and verify the embedded kit without installing", nullptr,
     &O::extract_only},
    {"--skip-long-path-prompt", "", "", nullptr, &O::skip_long_path_prompt},
    {"--disc", "DISC", "", &O::disc},
    {"--dsr", "DSR", "", &O::dsr},
    {"--destination", "DESTINATION", "", &O::destination},
    {"--cache", "CACHE", "", &O::cache},
    {"--play", "PLAY", "", &O::play},
    {"--unattended", "", "", nullptr, &O::unattended},
    {"--prepare-dependencies", "", "Acquire and verify tools without converting games", nullptr,
     &O::prepare_dependencies},
    {"--status-log", "STATUS_LOG", "Write unattended progress and errors to this file",
     &O::status_log},
}};

// These refer to the table's first two rows by position, so those rows must stay in place. The
// comparisons with &HELP and &VERSION work only on references into OPTIONS, never on copies of a
// row.
const Option& HELP = OPTIONS[0];
const Option& VERSION = OPTIONS[1];

// After the option list: one whole installation, as a script would run it. The lines continue
// as the platform's shell continues them (cmd's "^", a POSIX shell's "\"), so the example
// can be pasted as it stands.
#ifdef _WIN32
constexpr std::string_view EPILOG =
    "example:\n"
    "  gloamreach-setup --unattended --disc \"D:\\Games\\Twilight Princess.iso\" ^\n"
    "      --dsr \"C:\\Program Files (x86)\\Steam\\steamapps\\common\\DARK SOULS "
    "REMASTERED\" ^\n"
    "      --destination D:\\Gloamreach --cache C:\\GRBuild\n";
#else
constexpr std::string_view EPILOG =
    "example:\n"
    "  gloamreach-setup --unattended --disc ~/games/twilight-princess.iso \\\n"
    "      --dsr \"$HOME/.steam/steam/steamapps/common/DARK SOULS REMASTERED\" \\\n"
    "      --destination ~/Games/Gloamreach --cache ~/GRBuild\n";
#endif

// The name as error messages show it; invocation gives the form for the usage and help texts, with
// the value's placeholder.
std::string shown_name(const Option& option) {
  return &option == &HELP ? "-h/--help" : std::string(option.name);
}

std::string invocation(const Option& option) {
  if (&option == &HELP) return "-h, --help";
  std::string text(option.name);
  if (!option.value_name.empty()) text += " " + std::string(option.value_name);
  return text;
}

// The long option that `name` ("--xyz") stands for: an exact name, or a prefix of exactly one.
const Option& find_option(std::string_view name, const std::string& argument) {
  std::vector<const Option*> matches;
  // A bare "--" is a prefix of every option, so it is refused here; it arrives this way from an
  // argument such as "--=x".
  if (name.size() <= 2) throw UsageError("unrecognized argument: " + argument);
  for (const Option& option : OPTIONS) {
    // An exact name wins at once, even over longer names: "--kit" is not ambiguous with
    // "--kit-cache", while "--ki" is. "--un" alone suffices for "--unattended".
    if (option.name == name) return option;
    if (option.name.starts_with(name)) matches.push_back(&option);
  }
  if (matches.empty()) throw UsageError("unrecognized argument: " + argument);
  if (matches.size() > 1) {
    std::string message = "ambiguous option: " + std::string(name) + " could match ";
    for (std::size_t i = 0; i < matches.size(); ++i)
      message += (i ? ", " : "") + std::string(matches[i]->name);
    throw UsageError(message);
  }
  return *matches.front();
}

// A following argument that begins with "-" is read as the next option, not as a value, so
// that "--kit --cache X" reports the missing kit path. Such values can be given with "=".
bool looks_like_option(const std::string& argument) {
  // A lone "-" and an empty argument still pass as values.
  return argument.size() > 1 && argument.front() == '-';
}

}  // namespace

// Reads from left to right and throws at the first problem. An option given twice keeps its last
// value.
ParsedCommandLine parse_command_line(const std::vector<std::string>& arguments) {
  ParsedCommandLine parsed;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--") {
      // Everything after "--" would be a positional argument, and there are none.
      if (i + 1 < arguments.size()) throw UsageError("unrecognized argument: " + arguments[i + 1]);
      break;
    }
    const Option* option = nullptr;
    std::optional<std::string> attached;
    if (argument == "-h") {
      option = &HELP;
    } else if (argument.starts_with("--")) {
      const std::size_t equals = argument.find('=');
      if (equals != std::string::npos) attached = argument.substr(equals + 1);
      // Only the part before "=" is looked up; without "=", equals is npos and the whole argument
      // is the name. The full argument goes along for the error message.
      option = &find_option(std::string_view(argument).substr(0, equals), argument);
    } else {
      throw UsageError("unrecognized argument: " + argument);
    }

    // This must come before the help, version and switch cases, so that "--unattended=yes" is an
    // error instead of being accepted with its value dropped.
    if (option->path == nullptr && attached)
      throw UsageError("argument " + shown_name(*option) + ": takes no value (given '" + *attached +
                       "')");
    // Returning here leaves later arguments unread, so mistakes after the help option go
    // unreported, while those before it have already thrown.
    if (option == &HELP) {
      parsed.help = true;
      return parsed;
    }
    if (option == &VERSION) {
      parsed.version = true;
      return parsed;
    }
    if (option->flag) {
      parsed.options.*(option->flag) = true;
      continue;
    }
    // Without "=", the value is the next argument, and advancing i keeps the loop from reading it
    // again as an option. "--kit=" counts as a given, empty value.
    if (!attached) {
      if (i + 1 >= arguments.size() || looks_like_option(arguments[i + 1]))
        throw UsageError("argument " + shown_name(*option) + ": expected one argument");
      attached = arguments[++i];
    }
    parsed.options.*(option->path) = utf8_path(*attached);
  }
  return parsed;
}

// Tests whether --play was given, not what it holds, so an empty path still chooses play.
Mode choose_mode(const CommandLineOptions& options) {
  if (options.extract_only) return Mode::extract_only;
  if (options.prepare_dependencies) return Mode::prepare_dependencies;
  if (options.play) return Mode::play;
  if (options.unattended) return Mode::unattended;
  return Mode::window;
}

std::string usage_text() {
  constexpr std::size_t WIDTH = 80;
  const std::string first = "usage: " + std::string(PROGRAM_NAME) + " ";
  const std::string indent(first.size(), ' ');
  std::string text = first;
  std::size_t line_length = first.size();
  bool line_empty = true;
  for (const Option& option : OPTIONS) {
    const std::string part =
        "[" + (&option == &HELP ? std::string("-h") : invocation(option)) + "]";
    // The 1 is the space before the part. The usage prefix takes 24 columns; the parts up to
    // "[--kit-cache KIT_CACHE]" bring the line to 76, and "[--extract-only]" would make it 76 + 1
    // + 16 = 93, so it starts a new line under the first part.
    if (!line_empty && line_length + 1 + part.size() > WIDTH) {
      text += "\n" + indent;
      line_length = indent.size();
      line_empty = true;
    }
    if (!line_empty) {
      text += " ";
      ++line_length;
    }
    text += part;
    line_length += part.size();
    line_empty = false;
  }
  return text + "\n";
}

std::string help_text() {
  constexpr std::size_t HELP_COLUMN = 24;
  std::string text = usage_text() + "\n" + std::string(DESCRIPTION) + "\n\noptions:\n";
  for (const Option& option : OPTIONS) {
    std::string line = "  " + invocation(option);
    if (!option.help.empty()) {
      // Help text starts at column 24 with at least two spaces before it. "  -h, --help" has 12
      // characters and is padded; "  --kit-cache KIT_CACHE" has 23, and 23 + 2 exceeds 24, so its
      // help moves to the next line.
      if (line.size() + 2 <= HELP_COLUMN)
        line.resize(HELP_COLUMN, ' ');
      else
        line += "\n" + std::string(HELP_COLUMN, ' ');
      line += option.help;
    }
    text += line + "\n";
  }
  return text + "\n" + std::string(EPILOG);
}

std::string usage_error_text(const std::string& message) {
  return usage_text() + PROGRAM_NAME + ": error: " + message + "\n";
}

}  // namespace gr::setup
