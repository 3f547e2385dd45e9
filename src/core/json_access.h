// Reading members of documents: a missing member or a wrong type is a GenericFailure, which
// no fallback catches. Every message names the member, what it should be and, after a colon,
// where it sits: an `owner` such as "kit.json" or "step 2 in kit.json".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/failures.h"
#include "core/json.h"

namespace gr {

// The member `name` of `object`.
inline const Json& member(const Json& object, const char* name, const std::string& owner) {
  if (!object.is_object()) throw GenericFailure("Expected a JSON object: " + owner);
  const auto it = object.find(name);
  if (it == object.end())
    throw GenericFailure(std::string("Missing member \"") + name + "\": " + owner);
  return *it;
}

// The member `name`, or null when it is missing or null.
inline const Json* optional_member(const Json& object, const char* name) {
  const auto it = object.find(name);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

// `value` as a text; `what` names it for the message ("Member \"id\"").
inline std::string json_text(const Json& value, const std::string& what, const std::string& owner) {
  if (!value.is_string()) throw GenericFailure(what + " must be a text: " + owner);
  return value.get<std::string>();
}

inline const Json& json_array(const Json& value, const std::string& what,
                              const std::string& owner) {
  if (!value.is_array()) throw GenericFailure(what + " must be a list: " + owner);
  return value;
}

inline std::string text_member(const Json& object, const char* name, const std::string& owner) {
  return json_text(member(object, name, owner), std::string("Member \"") + name + "\"", owner);
}

inline const Json& list_member(const Json& object, const char* name, const std::string& owner) {
  return json_array(member(object, name, owner), std::string("Member \"") + name + "\"", owner);
}

// Every entry of the list member `name` as a text.
inline std::vector<std::string> text_list_member(const Json& object, const char* name,
                                                 const std::string& owner) {
  std::vector<std::string> texts;
  for (const Json& entry : list_member(object, name, owner))
    texts.push_back(json_text(entry, std::string("Every entry of \"") + name + "\"", owner));
  return texts;
}

// A whole number from 0 up, exactly as written.
inline bool is_whole_number(const Json& value) {
  return value.is_number_unsigned() ||
         (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

inline std::uint64_t json_whole_number(const Json& value, const std::string& what,
                                       const std::string& owner) {
  if (!is_whole_number(value))
    throw GenericFailure(what + " must be a whole number from 0 up: " + owner);
  return value.get<std::uint64_t>();
}

}  // namespace gr
