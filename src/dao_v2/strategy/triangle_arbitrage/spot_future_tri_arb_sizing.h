// What the triangle's opening and closing sizings share: the conversions
// between the cycle's unit and the asset each leg trades, the cycle's
// minimum from the legs' minimums, the legs' catch-up on the first leg's
// holdings, and the leg settings read from the leg maps.
#pragma once

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "dao_v2/strategy/common/multi_leg/multi_leg.h"
#include "lib/json.h"
#include "lib/number_util.h"

namespace dao_v2::strategy::triangle_arbitrage::spot_future_tri_arb_sizing {

using lib::Json;

// `value` over `price`; 0 when the price is not above 0.
inline double divided(double value, double price) { return price > 0 ? value / price : 0; }

// The cycle's unit (the first leg's currency or coin), the first leg's price
// that converts between the two, and which asset the other legs trade.
struct Units {
  bool cycle_on_currency = true;
  double first_price = 0;
  bool second_on_coin = true;
  bool third_on_currency = true;

  // A quantity of the cycle's unit in the asset a leg trades, and back.
  double to_leg(double quantity, bool leg_on_currency) const {
    if (cycle_on_currency == leg_on_currency) return quantity;
    return cycle_on_currency ? divided(quantity, first_price) : quantity * first_price;
  }
  double to_cycle(double quantity, bool leg_on_currency) const {
    if (cycle_on_currency == leg_on_currency) return quantity;
    return cycle_on_currency ? quantity * first_price : divided(quantity, first_price);
  }
  double second_amount(double quantity) const { return to_leg(quantity, !second_on_coin); }
  double third_amount(double quantity) const { return to_leg(quantity, third_on_currency); }
  // A currency value in the asset of a leg trading the coin (`leg_on_coin`) or the currency.
  double from_currency(double value, bool leg_on_coin) const {
    return leg_on_coin ? divided(value, first_price) : value;
  }
};

// The smallest cycle (the largest leg minimum times the multiple) and that
// largest minimum, in the cycle's unit.
struct CycleMinimum {
  double min_size = 0;
  double check_min_size = 0;
};
// From the first leg's minimum (already in the cycle's unit) and the other
// legs' minimum amounts (in their own asset); none when no leg has one.
inline std::optional<CycleMinimum> cycle_minimum(const Units& units, const std::optional<double>& first_min,
                                                 const std::optional<double>& second_min_amount,
                                                 const std::optional<double>& third_min_amount, double multiple) {
  std::vector<double> minimums;
  if (first_min) minimums.push_back(*first_min);
  if (second_min_amount) minimums.push_back(units.to_cycle(*second_min_amount, !units.second_on_coin));
  if (third_min_amount) minimums.push_back(units.to_cycle(*third_min_amount, units.third_on_currency));
  if (minimums.empty()) return std::nullopt;
  const double largest = *std::max_element(minimums.begin(), minimums.end());
  return CycleMinimum{largest * multiple, largest};
}

// The cycle's size: `one_trade` raised to the minimum; when what is left of
// the budget is below that size plus the minimum (or equal to it, with
// `equal_takes_all`), all that is left; none when that is below the largest
// single minimum.
inline std::optional<double> cycle_size(double one_trade, double left, const CycleMinimum& minimum,
                                        bool equal_takes_all) {
  double size = std::max(one_trade, minimum.min_size);
  const double limit = size + minimum.min_size;
  if (left < limit || (equal_takes_all && left == limit)) {
    size = left;
    if (minimum.check_min_size > size) return std::nullopt;
  }
  return size;
}

// What the second and third legs' holdings lag behind the first leg's, in
// currency (negative when a leg holds more); 0 for both when all three agree.
struct CatchUp {
  double second_currency = 0;
  double third_currency = 0;
};
// The legs' holdings are valued at the first leg's booked price.
inline CatchUp catch_up(const Units& units, double first_value, double first_price, double second_amount,
                        double third_amount) {
  const double second_value = units.second_on_coin ? second_amount * first_price : second_amount;
  const double third_value = units.third_on_currency ? third_amount : third_amount * first_price;
  if (std::abs(first_value - second_value) > 0 || std::abs(first_value - third_value) > 0) {
    return CatchUp{first_value - second_value, first_value - third_value};
  }
  return {};
}

// A leg's leverage (1 when unset) and price type ("market" when unset).
inline double leverage_of(const Json& conf) {
  return lib::number_util::get_number(common::multi_leg::entry_of(conf, "leverage"), 1).value_or(1);
}
inline std::string price_type_of(const Json& conf) {
  const Json& type = common::multi_leg::entry_of(conf, "priceType");
  return type.is_string() ? type.get<std::string>() : std::string(common::multi_leg::PRICE_MARKET);
}

}  // namespace dao_v2::strategy::triangle_arbitrage::spot_future_tri_arb_sizing
