/*
 * Turns parts of the manifest's JSON into typed values, with messages that say which step or
 * variable was at fault. Given a problem list, the readers of steps and variables note a bad
 * member and carry on; without one, the first failure reaches the caller.
 */
#include "core/kit/steps.h"

#include <exception>

#include "base/failures.h"
#include "core/file_names.h"
#include "core/json_access.h"

namespace gr {

namespace {

// Runs `read`: without `problems` its failure travels; with them it becomes a problem, and
// false is returned.
bool reading(Problems* problems, const std::function<void()>& read) {
  if (!problems) {
    read();
    return true;
  }
  return problems->expect(read);
}

// Step 2 with the id "build" reads `step 2 ("build") in` and the manifest's name; an empty id
// drops the bracketed part.
std::string step_owner(std::size_t number, const std::string& id) {
  return "step " + std::to_string(number) + (id.empty() ? "" : " (\"" + id + "\")") + " in " +
         KIT_MANIFEST;
}

}  // namespace

bool Problems::expect(const std::function<void()>& test) {
  try {
    test();
    // Only failures derived from std::exception become problems; anything else travels on.
    return true;
  } catch (const std::exception& e) {
    list_.emplace_back(e.what());
    return false;
  }
}

void Problems::add(std::string text) {
  list_.push_back(std::move(text));
}

std::vector<Step> read_steps(const KitManifest& manifest, Problems* problems) {
  const Json* steps = nullptr;
  reading(problems, [&] { steps = &list_member(manifest, "steps", KIT_MANIFEST); });
  std::vector<Step> result;
  // Still null only when the list's failure was noted as a problem.
  if (!steps) return result;
  for (std::size_t i = 0; i < steps->size(); ++i) {
    const Json& record = (*steps)[i];
    Step step;
    // Counts places in the manifest, not in the result: if the second of three records is no
    // object, steps 1 and 3 are returned.
    step.number = i + 1;
    step.owner = step_owner(step.number, "");
    if (!record.is_object()) {
      const std::string text = "Expected a JSON object: " + step.owner;
      if (!problems) throw GenericFailure(text);
      problems->add(text);
      continue;
    }
    const auto read = [&](const char* name, const std::function<void()>& get) {
      // Tells a member that failed to read from one that holds its default value.
      if (!reading(problems, get)) step.unread.insert(name);
    };
    read("id", [&] { step.id = text_member(record, "id", step.owner); });
    // Rebuilt once the id is known, so the messages below carry it. That is why the id is read
    // first.
    step.owner = step_owner(step.number, step.id);
    read("label", [&] { step.label = text_member(record, "label", step.owner); });
    read("phase", [&] {
      if (const Json* phase = optional_member(record, "phase"))
        step.phase = json_text(*phase, "Member \"phase\"", step.owner);
    });
    read("executable", [&] { step.executable = text_member(record, "executable", step.owner); });
    read("args", [&] { step.args = text_list_member(record, "args", step.owner); });
    read("outputs", [&] { step.outputs = text_list_member(record, "outputs", step.owner); });
    result.push_back(std::move(step));
  }
  return result;
}

std::vector<std::string> source_files(const KitManifest& manifest) {
  return text_list_member(manifest, "source_files", KIT_MANIFEST);
}

std::uint64_t minimum_bytes(const KitManifest& manifest, const char* name) {
  const Json* value = optional_member(manifest, name);
  // A missing member counts as 0 and is no failure.
  if (!value) return 0;
  return json_whole_number(*value, std::string("Member \"") + name + "\"", KIT_MANIFEST);
}

std::string variable_owner(const std::string& name) {
  return "variable \"" + name + "\" of \"environment\" in " + KIT_MANIFEST;
}

std::vector<std::pair<std::string, std::string>> kit_variables(const Json& environment,
                                                               Problems* problems) {
  std::vector<std::pair<std::string, std::string>> variables;
  if (environment.is_null()) return variables;
  // This failure travels even when there is a problem list.
  if (!environment.is_object())
    throw GenericFailure(std::string("Member \"environment\" must be a JSON object: ") +
                         KIT_MANIFEST);
  for (const auto& item : environment.items())
    reading(problems, [&] {
      // The value is converted before the pair is added, so a bad one leaves no entry and the
      // remaining variables are still read.
      variables.emplace_back(item.key(),
                             json_text(item.value(), "The value", variable_owner(item.key())));
    });
  return variables;
}

std::string payload_folder(const KitManifest& manifest) {
  return text_member(manifest, "payload", KIT_MANIFEST);
}

}  // namespace gr
