// How the averaging strategy reads the host's values, shared by the start-up
// and the live change so that both read a key alike: null counts as absent, a
// number that does not read (or reads as infinity or not-a-number, which no
// ratio, price or count can be) counts as absent, and the signal names come
// from one list.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/json.h"

namespace dao_v2::strategy::dca::dca_conf_reading {

using lib::Json;

// The value under `key`; nullptr when absent, null or `params` is no map.
const Json* given(const Json& params, std::string_view key);

// The finite number under `key`; none when absent or unreadable.
std::optional<double> number_of(const Json& params, std::string_view key);
// The integer under `key` (cut toward zero); none when absent or unreadable.
std::optional<std::int64_t> int_of(const Json& params, std::string_view key);

// Whether `value` is exactly the text `text` (the number 1 is not "1").
bool is_text(const Json* value, std::string_view text);
// Whether `value` is one of the flag texts "0" and "1".
bool is_flag_text(const Json* value);
// A text kept as sent: texts unchanged, anything else in its standard text.
std::string as_text(const Json& value);

// The value's truth, as a flag the status record carries as "True"/"False".
bool flag_of(const Json* value);

// The signal types that open a round; "price" opens it on a price instead.
inline constexpr std::array<std::string_view, 8> SIGNAL_TYPES{"rsi",    "td",        "price",   "td_13",
                                                              "macd",   "td_rsi",    "td_rsi_13", "td_macd"};
// The signal types that release the ladder (a price is no ladder signal).
inline constexpr std::array<std::string_view, 7> ADD_SIGNAL_TYPES{"rsi",    "td",        "td_13",  "macd",
                                                                  "td_rsi", "td_rsi_13", "td_macd"};
inline constexpr std::array<std::string_view, 4> TERMINATE_TYPES{"", "price_up", "price_down", "current_cycle_end"};

// Whether `value` is a text among `names`.
template <std::size_t N>
bool is_one_of(const Json& value, const std::array<std::string_view, N>& names) {
  if (!value.is_string()) return false;
  const std::string& text = value.get_ref<const std::string&>();
  for (const std::string_view name : names) {
    if (text == name) return true;
  }
  return false;
}

}  // namespace dao_v2::strategy::dca::dca_conf_reading
