#include "dao_v2/strategy/common/one_click/spot_swap_margin.h"

#include <cmath>

#include "lib/decimal_util.h"

namespace dao_v2::strategy::common::spot_swap_margin {

namespace du = lib::decimal_util;
using spot_swap_booking::arithmetic::dec_div;
using spot_swap_booking::arithmetic::dec_sub;

std::optional<double> mid_price(std::optional<double> bid, std::optional<double> ask) {
  if (!bid || !ask) return std::nullopt;
  return (*bid + *ask) / 2;
}

std::optional<double> reference_price(std::optional<double> bid, std::optional<double> ask, int places) {
  const std::optional<double> mid = mid_price(bid, ask);
  if (!mid) return std::nullopt;
  return spot_swap_booking::arithmetic::float_round(*mid, places);
}

Comparison compare_sides(double swap_side, double spot_side, const Tolerance& tolerance, bool by_value) {
  Comparison comparison;
  comparison.swap_side = swap_side;
  comparison.spot_side = spot_side;
  comparison.by_value = by_value;
  comparison.difference = dec_sub(swap_side, spot_side, tolerance.amount_places);
  if (swap_side > 0) {
    comparison.diff_ratio = dec_div(std::fabs(comparison.difference), swap_side, tolerance.ratio_places);
    if (comparison.diff_ratio && *comparison.diff_ratio >= tolerance.ratio) {
      if (comparison.difference > 0) comparison.leg = Excess::swap;
      if (comparison.difference < 0) comparison.leg = Excess::spot;
    }
  } else if (comparison.difference < 0) {
    comparison.leg = Excess::spot;
    comparison.ratio_tested = false;
  }
  return comparison;
}

Verdict measure(const Comparison& comparison, const ExcessQuote& quote) {
  Verdict verdict;
  verdict.leg = comparison.leg;
  if (comparison.leg == Excess::none) return verdict;
  const double size = std::fabs(comparison.difference);
  double sheet = comparison.by_value ? quote.units.sheet_of_trade(quote.price, size, quote.is_down)
                                     : quote.units.sheet_of_amount(quote.price, size, quote.is_down);
  if (sheet >= quote.reading) {
    sheet = du::finite_double(du::digits_down(quote.reading, quote.units.amount_places())).value_or(0);
  }
  verdict.sheet = sheet;
  // Coin without a short is sold at one minimum, whatever multiple a correction asks for.
  const double multiple = comparison.ratio_tested ? quote.min_multiple : 1;
  verdict.imbalanced = quote.min_sheet ? sheet >= *quote.min_sheet * multiple : sheet > 0;
  return verdict;
}

}  // namespace dao_v2::strategy::common::spot_swap_margin
