/*
 * Edits an environment map in place. The map itself orders names case-sensitively, so the edits
 * take ignore_case and compare names themselves. Setting a variable builds on removal, and the
 * Python settings build on both.
 */
#include "core/child_environment.h"

#include "base/text.h"
#include "platform/child_process.h"
#include "platform/user_environment.h"

namespace gr {

namespace {

bool same_name(const std::string& a, const std::string& b, bool ignore_case) {
  if (a.size() != b.size()) return false;
  return ignore_case ? ascii_upper(a) == ascii_upper(b) : a == b;
}

bool has_prefix(const std::string& name, const std::string& prefix, bool ignore_case) {
  // An empty prefix matches every name, so passing one would empty the whole environment.
  return name.size() >= prefix.size() &&
         same_name(name.substr(0, prefix.size()), prefix, ignore_case);
}

}  // namespace

const std::vector<std::string> OWN_VARIABLE_PREFIXES = {"GR_", "TP_", "GLOAMREACH_"};

Environment current_environment() {
  return platform::environment();
}

bool environment_names_ignore_case() {
  return platform::environment_names_ignore_case();
}

void remove_variables(Environment& env, const std::vector<std::string>& prefixes,
                      const std::vector<std::string>& names, bool ignore_case) {
  for (auto it = env.begin(); it != env.end();) {
    bool remove = false;
    for (const std::string& prefix : prefixes)
      remove = remove || has_prefix(it->first, prefix, ignore_case);
    for (const std::string& name : names)
      remove = remove || same_name(it->first, name, ignore_case);
    // Erasing invalidates the current iterator, so the loop continues from the one that erase
    // returns.
    it = remove ? env.erase(it) : std::next(it);
  }
}

void set_variable(Environment& env, const std::string& name, const std::string& value,
                  bool ignore_case) {
  // With "Path" present, assigning "PATH" alone would leave two entries; removing first leaves
  // only "PATH".
  if (ignore_case) remove_variables(env, {}, {name}, true);
  env[name] = value;
}

void set_python_variables(Environment& env, bool ignore_case) {
  remove_variables(env, {}, {"PYTHONHOME", "PYTHONPATH"}, ignore_case);
  set_variable(env, "PYTHONUTF8", "1", ignore_case);
  set_variable(env, "PYTHONIOENCODING", "utf-8", ignore_case);
  set_variable(env, "PYTHONDONTWRITEBYTECODE", "1", ignore_case);
}

}  // namespace gr
