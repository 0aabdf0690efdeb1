// The small readings and roundings every topic of the split order shares.
#pragma once

#include <cmath>
#include <optional>
#include <string>

#include "lib/decimal_util.h"
#include "lib/json.h"
#include "lib/json_util.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::split::split_values {

using lib::Json;

// Exact decimal rounding to `digits` places: half away from zero, up (away
// from zero) or down (toward zero).
// A value as a number; absent reads as 0.
inline double number_or_zero(const lib::decimal_util::Value& value) {
  return value.is_absent() ? 0.0 : value.to_double();
}
inline double round_half(double value, std::int64_t digits) {
  return lib::decimal_util::digits_round(Json(value), static_cast<int>(digits)).to_double();
}
inline double round_up(double value, std::int64_t digits) {
  return lib::decimal_util::digits_up(Json(value), static_cast<int>(digits)).to_double();
}
inline double round_down(double value, std::int64_t digits) {
  return lib::decimal_util::digits_down(Json(value), static_cast<int>(digits)).to_double();
}

// A number as the status record carries it: whole values as plain digits,
// others in the shortest form that reads back the same.
inline std::string num_text(double value) {
  if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e15) {
    return std::to_string(static_cast<long long>(value));
  }
  return lib::value_text::str(Json(value));
}

// A map's number under `key`, 0 when missing or no number.
inline double number_at(const Json& map, const char* key) {
  if (!map.is_object()) return 0;
  const auto found = map.find(key);
  if (found == map.end() || !found->is_number()) return 0;
  return found->get<double>();
}

// A JSON text decoding to a map (`want_map`) or a list; a value already of
// that kind is taken as it stands; anything else gives an empty one.
inline Json decoded(const Json& value, bool want_map) {
  Json result = value;
  if (value.is_string()) result = lib::json_util::decode(value.get_ref<const std::string&>());
  if (want_map && result.is_object()) return result;
  if (!want_map && result.is_array()) return result;
  return want_map ? Json::object() : Json::array();
}

}  // namespace dao_v2::strategy::split::split_values
