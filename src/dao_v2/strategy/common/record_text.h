// Small readers the strategies' record files share: the keys of a map taken
// before a walk that awaits, and the text of a figure in the records.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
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

// The values under `keys` in `record`, found in one walk over its entries,
// where a lookup per key walks the record from its start each time; nullptr
// for a key it lacks, every one for a record that is no map.
template <std::size_t N>
std::array<const Json*, N> fields_of(const Json& record, const std::array<std::string_view, N>& keys) {
  std::array<const Json*, N> found{};
  if (!record.is_object()) return found;
  for (const auto& [key, value] : record.get_ref<const Json::object_t&>()) {
    const std::string_view name = key;
    for (std::size_t at = 0; at < N; ++at) {
      if (name == keys[at]) {
        found[at] = &value;
        break;
      }
    }
  }
  return found;
}

}  // namespace dao_v2::strategy::common::record_text
