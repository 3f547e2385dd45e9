/*
 * Checks the functions that edit a set of environment variables in place. The parameterized test
 * removes variables by prefix and by name, then sets one, once with names compared exactly and
 * once without regard to case, and compares the whole result. A second test covers the fixed
 * Python settings in case-blind mode.
 */
#include "core/child_environment.h"

#include <gtest/gtest.h>

namespace gr {
namespace {

// One table for both rules on names: exact on POSIX, without regard to ASCII case on Windows.
struct NameRuleCase {
  // Becomes the end of the test's name, so it may hold only letters, digits and underscores.
  const char* name;
  bool ignore_case;
  Environment expected;
};

class NameRule : public ::testing::TestWithParam<NameRuleCase> {};

TEST_P(NameRule, RemovesAndSetsByThePlatformsRule) {
  Environment env{{"Path", "/bin"},    {"gr_lower", "1"},   {"GR_UPPER", "1"}, {"PythonPath", "q"},
                  {"PYTHONUTF8", "0"}, {"pythonutf8", "0"}, {"GRX", "kept"}};
  remove_variables(env, OWN_VARIABLE_PREFIXES, {"PYTHONPATH"}, GetParam().ignore_case);
  // With ignore_case both spellings of PYTHONUTF8 give way to one entry holding 1; without it
  // pythonutf8 stays beside it at 0.
  set_variable(env, "PYTHONUTF8", "1", GetParam().ignore_case);
  EXPECT_EQ(env, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    ChildEnvironment, NameRule,
    ::testing::Values(NameRuleCase{"ExactNames",
                                   false,
                                   {{"Path", "/bin"},
                                    {"gr_lower", "1"},
                                    {"PythonPath", "q"},
                                    {"PYTHONUTF8", "1"},
                                    {"pythonutf8", "0"},
                                    {"GRX", "kept"}}},
                      NameRuleCase{"CaseBlindNames",
                                   true,
                                   {{"Path", "/bin"}, {"PYTHONUTF8", "1"}, {"GRX", "kept"}}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(ChildEnvironment, PythonVariablesAreFixedAndInheritedPathsDropped) {
  Environment env{{"PYTHONHOME", "/h"},
                  {"pythonpath", "/p"},
                  {"PYTHONSTARTUP", "s"},
                  {"PythonIOEncoding", "latin-1"}};
  // PythonIOEncoding is replaced, not joined by a second spelling, while PYTHONSTARTUP passes
  // through.
  set_python_variables(env, true);
  const Environment expected{{"PYTHONSTARTUP", "s"},
                             {"PYTHONUTF8", "1"},
                             {"PYTHONIOENCODING", "utf-8"},
                             {"PYTHONDONTWRITEBYTECODE", "1"}};
  EXPECT_EQ(env, expected);
}

}  // namespace
}  // namespace gr
