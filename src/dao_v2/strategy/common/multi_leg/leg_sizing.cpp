// Equal sizing of two legs: both carry the same coin amount (or the same
// value), clamped into what both pairs allow and passed through both legs'
// exchange quantities.
#include "dao_v2/strategy/common/multi_leg/leg_sizing.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "dao_v2/strategy/common/multi_leg/multi_leg.h"

namespace dao_v2::strategy::common::leg_sizing {

namespace {

using lib::decimal_util::Value;

// An absent value becomes nullopt rather than 0, so the helpers below can tell a missing limit
// from a limit of zero.
std::optional<double> number_of(const Value& value) {
  if (value.is_absent()) return std::nullopt;
  return value.to_double();
}

// The tighter of two limits; a leg without one leaves the other's.
Value tighter(const Value& first, const Value& second, bool take_larger) {
  // The comparison runs on doubles, but the original Value is returned, so the limit keeps its own
  // representation. Minimums 5 and 10 with take_larger give 10; maximums 100 and 80 without it
  // give 80. With both absent the result is absent too.
  const std::optional<double> a = number_of(first);
  const std::optional<double> b = number_of(second);
  if (!a) return second;
  if (!b) return first;
  if (take_larger) return *a >= *b ? first : second;
  return *a <= *b ? first : second;
}

// The floor is applied before the ceiling, so the ceiling wins when the two cross: budget 5 with
// low 10 and high 8 becomes 10, then 8. An absent limit is skipped, and an absent budget stays
// absent.
Value clamp(const Value& budget, const Value& low, const Value& high) {
  Value out = budget;
  const std::optional<double> low_number = number_of(low);
  if (low_number && number_of(out) && *low_number > *number_of(out)) out = low;
  const std::optional<double> high_number = number_of(high);
  if (high_number && number_of(out) && *high_number < *number_of(out)) out = high;
  return out;
}

// An absent value or limit yields false here and in at_or_above, so a missing limit never counts
// as reached.
bool at_or_below(const Value& value, const Value& limit) {
  return number_of(value) && number_of(limit) && *number_of(value) <= *number_of(limit);
}
bool at_or_above(const Value& value, const Value& limit) {
  return number_of(value) && number_of(limit) && *number_of(value) >= *number_of(limit);
}

}  // namespace

Json LegSizingResult::to_json() const {
  return Json{{"primary_sheet", multi_leg::value_json(primary_sheet)},
              {"secondary_sheet", multi_leg::value_json(secondary_sheet)},
              {"amount", multi_leg::value_json(amount)},
              {"trade", multi_leg::value_json(trade)}};
}

LegSizingResult equal_data(const OrderPtr& primary_order, const OrderPtr& secondary_order, bool is_equal_amount,
                           double primary_price, double secondary_price, const LegSizingRequest& request) {
  // The request's own setting wins; the argument counts only when the request holds nullopt.
  const bool equal_amount = request.is_equal_amount.value_or(is_equal_amount);
  const bool primary_given =
      !request.primary_sheet.is_absent() || !request.primary_amount.is_absent() || !request.primary_trade.is_absent();
  const bool secondary_given = !request.secondary_sheet.is_absent() || !request.secondary_amount.is_absent() ||
                               !request.secondary_trade.is_absent();
  // This return comes before the price check, so an empty request is answered even when a price is
  // 0.
  if (!primary_given && !secondary_given) return {};
  // The negated comparison also rejects NaN, which a plain "<= 0" test would let through.
  if (!(primary_price > 0) || !(secondary_price > 0)) {
    throw std::invalid_argument("leg sizing needs prices above 0");
  }
  // From here on "one" is the leg whose budget leads and "two" the one that follows; the roles are
  // turned back into primary and secondary only at the end. When both legs carry a budget, the
  // primary one leads and the secondary figures are ignored.
  const double one_price = primary_given ? primary_price : secondary_price;
  const double two_price = primary_given ? secondary_price : primary_price;
  const OrderPtr& one_order = primary_given ? primary_order : secondary_order;
  const OrderPtr& two_order = primary_given ? secondary_order : primary_order;
  const Value& one_sheet = primary_given ? request.primary_sheet : request.secondary_sheet;
  const Value& one_amount = primary_given ? request.primary_amount : request.secondary_amount;
  const Value& one_trade = primary_given ? request.primary_trade : request.secondary_trade;
  const bool one_up = primary_given ? request.is_primary_up : request.is_secondary_up;
  const bool one_down = primary_given ? request.is_primary_down : request.is_secondary_down;
  const bool two_up = primary_given ? request.is_secondary_up : request.is_primary_up;
  const bool two_down = primary_given ? request.is_secondary_down : request.is_primary_down;

  // One unit carries the size through both legs: the coin amount or the value.
  using OrderRef = const OrderPtr&;
  const auto to_sheet = [equal_amount](OrderRef leg, double price, const Value& size, bool down, bool up) {
    if (equal_amount) return leg->cal_sheet(price, size, nullptr, down, up);
    return leg->cal_sheet(price, nullptr, size, down, up);
  };
  const auto from_sheet = [equal_amount](OrderRef leg, double price, const Value& sheet) {
    if (equal_amount) return leg->cal_amount(price, sheet);
    return leg->cal_trade(price, sheet);
  };
  const auto least = [equal_amount](OrderRef leg, double price) {
    if (equal_amount) return leg->get_min_amount(price);
    return leg->get_min_trade(price, false);
  };
  const auto most = [equal_amount](OrderRef leg, double price) {
    if (equal_amount) return leg->get_max_amount(price);
    return leg->get_max_trade(price, false);
  };
  // A budget already in the mode's unit is taken directly. Otherwise the leading order converts it
  // from its sheets or from the other measure at its own price.
  Value size = equal_amount ? one_amount : one_trade;
  if (size.is_absent() && equal_amount) size = one_order->cal_amount(one_price, one_sheet, one_trade, one_up, one_down);
  if (size.is_absent() && !equal_amount) size = one_order->cal_trade(one_price, one_sheet, one_amount);
  const Value two_min = least(two_order, two_price);
  const Value two_max = most(two_order, two_price);
  const Value one_min = least(one_order, one_price);
  const Value one_max = most(one_order, one_price);
  // The larger minimum and the smaller maximum span the range both legs accept: minimums 5 and 10
  // with maximums 100 and 80 leave 10 to 80.
  const Value low = tighter(two_min, one_min, true);
  const Value high = tighter(two_max, one_max, false);
  size = clamp(size, low, high);
  // The size passes through the follower's sheets, then the leader's, so that both roundings shape
  // it. If the follower trades in steps of 0.1 and the leader in 0.25, both rounding down, 1.27
  // becomes 1.2 and then 1.0.
  Value two_result = to_sheet(two_order, two_price, size, two_down, two_up);
  const Value two_size = from_sheet(two_order, two_price, two_result);
  const Value one_result = to_sheet(one_order, one_price, two_size, one_down, one_up);
  const Value size_result = from_sheet(one_order, one_price, one_result);
  // On a limit, the other leg's last rounding goes inwards.
  const bool is_up = at_or_below(size_result, low);
  // At the upper limit the follower is rounded down and at the lower one up. These flags take the
  // place of the request's own for the last conversion, which uses the leader's final size so that
  // the follower matches what the leader will really trade.
  const bool is_down = at_or_above(size_result, high);
  two_result = to_sheet(two_order, two_price, size_result, is_down, is_up);
  LegSizingResult result;
  // Only the measure of the active mode is filled in; the other one is left as constructed.
  if (equal_amount) {
    result.amount = size_result;
  } else {
    result.trade = size_result;
  }
  result.primary_sheet = primary_given ? one_result : two_result;
  result.secondary_sheet = primary_given ? two_result : one_result;
  return result;
}

}  // namespace dao_v2::strategy::common::leg_sizing
