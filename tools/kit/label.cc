#include <iostream>

#include "base/failures.h"
#include "base/text.h"
#include "commands.h"
#include "core/documents.h"
#include "core/presentation.h"

namespace gr::kit_tool {

namespace {

bool has_text(const Json& step, const char* member) {
  const auto it = step.find(member);
  return it != step.end() && it->is_string() && !it->get<std::string>().empty();
}

}  // namespace

int label(const std::vector<std::string>& operands) {
  const fs::path manifest_path = utf8_path(operands[0]) / "kit.json";
  Json document = read_object(manifest_path);
  const auto steps = document.find("steps");
  if (steps == document.end() || !steps->is_array())
    throw GenericFailure("kit.json has no \"steps\" list: " + utf8_text(manifest_path));

  std::size_t filled = 0;
  for (Json& step : *steps) {
    if (!step.is_object()) throw GenericFailure("A step of kit.json is not an object");
    // A step id names a log file, so it cannot hold the colons of world and content recipe
    // ids; such steps name their recipe in "recipe".
    const char* source = has_text(step, "recipe") ? "recipe" : "id";
    if (!has_text(step, source)) throw GenericFailure("A step of kit.json has no \"id\"");
    const auto [phase, text] = step_text(step[source].get<std::string>());
    if (!has_text(step, "phase")) {
      step["phase"] = phase;
      ++filled;
    }
    if (!has_text(step, "label")) {
      step["label"] = text;
      ++filled;
    }
  }
  atomic(manifest_path, document);
  std::cout << "Filled " << filled << (filled == 1 ? " value" : " values") << " in "
            << steps->size() << " steps.\n";
  return manifest(operands);
}

}  // namespace gr::kit_tool
