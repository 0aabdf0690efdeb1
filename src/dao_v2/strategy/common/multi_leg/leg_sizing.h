// Equal sizing of the two legs of a multi-leg trade (the arbitrages, the
// hedges): from the budget of one leg (its sheets, coin amount or value),
// both legs' exchange quantities for one common coin amount (equal-amount
// mode) or one common value, clamped into both pairs' limits; on a limit the
// other leg's last rounding goes inwards.
#pragma once

#include <optional>

#include "dao_v2/common/order_base.h"
#include "lib/decimal_util.h"
#include "lib/json.h"

namespace dao_v2::strategy::common::leg_sizing {

using dao_v2::common::order_base::OrderPtr;
using lib::Json;

// What get_equal_data sizes: both legs' exchange quantities and the common
// coin amount (equal-amount mode) or value (equal-value mode).
struct LegSizingResult {
  lib::decimal_util::Value primary_sheet;
  lib::decimal_util::Value secondary_sheet;
  lib::decimal_util::Value amount;
  lib::decimal_util::Value trade;

  // {"primary_sheet", "secondary_sheet", "amount", "trade"}, absent values null.
  Json to_json() const;
};

// The budget and rounding of get_equal_data; one leg's budget counts.
struct LegSizingRequest {
  lib::decimal_util::Value primary_sheet;
  lib::decimal_util::Value secondary_sheet;
  lib::decimal_util::Value primary_amount;
  lib::decimal_util::Value secondary_amount;
  lib::decimal_util::Value primary_trade;
  lib::decimal_util::Value secondary_trade;
  // None: the strategy's own is_equal_amount.
  std::optional<bool> is_equal_amount = false;
  bool is_primary_up = false;
  bool is_primary_down = false;
  bool is_secondary_down = false;
  bool is_secondary_up = false;
};

// The sizes for `request`. The leg whose budget is given (the primary one
// when it has any) leads; the other follows its rounded size. Nothing given:
// every size none. Raises std::invalid_argument for a price of 0 or less.
LegSizingResult equal_data(const OrderPtr& primary_order, const OrderPtr& secondary_order, bool is_equal_amount,
                           double primary_price, double secondary_price, const LegSizingRequest& request);

}  // namespace dao_v2::strategy::common::leg_sizing
