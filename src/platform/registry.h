// The Windows registry. Systems without one answer every read with "not found".
#pragma once

#include <optional>
#include <string>

namespace gr::platform {

enum class RegistryRoot { current_user, local_machine };

// True where the system has a registry (Windows).
bool has_registry();

// A text value (REG_SZ, or REG_EXPAND_SZ left unexpanded) as UTF-8. Nothing when there is no
// registry, the key or value is missing, it holds another type, or it cannot be read.
std::optional<std::string> registry_text(RegistryRoot root, const std::string& key,
                                         const std::string& value);

}  // namespace gr::platform
