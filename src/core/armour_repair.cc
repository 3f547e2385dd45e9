#include "core/armour_repair.h"

#include <array>

namespace gr {

namespace {

// Digests of the kit.json files of the kits whose recipes this setup knows how to upgrade.
// No such kit is served by this build, so nothing is ever touched.
constexpr std::array<const char*, 0> SUPPORTED_KITS{};

bool supported(const std::string& kit_identity) {
  for (const char* known : SUPPORTED_KITS)
    if (kit_identity == known) return true;
  return false;
}

}  // namespace

bool apply(const fs::path&, Json&, const std::string& kit_identity, const StatusSink&) {
  if (!supported(kit_identity)) return false;
  return false;
}

}  // namespace gr
