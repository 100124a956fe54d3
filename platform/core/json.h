#pragma once
// Key order is part of the wire format: every JSON in the program is ordered.
#include <nlohmann/json.hpp>

namespace ov {
using Json = nlohmann::ordered_json;
}  // namespace ov
