/*
 * Checks how setup arguments become options, a usage error or a request for help, and how the
 * options then select a mode. Three tables drive parse_command_line: one compares the whole
 * options record, one the exact error text, and one passes the parsed options on to choose_mode.
 * Separate tests cover where help ends parsing and what the help text holds. A failing case prints
 * its arguments through PrintTo and joined.
 */
#include "setup/command_line.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace gr::setup {
namespace {

using Args = std::vector<std::string>;

std::string joined(const Args& args) {
  std::string text;
  // The brackets keep blanks and empty values visible: {"--kit", "a b", ""} prints as [--kit] [a
  // b] [].
  for (const std::string& arg : args) text += (text.empty() ? "" : " ") + ("[" + arg + "]");
  return text;
}

struct ParseCase {
  Args args;
  // Sets just the fields that the arguments should change. The rest keep their defaults, so an
  // option that also touches another field fails the comparison.
  std::function<void(CommandLineOptions&)> expect;  // changes from the default record
};

void PrintTo(const ParseCase& c, std::ostream* os) {
  *os << joined(c.args);
}

class ParsesCommandLine : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParsesCommandLine, IntoOptions) {
  CommandLineOptions expected;
  GetParam().expect(expected);
  const ParsedCommandLine parsed = parse_command_line(GetParam().args);
  EXPECT_FALSE(parsed.help);
  EXPECT_TRUE(parsed.options == expected) << joined(GetParam().args);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParsesCommandLine,
    ::testing::Values(
        ParseCase{{}, [](CommandLineOptions&) {}},
        // Every option, in another order than the help lists them.
        ParseCase{{"--status-log",
                   "s.log",
                   "--unattended",
                   "--play",
                   "P",
                   "--cache",
                   "C",
                   "--destination",
                   "D",
                   "--dsr",
                   "R",
                   "--disc",
                   "d.iso",
                   "--skip-long-path-prompt",
                   "--extract-only",
                   "--kit-cache",
                   "KC",
                   "--kit",
                   "K",
                   "--prepare-dependencies"},
                  [](CommandLineOptions& o) {
                    o.status_log = "s.log", o.unattended = true, o.play = "P", o.cache = "C";
                    o.destination = "D", o.dsr = "R", o.disc = "d.iso";
                    o.skip_long_path_prompt = true, o.extract_only = true;
                    o.kit_cache = "KC", o.kit = "K", o.prepare_dependencies = true;
                  }},
        // Values after "=", including an empty one and one holding "=" or "-".
        ParseCase{{"--cache=D:\\Build", "--kit=", "--disc=a=b.iso", "--dsr=-odd"},
                  [](CommandLineOptions& o) {
                    // The split is at the first "=", so --disc=a=b.iso gives a=b.iso. A value
                    // after "=" may begin with "-", unlike an option name given as a separate
                    // argument.
                    o.cache = "D:\\Build", o.kit = "", o.disc = "a=b.iso", o.dsr = "-odd";
                  }},
        // An empty value is present and stands for the current folder.
        ParseCase{{"--destination", ""}, [](CommandLineOptions& o) { o.destination = ""; }},
        ParseCase{{"--status-log", "-"}, [](CommandLineOptions& o) { o.status_log = "-"; }},
        // Unique prefixes; an exact name wins over the longer names it begins.
        ParseCase{{"--unatt", "--ext", "--kit", "K", "--kit-c", "KC", "--pr", "--pl=P", "--sk",
                   "--st", "L", "--de", "D", "--ds", "R", "--di", "I", "--c", "C"},
                  [](CommandLineOptions& o) {
                    // --kit also begins --kit-cache but is an exact name, so it takes K; --kit-c
                    // fits just the longer one. --pr and --pl are the shortest forms that tell
                    // --prepare-dependencies from --play, as --p fits both.
                    o.unattended = true, o.extract_only = true, o.kit = "K", o.kit_cache = "KC";
                    o.prepare_dependencies = true, o.play = "P", o.skip_long_path_prompt = true;
                    o.status_log = "L", o.destination = "D", o.dsr = "R", o.disc = "I";
                    o.cache = "C";
                  }},
        // The last value counts; a repeated flag stays set.
        ParseCase{
            {"--cache", "one", "--unattended", "--cache=two", "--unattended", "--ca", "three"},
            [](CommandLineOptions& o) { o.cache = "three", o.unattended = true; }},
        ParseCase{{"--kit", "a b", "--"}, [](CommandLineOptions& o) { o.kit = "a b"; }},
        ParseCase{{"--play", "Spiel \xc3\xbc"},
                  [](CommandLineOptions& o) { o.play = fs::path(u8"Spiel \u00fc"); }}));

struct ErrorCase {
  Args args;
  std::string message;
};

void PrintTo(const ErrorCase& c, std::ostream* os) {
  *os << joined(c.args);
}

class RefusesCommandLine : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(RefusesCommandLine, WithUsageError) {
  // Only a UsageError counts as a refusal. Any other exception leaves the test body and fails the
  // test, and normal return reaches FAIL.
  try {
    parse_command_line(GetParam().args);
    FAIL() << "accepted " << joined(GetParam().args);
  } catch (const UsageError& e) {
    EXPECT_EQ(std::string(e.what()), GetParam().message) << joined(GetParam().args);
  }
}

// The texts pin several rules. A prefix is resolved before its value is judged, so --status-l is
// reported as --status-log. An ambiguity names the option without its "=" part and lists the
// candidates in a fixed order that is not alphabetical. A following option is not taken as a
// value, and after "--" nothing more is accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusesCommandLine,
    ::testing::Values(
        ErrorCase{{"game.iso"}, "unrecognized argument: game.iso"},
        ErrorCase{{"--unattended", "extra"}, "unrecognized argument: extra"},
        ErrorCase{{"--kit", "K", "--", "more"}, "unrecognized argument: more"},
        ErrorCase{{"-"}, "unrecognized argument: -"},
        ErrorCase{{"-x"}, "unrecognized argument: -x"},
        ErrorCase{{"--bogus=1"}, "unrecognized argument: --bogus=1"},
        ErrorCase{{"--=x"}, "unrecognized argument: --=x"},
        ErrorCase{{"--kits", "K"}, "unrecognized argument: --kits"},
        ErrorCase{{"--p", "X"}, "ambiguous option: --p could match --play, --prepare-dependencies"},
        ErrorCase{{"--ki=K"}, "ambiguous option: --ki could match --kit, --kit-cache"},
        ErrorCase{{"--d", "X"}, "ambiguous option: --d could match --disc, --dsr, --destination"},
        ErrorCase{{"--s"},
                  "ambiguous option: --s could match --skip-long-path-prompt, --status-log"},
        ErrorCase{{"--kit"}, "argument --kit: expected one argument"},
        ErrorCase{{"--cache", "--unattended"}, "argument --cache: expected one argument"},
        ErrorCase{{"--status-l"}, "argument --status-log: expected one argument"},
        ErrorCase{{"--unattended=yes"}, "argument --unattended: takes no value (given 'yes')"},
        ErrorCase{{"--help="}, "argument -h/--help: takes no value (given '')"}));

TEST(ParseCommandLine, HelpEndsParsingWherever) {
  // In the last list both "stray" and the ambiguous --p would be refused if they were read, so
  // success shows that parsing stops at -h.
  for (const Args& args : {Args{"-h"}, Args{"--help"}, Args{"--he"}, Args{"--h"},
                           Args{"--unattended", "-h", "stray", "--p"}}) {
    EXPECT_TRUE(parse_command_line(args).help) << joined(args);
  }
  // A mistake before the help option is still reported.
  EXPECT_THROW(parse_command_line({"stray", "--help"}), UsageError);
}

struct ModeCase {
  Args args;
  Mode mode;
};

void PrintTo(const ModeCase& c, std::ostream* os) {
  *os << joined(c.args);
}

class ChoosesMode : public ::testing::TestWithParam<ModeCase> {};

// The order of precedence is extract_only, prepare_dependencies, play, unattended, then window
// when none of these is asked for. The position of the options does not matter. --play with an
// empty value still selects play, because presence counts and not content.
TEST_P(ChoosesMode, FirstRuleThatApplies) {
  EXPECT_EQ(choose_mode(parse_command_line(GetParam().args).options), GetParam().mode)
      << joined(GetParam().args);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChoosesMode,
    ::testing::Values(
        ModeCase{{"--extract-only", "--unattended", "--play", "X"}, Mode::extract_only},
        ModeCase{{"--unattended", "--play", "X", "--prepare-dependencies", "--extract-only"},
                 Mode::extract_only},
        ModeCase{{"--play", "X", "--prepare-dependencies", "--unattended"},
                 Mode::prepare_dependencies},
        ModeCase{{"--unattended", "--play", ""}, Mode::play},
        ModeCase{{"--unattended", "--disc", "d"}, Mode::unattended},
        ModeCase{{"--kit", "K", "--cache", "C", "--skip-long-path-prompt"}, Mode::window},
        ModeCase{{}, Mode::window}));

TEST(HelpText, ShowsDescriptionOptionsAndValueNames) {
  const std::string help = help_text();
  // rfind from position 0 can match only at the start, so this demands that the help begins with
  // the usage text.
  EXPECT_EQ(help.rfind(usage_text(), 0), 0u);
  for (const char* expected :
       {"Install Gloamreach from your own game files", "-h, --help", "--kit KIT",
        "--kit-cache KIT_CACHE", "Folder for verified self-extracted setup files", "--extract-only",
        "Extract and verify the embedded kit without installing", "--skip-long-path-prompt",
        "--disc DISC", "--dsr DSR", "--destination DESTINATION", "--cache CACHE", "--play PLAY",
        "--unattended", "--prepare-dependencies",
        "Acquire and verify tools without converting games", "--status-log STATUS_LOG",
        "Write unattended progress and errors to this file"})
    EXPECT_NE(help.find(expected), std::string::npos) << expected;
  // An error repeats the usage text first and ends with a newline, ready to be written out as it
  // is.
  EXPECT_EQ(usage_error_text("Bad thing"), usage_text() + "gloamreach-setup: error: Bad thing\n");
}

}  // namespace
}  // namespace gr::setup
