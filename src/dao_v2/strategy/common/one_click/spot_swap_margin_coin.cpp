#include <algorithm>
#include <optional>

#include "dao_v2/strategy/common/one_click/spot_swap_margin.h"
#include "lib/decimal_util.h"

namespace dao_v2::strategy::common::spot_swap_margin {

namespace du = lib::decimal_util;
using spot_swap_booking::arithmetic::dec_add;
using spot_swap_booking::arithmetic::dec_mul;
using spot_swap_booking::arithmetic::dec_sub;
using spot_swap_booking::arithmetic::float_round;

double held_spot_coin(const LegFigures& swap, const LegFigures& spot, const Places& places) {
  return float_round(spot.open_coin_fee + spot.open_coin + swap.open_coin_fee, places.amount);
}

double coin_carry_over(const LegFigures& swap, const LegFigures& spot, const LegUnits& spot_units,
                       const Places& places) {
  const double held_value = spot_units.trade_of_amount(spot.open_price, held_spot_coin(swap, spot, places));
  return float_round(swap.open_currency - held_value, places.assets);
}

double coin_to_move(double bought, std::optional<double> free_coin, const Places& places) {
  if (free_coin && bought * 0.98 < *free_coin && *free_coin < bought) {
    return du::finite_double(du::digits_down(*free_coin, places.amount)).value_or(0);
  }
  return bought;
}

std::optional<SpotSale> spot_sale_after_buy_back(const LegFigures& swap, const LegFigures& spot,
                                                 const LegUnits& spot_units,
                                                 const spot_swap_booking::BuyBack& buy_back, bool is_last,
                                                 double left_coin, const SaleSizing& sizing, const Places& places) {
  const double bought = is_last ? held_spot_coin(swap, spot, places)
                                : spot_units.amount_of_trade(spot.open_price, buy_back.change_trade);
  SpotSale sale;
  sale.amount = dec_add(buy_back.win_amount, bought, places.amount);
  if (sale.amount <= 0) return std::nullopt;
  const double min_amount = sizing.min_amount.value_or(0);
  const double sale_min = min_amount * sizing.min_multiple;
  const double top_up_above = sizing.top_up_over_multiple ? sale_min : min_amount;
  if (left_coin != 0 && sale.amount > top_up_above) {
    const double before = sale.amount;
    sale.amount = std::max(dec_add(sale.amount, left_coin, places.amount), sale_min);
    if (sale.amount > before * 2) sale.amount = dec_mul(before, 2, places.amount);
    sale.use_fund = dec_sub(sale.amount, before, places.amount);
  }
  return sale;
}

Comparison compare_coin(const LegUnits& swap_units, const LegUnits& spot_units, double swap_price,
                        double swap_position, double margin_coin_total, const Tolerance& tolerance) {
  const double short_value = swap_units.trade_of_sheet(swap_price, swap_position);
  const double coin_value = spot_units.trade_of_amount(swap_price, margin_coin_total);
  return compare_sides(short_value, coin_value, tolerance, true);
}

std::optional<ValueAndIncome> coin_value_and_net_income(const LegFigures& swap, const LegUnits& swap_units,
                                                        const LegFigures& spot, std::optional<double> swap_mid,
                                                        std::optional<double> spot_mid, double fee_cost,
                                                        const CoinFunding& funding, const Places& places) {
  if (!swap_mid || !spot_mid || *swap_mid <= 0 || *spot_mid <= 0) return std::nullopt;
  // The short's gain in coin: its contracts in coin now less their coin at the opening.
  const double swap_coin_now = swap_units.amount_of_sheet(*swap_mid, swap.open_sheet);
  du::Value coin = du::sub(swap_coin_now, swap.open_coin, places.amount);
  coin = du::add(coin, spot.open_coin, places.amount);
  coin = du::add(coin, spot.open_coin_fee, places.amount);
  coin = du::add(coin, swap.open_coin_fee, places.amount);
  coin = du::add(coin, funding.left_coin, places.amount);
  du::Value gain = du::mul(coin, *spot_mid, places.assets);
  gain = du::sub(gain, spot.open_currency, places.assets);
  ValueAndIncome figures;
  figures.now_currency = du::finite_double(du::add(gain, spot.currency_now, places.assets, false, false, true))
                             .value_or(0);
  const du::Value with_fees = du::add(gain, fee_cost, places.assets);
  figures.net_income =
      du::finite_double(du::add(with_fees, funding.income, places.assets, false, false, true)).value_or(0);
  return figures;
}

double coin_total_income(const CoinFunding& funding, std::optional<double> spot_bid, const Places& places) {
  if (!spot_bid) return funding.income;
  return dec_add(dec_mul(funding.left_coin, *spot_bid, places.assets), funding.income, places.assets);
}

double coin_value_at_bid(double coin, std::optional<double> spot_bid, const LegFigures& spot, const Places& places) {
  return dec_mul(coin, spot_bid.value_or(spot.open_price), places.assets);
}

double coin_total_use(const LegFigures& spot) { return spot.open_currency; }

double coin_left_trade(const LegFigures& spot) {
  const double left = dec_sub(spot.currency_now, spot.open_currency, 2);
  return left < 0 ? 0 : left;
}

}  // namespace dao_v2::strategy::common::spot_swap_margin
