// The members of kit.json that the conversion run reads, each read by one function: the run
// uses what they give, and the kit maker's check runs the same readers to report every problem
// before a player meets one. A new member is read here once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/kit/kit.h"

namespace gr {

// Failures gathered instead of thrown, so that one pass names every problem.
class Problems {
 public:
  // Runs `test`; a failure it raises becomes one problem. Returns whether it passed.
  bool expect(const std::function<void()>& test);
  void add(std::string text);
  const std::vector<std::string>& list() const { return list_; }

 private:
  std::vector<std::string> list_;
};

// One conversion step as the manifest describes it.
struct Step {
  std::size_t number = 0;  // from 1, in the manifest's order
  std::string id;
  std::string label;
  std::string phase;  // empty when the manifest gives none
  std::string executable;
  std::vector<std::string> args;     // as written, before the placeholders are expanded
  std::vector<std::string> outputs;  // package paths in the work folder, never expanded
  // How messages name the step: "step 2 ("convert") in kit.json", or "step 2 in kit.json"
  // while the id is unknown.
  std::string owner;
  // The members that could not be read (only when read with Problems); they are left empty.
  std::set<std::string> unread;
  bool has(const std::string& member) const { return !unread.contains(member); }
};

// The manifest's "steps". Without `problems` the first failure travels. With it, each failure
// becomes a problem and the reading goes on: a step that is not an object is left out, and a
// member that cannot be read is left empty and named in the step's `unread`.
std::vector<Step> read_steps(const KitManifest& manifest, Problems* problems = nullptr);

// "source_files": the game files the conversion reads, package paths in the game folder.
std::vector<std::string> source_files(const KitManifest& manifest);

// "minimum_working_bytes" or "minimum_install_bytes"; 0 when missing.
std::uint64_t minimum_bytes(const KitManifest& manifest, const char* name);

// The variables of "environment" (its value, null when the manifest has none), added to every
// step's environment: values unexpanded, in the manifest's order. With `problems`, a variable
// whose value cannot be read becomes a problem and is left out.
std::vector<std::pair<std::string, std::string>> kit_variables(const Json& environment,
                                                               Problems* problems = nullptr);
// How messages name one variable of "environment".
std::string variable_owner(const std::string& name);

// "payload": the package path, in the work folder, of the folder that the steps produce.
std::string payload_folder(const KitManifest& manifest);

}  // namespace gr
