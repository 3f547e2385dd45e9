// The environment that child processes receive: one place for the rules on variable names.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace gr {

// A complete child environment: name to value.
using Environment = std::map<std::string, std::string>;

// The setup's own environment, as a map.
Environment current_environment();

// True where the system compares variable names without regard to letter case (Windows).
bool environment_names_ignore_case();

// Removes every variable whose name begins with one of `prefixes` or equals one of `names`;
// names are compared without regard to ASCII letter case when `ignore_case` is set.
void remove_variables(Environment& env, const std::vector<std::string>& prefixes,
                      const std::vector<std::string>& names,
                      bool ignore_case = environment_names_ignore_case());

// Sets a variable, replacing any variable whose name differs only in letter case when
// `ignore_case` is set (so that a child never receives both).
void set_variable(Environment& env, const std::string& name, const std::string& value,
                  bool ignore_case = environment_names_ignore_case());

// The prefixes of the variables that steer the setup and the game; no child inherits them.
extern const std::vector<std::string> OWN_VARIABLE_PREFIXES;

// The fixed Python settings of every Python child: no inherited PYTHONHOME or PYTHONPATH,
// UTF-8 throughout, no byte-code files written.
void set_python_variables(Environment& env, bool ignore_case = environment_names_ignore_case());

}  // namespace gr
