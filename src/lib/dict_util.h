// Small map helpers.
#pragma once

#include <optional>

#include "lib/json.h"

namespace lib::dict_util {

// The values of a map in the sorted order of its keys; with num, only the first
// num of them, or the last num when is_end. Throws std::invalid_argument when
// data is no map.
Json ksort(const Json& data, bool reverse = false, std::optional<long long> num = std::nullopt, bool is_end = false);

// A new map: the entries of dict1, then those of dict2; a key in both takes the
// value of dict2 at its place in dict1. Each argument is a map or a list of
// [key, value] pairs; anything else throws std::invalid_argument.
Json merge(const Json& dict1, const Json& dict2);

// Truth as the host's values have it: null, false, zero, empty texts, lists
// and maps are false; everything else is true.
bool truthy(const Json& value);

// The value under `key` of a map; null when absent or when `value` is no map.
Json value_of(const Json& value, const char* key);
// The same value where it stands, without a copy: for readers that look at
// many fields on every pass. Valid while `value` is unchanged.
const Json& value_ref(const Json& value, const char* key);

}  // namespace lib::dict_util
