#include "dao_v2/strategy/common/record_text.h"

#include <cmath>
#include <cstdint>

#include "lib/value_text.h"

namespace dao_v2::strategy::common::record_text {

std::vector<std::string> keys_of(const Json& map) {
  std::vector<std::string> keys;
  if (!map.is_object()) return keys;
  keys.reserve(map.size());
  for (auto it = map.begin(); it != map.end(); ++it) keys.push_back(it.key());
  return keys;
}

std::string text_of(double value) {
  // Whole figures below 1e16 read as integers, as the fields' integer defaults do.
  if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e16) {
    return std::to_string(static_cast<std::int64_t>(value));
  }
  return lib::value_text::double_repr(value);
}

std::string text_of(const Json& value) {
  if (value.is_number_float()) return text_of(value.get<double>());
  return lib::value_text::str(value);
}

std::string text_or_empty(const Json& value) { return value.is_null() ? std::string() : text_of(value); }

bool remove_equal(Json& list, const Json& record) {
  if (!list.is_array()) return false;
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (*it == record) {
      list.erase(it);
      return true;
    }
  }
  return false;
}

}  // namespace dao_v2::strategy::common::record_text
