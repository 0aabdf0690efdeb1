// What the spot class's files share: the long record's place and figures,
// the three roundings of the books, and the texts of its log lines.
#pragma once

#include <optional>
#include <string_view>

#include "dao_v2/common/order_base.h"
#include "lib/decimal_util.h"
#include "lib/json.h"
#include "lib/number_util.h"

namespace dao_v2::strategy::customize::spot_customize {

using lib::Json;

inline constexpr const char* LONG = "long";
inline constexpr std::string_view FREE_COIN_ERROR_LOG = "获取可用币种有误";
inline constexpr std::string_view FILL_DETAILS_LOG = "订单成交明细 %s";

// The long record; none when there is none, or what is there is no map (a
// restored value the books cannot use).
inline Json* long_record(Json& positions) {
  if (!positions.is_object()) return nullptr;
  auto found = positions.find(LONG);
  if (found == positions.end() || !found->is_object()) return nullptr;
  return &*found;
}
inline const Json* long_record(const Json& positions) { return long_record(const_cast<Json&>(positions)); }

// A figure of a record or an entry; 0 when missing or no number.
inline double figure(const Json& record, const char* key) {
  if (!record.is_object()) return 0;
  auto found = record.find(key);
  if (found == record.end()) return 0;
  return lib::number_util::get_number(*found, 0).value_or(0);
}

// A figure that may be absent: none when missing, null or no number.
inline std::optional<double> optional_figure(const Json& record, const char* key) {
  if (!record.is_object()) return std::nullopt;
  auto found = record.find(key);
  if (found == record.end()) return std::nullopt;
  return lib::number_util::get_number(*found, std::nullopt);
}

// A size or value the order object worked out, as a double; none when it gave none.
inline std::optional<double> as_number(const lib::decimal_util::Value& value) {
  return lib::decimal_util::finite_double(value);
}

// The roundings of the books: to the nearest (ties to even) at `places`, and down.
struct Roundings {
  int asset = 8;
  int amount = 0;
  int price = 0;
  static Roundings of(const dao_v2::common::order_base::OrderBase& order, int asset_precision) {
    return Roundings{asset_precision, static_cast<int>(order.amount_precision.value_or(0)),
                     static_cast<int>(order.price_precision.value_or(0))};
  }
  double a(double x) const { return lib::number_util::plain_round(x, asset); }
  double q(double x) const { return lib::number_util::plain_round(x, amount); }
  double p(double x) const { return lib::number_util::plain_round(x, price); }
  double down_q(double x) const { return lib::number_util::digits_down(x, amount); }
  double down_a(double x) const { return lib::number_util::digits_down(x, asset); }
  // The coins held net of a fee charged in them, floored to the pair's step.
  // The sum is taken at the coins' own precision first: two figures at that
  // precision can add up to a double just under their decimal sum
  // (0.102 - 0.001 is 0.10099999999999999), which a bare floor cuts a step short.
  double sellable(double amount, double coin_fee) const { return down_q(a(amount + coin_fee)); }
};

}  // namespace dao_v2::strategy::customize::spot_customize
