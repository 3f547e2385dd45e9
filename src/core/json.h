// Documents are JSON objects kept in insertion order.
#pragma once

#include <nlohmann/json.hpp>

namespace gr {

using Json = nlohmann::ordered_json;

}  // namespace gr
