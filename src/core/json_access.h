// Reading members of documents: a missing member or a wrong type is a GenericFailure, which
// no fallback catches.
#pragma once

#include <cstdint>
#include <string>

#include "core/failures.h"
#include "core/json.h"

namespace gr {

// The member `name` of `object` (whose document is named by `owner` in the message).
inline const Json& member(const Json& object, const char* name, const char* owner) {
  if (!object.is_object()) throw GenericFailure(std::string("Expected a JSON object: ") + owner);
  const auto it = object.find(name);
  if (it == object.end())
    throw GenericFailure(std::string("Missing member ") + name + " in " + owner);
  return *it;
}

// The member `name`, or null when it is missing or null.
inline const Json* optional_member(const Json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

inline std::string json_text(const Json& value, const char* what) {
  if (!value.is_string()) throw GenericFailure(std::string("Expected a text: ") + what);
  return value.get<std::string>();
}

inline const Json& json_array(const Json& value, const char* what) {
  if (!value.is_array()) throw GenericFailure(std::string("Expected a list: ") + what);
  return value;
}

}  // namespace gr
