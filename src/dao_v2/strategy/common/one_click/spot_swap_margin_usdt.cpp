#include <optional>
#include <stdexcept>

#include "dao_v2/strategy/common/one_click/spot_swap_margin.h"
#include "lib/decimal_util.h"
#include "lib/number_util.h"

namespace dao_v2::strategy::common::spot_swap_margin {

namespace du = lib::decimal_util;
using lib::number_util::plain_round;

namespace {

// One leg valued at its mid price, kept in decimals between the steps.
struct LegValue {
  du::Value value;  // the position's result plus the leg's currency
  du::Value gain;   // that against the leg's allotment
};
LegValue value_leg(const LegFigures& leg, double mid, bool is_short, const Places& places) {
  const du::Value amount = du::add(leg.open_coin, leg.open_coin_fee, places.amount);
  const du::Value opened = du::add(leg.open_currency, leg.open_currency_fee, places.assets);
  const du::Value now = du::mul(mid, amount, places.assets);
  const du::Value result = is_short ? du::sub(opened, now, places.assets) : du::sub(now, opened, places.assets);
  LegValue valued;
  valued.value = du::add(result, leg.currency_now, places.assets);
  valued.gain = du::sub(valued.value, leg.currency_init, places.assets);
  return valued;
}

double to_double(const du::Value& value) { return du::finite_double(value).value_or(0); }

}  // namespace

Comparison compare_usdt(const LegUnits& swap_units, double swap_open_price, double swap_position,
                        double spot_coin_total, const Tolerance& tolerance) {
  const double swap_coin = swap_units.amount_of_sheet(swap_open_price, swap_position);
  const double spot_coin = to_double(du::digits_down(spot_coin_total, tolerance.amount_places));
  return compare_sides(swap_coin, spot_coin, tolerance, false);
}

std::optional<ValueAndIncome> usdt_value_and_net_income(const LegFigures& swap, const LegFigures& spot,
                                                        std::optional<double> swap_mid,
                                                        std::optional<double> spot_mid, double fee_cost,
                                                        const Places& places) {
  if (!swap_mid || !spot_mid || *swap_mid <= 0 || *spot_mid <= 0) return std::nullopt;
  const LegValue short_leg = value_leg(swap, *swap_mid, true, places);
  const LegValue long_leg = value_leg(spot, *spot_mid, false, places);
  const du::Value gain = du::add(short_leg.gain, long_leg.gain, places.assets);
  ValueAndIncome figures;
  figures.net_income = to_double(du::add(gain, fee_cost, places.assets, false, false, true));
  figures.now_currency = to_double(du::add(short_leg.value, long_leg.value, places.assets, false, false, true));
  return figures;
}

double usdt_left_trade(const LegFigures& swap, double swap_leverage, const LegFigures& spot, double spot_leverage) {
  // The division by a leverage of 0 has no result: raised, never reported as a NaN or a silent 0.
  if (swap_leverage == 0 || spot_leverage == 0) throw std::domain_error("a leg's leverage of 0");
  const double swap_left = plain_round(swap.currency_now - swap.open_currency / swap_leverage, 2);
  const double spot_left = plain_round(spot.currency_now - spot.open_currency / spot_leverage, 2);
  const double left = plain_round(swap_left + spot_left, 2);
  return left < 0 ? 0 : left;
}

}  // namespace dao_v2::strategy::common::spot_swap_margin
