/*
 * Answers for a system without a registry: lookups find no value.
 */
#include "platform/registry.h"

namespace gr::platform {

bool has_registry() {
  return false;
}

std::optional<std::string> registry_text(RegistryRoot, const std::string&, const std::string&) {
  return std::nullopt;
}

}  // namespace gr::platform
