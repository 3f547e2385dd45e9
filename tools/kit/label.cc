#include <iostream>
#include <optional>
#include <string>
#include <utility>

#include "base/failures.h"
#include "base/text.h"
#include "commands.h"
#include "core/documents.h"
#include "core/file_names.h"
#include "core/presentation.h"

namespace gr::kit_tool {

namespace {

bool has_text(const Json& step, const char* member) {
  const auto it = step.find(member);
  return it != step.end() && it->is_string() && !it->get<std::string>().empty();
}

}  // namespace

int label(const std::vector<std::string>& operands) {
  const fs::path manifest_path = utf8_path(operands[0]) / KIT_MANIFEST;
  Json document = read_object(manifest_path);
  const auto steps = document.find("steps");
  if (steps == document.end() || !steps->is_array())
    throw GenericFailure("kit.json has no \"steps\" list: " + utf8_text(manifest_path));

  std::size_t filled = 0;
  // Steps that no rule knows: the kit maker names them; a generic label would tell the player
  // nothing about them.
  std::string unknown;
  for (std::size_t i = 0; i < steps->size(); ++i) {
    Json& step = (*steps)[i];
    if (!step.is_object()) throw GenericFailure("A step of kit.json is not an object");
    // A step id names a log file, so it cannot hold the colons of world and content recipe
    // ids; such steps name their recipe in "recipe".
    const char* source = has_text(step, "recipe") ? "recipe" : "id";
    if (!has_text(step, source)) throw GenericFailure("A step of kit.json has no \"id\"");
    const std::string recipe = step[source].get<std::string>();
    const std::optional<std::pair<std::string, std::string>> known = known_step_text(recipe);
    if (!known) {
      if (!has_text(step, "label"))
        unknown += "\n  step " + std::to_string(i + 1) + " (\"" + recipe + "\")";
      continue;
    }
    if (!has_text(step, "phase")) {
      step["phase"] = known->first;
      ++filled;
    }
    if (!has_text(step, "label")) {
      step["label"] = known->second;
      ++filled;
    }
  }
  if (!unknown.empty())
    throw ValidationError(
        "No label is known for these steps of " + utf8_text(manifest_path) + ":" + unknown +
        "\nWrite each one's \"label\" (and, if you like, its \"phase\") in kit.json, or give "
        "it the \"recipe\" id it builds, then label again.");
  atomic(manifest_path, document);
  std::cout << "Filled " << filled << (filled == 1 ? " value" : " values") << " in "
            << steps->size() << " steps.\n";
  return manifest(operands);
}

}  // namespace gr::kit_tool
