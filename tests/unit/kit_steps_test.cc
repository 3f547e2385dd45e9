// The one reader of the manifest's steps: the conversion run takes its first failure, the kit
// maker's check every failure, in the same words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/failures.h"
#include "core/json.h"
#include "core/kit/steps.h"

namespace gr {
namespace {

// A step the reader accepts as it stands although it has no "phase": that member is optional and
// reads back as an empty text.
Json good_step(const std::string& id) {
  return {{"id", id},
          {"label", "Converting"},
          {"executable", "tools/run.exe"},
          {"args", Json::array({"{kit}/a"})},
          {"outputs", Json::array({"payload"})}};
}

struct StepCase {
  const char* name;
  Json steps;
  // Must not be empty, because the test compares the thrown text with front().
  std::vector<std::string> problems;  // every one, in order; the run throws the first
};

void PrintTo(const StepCase& c, std::ostream* os) {
  *os << c.name;
}

// Changes a copy, so calls can be nested. A null value removes the member instead of storing null,
// which is how a case makes one missing.
Json with(Json step, const char* member, Json value) {
  if (value.is_null())
    step.erase(member);
  else
    step[member] = std::move(value);
  return step;
}

// Steps are numbered from 1, and a message quotes the id only when it could be read: a broken id
// gives "step 1", a readable one "step 2 ("b")". Within a step the problems come in the reader's
// order, not in that of the edits: step "b" has "args" changed before "phase", yet "phase" is
// reported first.
const StepCase STEP_CASES[] = {
    {"StepsNotAList", "convert", {"Member \"steps\" must be a list: kit.json"}},
    {"StepNotAnObject",
     Json::array({good_step("a"), 7}),
     {"Expected a JSON object: step 2 in kit.json"}},
    {"IdNotAText",
     Json::array({with(good_step("a"), "id", 3)}),
     {"Member \"id\" must be a text: step 1 in kit.json"}},
    {"EveryMemberOfAStep",
     Json::array({good_step("a"), with(with(with(good_step("b"), "label", nullptr), "args", "x"),
                                       "phase", Json::array())}),
     {"Missing member \"label\": step 2 (\"b\") in kit.json",
      "Member \"phase\" must be a text: step 2 (\"b\") in kit.json",
      "Member \"args\" must be a list: step 2 (\"b\") in kit.json"}},
    {"EveryStep",
     Json::array({with(good_step("a"), "outputs", Json::array({1})),
                  with(good_step("b"), "executable", nullptr)}),
     {"Every entry of \"outputs\" must be a text: step 1 (\"a\") in kit.json",
      "Missing member \"executable\": step 2 (\"b\") in kit.json"}},
};

class StepReading : public ::testing::TestWithParam<StepCase> {};

// Reads one manifest twice. Given a collector, read_steps must note the problems and return;
// without one it must throw GenericFailure at the first.
TEST_P(StepReading, TheRunStopsAtTheFirstProblemThatTheCheckLists) {
  const Json manifest = {{"steps", GetParam().steps}};
  Problems problems;
  read_steps(manifest, &problems);
  EXPECT_EQ(problems.list(), GetParam().problems);
  try {
    read_steps(manifest);
    FAIL() << "the run read the steps";
  } catch (const GenericFailure& e) {
    EXPECT_EQ(std::string(e.what()), GetParam().problems.front());
  }
}

INSTANTIATE_TEST_SUITE_P(Manifests, StepReading, ::testing::ValuesIn(STEP_CASES),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(StepRecord, GivesEachMemberTypedAndNamesWhatItCouldNotRead) {
  // Only "args" is broken here, so the step must still come back as a record with its other
  // members filled.
  Json second = with(good_step("b"), "args", "x");
  second["phase"] = "Worlds";
  const Json manifest = {{"steps", Json::array({good_step("a"), second})}};
  Problems problems;
  const std::vector<Step> steps = read_steps(manifest, &problems);
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].number, 1u);
  EXPECT_EQ(steps[0].id, "a");
  EXPECT_EQ(steps[0].label, "Converting");
  EXPECT_EQ(steps[0].phase, "");
  EXPECT_EQ(steps[0].executable, "tools/run.exe");
  EXPECT_EQ(steps[0].args, std::vector<std::string>{"{kit}/a"});
  EXPECT_EQ(steps[0].outputs, std::vector<std::string>{"payload"});
  EXPECT_TRUE(steps[0].unread.empty());
  // The owner is the same phrase that ends the problem messages.
  EXPECT_EQ(steps[1].owner, "step 2 (\"b\") in kit.json");
  EXPECT_EQ(steps[1].phase, "Worlds");
  // The member is present in the manifest but has the wrong type, and has() must still answer
  // false for it.
  EXPECT_FALSE(steps[1].has("args"));
  EXPECT_TRUE(steps[1].has("label"));
}

TEST(KitVariables, ReadInOrderWithEveryUnreadableValueNamed) {
  // The number under A and the list under D are left out of the result and named as problems, so
  // two of the four variables remain.
  const Json environment = Json::parse(R"({"B": "{kit}/b", "A": 1, "C": "c", "D": []})");
  Problems problems;
  const auto variables = kit_variables(environment, &problems);
  EXPECT_EQ(variables.size(), 2u);
  EXPECT_EQ(problems.list(),
            (std::vector<std::string>{
                "The value must be a text: variable \"A\" of \"environment\" in kit.json",
                "The value must be a text: variable \"D\" of \"environment\" in kit.json"}));
  EXPECT_THROW(kit_variables(environment), GenericFailure);
  // A null environment means no variables, whereas a list in its place is an error.
  EXPECT_TRUE(kit_variables(Json()).empty());
  EXPECT_THROW(kit_variables(Json::array()), GenericFailure);
}

}  // namespace
}  // namespace gr
