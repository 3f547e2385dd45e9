/*
 * Pins the exact texts shown as progress: the phase and label of a recipe step, the phase of a
 * status message, and elapsed time as hours, minutes and seconds. Table rows feed parameterised
 * tests, so a reworded label or a reordered rule shows up as a named row. step_text is checked
 * along with known_step_text, which must give the same pair unless the fallback rule answered.
 * World ids that cannot be read have a suite of their own, because they throw instead of returning
 * a text.
 */
#include "core/presentation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

#include "base/failures.h"

namespace gr {
namespace {

struct StepCase {
  const char* recipe;
  const char* phase;
  const char* label;
};

// GoogleTest finds this overload through the argument's namespace, so it must stay beside
// StepCase; without it a failing row is printed as raw bytes.
void PrintTo(const StepCase& c, std::ostream* os) {
  *os << c.recipe;
}

class StepText : public ::testing::TestWithParam<StepCase> {};

TEST_P(StepText, GivesPhaseAndLabel) {
  const StepCase& c = GetParam();
  const auto [phase, label] = step_text(c.recipe);
  EXPECT_EQ(phase, c.phase) << c.recipe;
  EXPECT_EQ(label, c.label) << c.recipe;
  // Only the last rule gives this label, and it is the one rule that knows nothing.
  const auto known = known_step_text(c.recipe);
  // The std::string makes this compare characters, not pointers. The label alone marks a row as
  // unmatched, so a specific rule that reused this label would wrongly land in this branch.
  if (std::string(c.label) == "Building equipment and animations")
    EXPECT_FALSE(known) << c.recipe;
  else
    EXPECT_EQ(known, std::make_pair(std::string(c.phase), std::string(c.label))) << c.recipe;
}

// The middle part picks the region and the last part the wording: source reads, atmosphere and
// appearance build lighting. The last part may be empty, as in "world:burg:", but its colon must
// be there.
INSTANTIATE_TEST_SUITE_P(
    Worlds, StepText,
    ::testing::Values(StepCase{"world:darkroot:source", "Worlds", "Reading Darkroot"},
                      StepCase{"world:asylum:atmosphere", "Worlds",
                               "Building lighting for the Undead Asylum"},
                      StepCase{"world:newlondo:appearance", "Worlds",
                               "Building lighting for New Londo and the Valley of Drakes"},
                      StepCase{"world:sens:geometry", "Worlds", "Building Sen's Fortress"},
                      StepCase{"world:burg:", "Worlds", "Building the Burg and Parish"}));

// These ids match as a whole. "audio-check" contains "audio" and still belongs to Final Checks, so
// the exact ids have to be looked up before the keywords.
INSTANTIATE_TEST_SUITE_P(
    ExactIds, StepText,
    ::testing::Values(
        StepCase{"initialize", "Tools", "Preparing conversion tools"},
        StepCase{"link-rig", "Game Files", "Reading Link's model"},
        // An exact id wins over the keywords it contains.
        StepCase{"audio-check", "Final Checks", "Checking audio levels"},
        StepCase{"balance-imported-audio", "Audio", "Setting audio levels"},
        StepCase{"research-traversal-catalog", "Worlds", "Reading doors, ladders and lifts"},
        StepCase{"prepare-private-demo", "Final Checks", "Preparing the demo files"}));

// Order matters here too: "content:oscar-dialogue" must meet the dialogue rule before the
// character rule that takes "content:oscar". For "content:a:audio" the tested name is "a:audio",
// which still contains "audio".
INSTANTIATE_TEST_SUITE_P(
    Content, StepText,
    ::testing::Values(
        StepCase{"content:asylum-music", "Audio", "Building Asylum sound effects and music"},
        StepCase{"content:oscar-dialogue", "Audio", "Building character dialogue"},
        StepCase{"content:oscar", "Characters", "Building Asylum characters and animations"},
        StepCase{"content:firelink-merchant", "Characters",
                 "Building Firelink characters and animations"},
        // Only the name after the first colon is tested, and the content rules end the search.
        StepCase{"content:armour", "Characters", "Building character models and animations"},
        StepCase{"content:a:audio", "Audio", "Building Asylum sound effects and music"}));

// Several ids contain more than one keyword and so fix the order of the rules:
// "elite_knight-sound" is armour before it is sound, and "audit-world-geometry" is a check before
// it is a world. Matching heeds letter case and takes parts of words: "worldwide" matches,
// "World-cleanup" falls through to the last rule.
INSTANTIATE_TEST_SUITE_P(
    Keywords, StepText,
    ::testing::Values(
        StepCase{"verify-armour", "Characters", "Building Link's armour"},
        StepCase{"elite_knight-sound", "Characters", "Building Link's armour"},
        StepCase{"audit-world-geometry", "Final Checks", "Checking converted game files"},
        StepCase{"verify-sound", "Audio", "Building sound effects and dialogue"},
        StepCase{"Armour-fix", "Characters", "Building equipment and animations"},
        StepCase{"prepare-weapons", "Characters", "Building equipment and animations"},
        StepCase{"place-trading-crow", "Worlds", "Building world objects and interactions"},
        StepCase{"fix-root-dummies", "Worlds", "Building world objects and interactions"},
        StepCase{"bonfire-damage", "Worlds", "Building world objects and interactions"},
        StepCase{"knight-ai", "Characters", "Building combat and enemy behaviour"},
        StepCase{"World-cleanup", "Characters", "Building equipment and animations"},
        StepCase{"worldwide", "Worlds", "Building world objects and interactions"}));

struct BadWorld {
  const char* recipe;
  const char* message;
};

void PrintTo(const BadWorld& c, std::ostream* os) {
  *os << c.recipe;
}

class StepTextRefuses : public ::testing::TestWithParam<BadWorld> {};

TEST_P(StepTextRefuses, MalformedWorldIds) {
  try {
    step_text(GetParam().recipe);
    // Reached only when the id was accepted. An exception of another type is not caught below, and
    // GoogleTest reports it as a failure.
    FAIL() << "accepted " << GetParam().recipe;
  } catch (const GenericFailure& e) {
    EXPECT_EQ(std::string(e.what()), GetParam().message);
  }
}

// An id needs exactly three parts, so two and four are malformed. With three parts the region is
// checked next, in its exact letter case: "Darkroot" is unknown although "darkroot" is a region.
INSTANTIATE_TEST_SUITE_P(
    Ids, StepTextRefuses,
    ::testing::Values(BadWorld{"world:darkroot", "Malformed world recipe id: world:darkroot"},
                      BadWorld{"world:darkroot:source:extra",
                               "Malformed world recipe id: world:darkroot:source:extra"},
                      BadWorld{"world:anorlondo:source",
                               "Unknown world region in recipe id: world:anorlondo:source"},
                      BadWorld{"world:Darkroot:source",
                               "Unknown world region in recipe id: world:Darkroot:source"}));

struct PhaseCase {
  const char* message;
  const char* phase;
};

// The quotes keep the row with the empty message visible in the output.
void PrintTo(const PhaseCase& c, std::ostream* os) {
  *os << '"' << c.message << '"';
}

class StatusPhase : public ::testing::TestWithParam<PhaseCase> {};

TEST_P(StatusPhase, PicksThePhase) {
  EXPECT_EQ(status_phase(GetParam().message), GetParam().phase) << GetParam().message;
}

// A known phase followed by a colon and a blank decides first; otherwise words in the message do,
// and Tools is the answer when nothing matches, also for an empty message.
INSTANTIATE_TEST_SUITE_P(
    Headings, StatusPhase,
    ::testing::Values(PhaseCase{"Worlds: Building Darkroot (12/80)", "Worlds"},
                      PhaseCase{"Final Checks: Checking converted game files", "Final Checks"},
                      // The phase prefix wins over the words of the label.
                      PhaseCase{"Audio: Checking installation", "Audio"},
                      PhaseCase{"Checking Build Kit", "Game Files"},
                      PhaseCase{"Checking Game Files", "Game Files"},
                      PhaseCase{"Installation Verified", "Final Checks"},
                      PhaseCase{"Installation Complete", "Final Checks"},
                      PhaseCase{"Checking Blender Installation", "Final Checks"},
                      PhaseCase{"Verifying Source Files", "Tools"},
                      PhaseCase{"Installing Gloamreach", "Tools"}, PhaseCase{"", "Tools"},
                      // Not a phase prefix: other letter case, no blank after the colon,
                      // or a phase that is only the start of the prefix.
                      PhaseCase{"worlds: x", "Tools"}, PhaseCase{"Audio:x", "Tools"},
                      PhaseCase{"Worlds 2: x", "Tools"},
                      PhaseCase{"Tool: rebuilding the build kit", "Game Files"}));

struct ElapsedCase {
  double seconds;
  const char* text;
};

void PrintTo(const ElapsedCase& c, std::ostream* os) {
  *os << c.seconds;
}

class ElapsedText : public ::testing::TestWithParam<ElapsedCase> {};

TEST_P(ElapsedText, FormatsHoursMinutesSeconds) {
  EXPECT_EQ(elapsed_text(GetParam().seconds), GetParam().text) << GetParam().seconds;
}

// Fractions are cut, not rounded (59.9 gives 59 seconds), negative values count as zero, and hours
// neither wrap at 24 nor get padded. For 1e20, 27777777777777777 hours leave 2800 seconds, which
// is 46:40.
INSTANTIATE_TEST_SUITE_P(
    Values, ElapsedText,
    ::testing::Values(ElapsedCase{0, "0:00:00"}, ElapsedCase{59.9, "0:00:59"},
                      ElapsedCase{3661.5, "1:01:01"}, ElapsedCase{25 * 3600, "25:00:00"},
                      ElapsedCase{100 * 3600, "100:00:00"}, ElapsedCase{-5, "0:00:00"},
                      ElapsedCase{-0.5, "0:00:00"}, ElapsedCase{3599.999, "0:59:59"},
                      // 2^64 seconds: beyond every built-in integer.
                      ElapsedCase{18446744073709551616.0, "5124095576030431:00:16"},
                      ElapsedCase{1e20, "27777777777777777:46:40"}));

// Integers must not pass through double on the way: UINT64_MAX would round up to 2^64 and end in
// 16 seconds instead of 15.
TEST(ElapsedText, TakesWholeNumbers) {
  EXPECT_EQ(elapsed_text(3661), "1:01:01");
  EXPECT_EQ(elapsed_text(-5), "0:00:00");
  EXPECT_EQ(elapsed_text(std::int64_t{360000}), "100:00:00");
  EXPECT_EQ(elapsed_text(UINT64_MAX), "5124095576030431:00:15");
}

}  // namespace
}  // namespace gr
