// Small readers the strategies' record files share: the keys of a map taken
// before a walk that awaits, and the text of a figure in the records.
#pragma once

#include <string>
#include <vector>

#include "lib/json.h"

namespace dao_v2::strategy::common::record_text {

using lib::Json;

// The keys of a map in its order; none for anything else.
std::vector<std::string> keys_of(const Json& map);

// The text of a figure as the status and TP/SL records carry it: texts
// unchanged, integers in decimal, doubles in their shortest form that reads
// back ("2.5", "5e-05"), a whole double as an integer ("0", "3").
std::string text_of(const Json& value);
std::string text_of(double value);

// The text of a value, null as the empty text.
std::string text_or_empty(const Json& value);

// Removes the first entry of `list` equal to `record`; true when one was there.
bool remove_equal(Json& list, const Json& record);

}  // namespace dao_v2::strategy::common::record_text
