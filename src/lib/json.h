// The engine's dynamic value: host parameters, frames, request descriptors,
// relay results and records read back from the database.
#pragma once

#include <nlohmann/json.hpp>

namespace lib {

// Keeps the insertion order of object keys, which the host and the relay see.
using Json = nlohmann::ordered_json;

}  // namespace lib
