// What a futures grid's margin decides: the unit its investment and profit
// are in, how a number of contracts is valued, and how far from the last
// price it places. The futures grid body (future_grid.h) asks these and
// nothing else about its margin; a USDT-margined contract is linear (value
// in the settlement currency, profit as a value difference), a coin-margined
// one inverse (value in the coin, profit as a coin difference). Each hook
// leaves its rounding to the body unless it says otherwise, so two policies
// differ only in their arithmetic.
#pragma once

#include <optional>

#include "dao_v2/common/order_base.h"
#include "lib/decimal_util.h"
#include "lib/json.h"

namespace dao_v2::strategy::grid::margin_policy {

using dao_v2::common::order_base::OrderBase;
using lib::Json;
using lib::decimal_util::Value;

// The long and short holdings of the levels, as the profit valuation reads
// them: amounts in the policy's held unit (see held_amount), values in the
// margin coin.
struct Holdings {
  double long_amount = 0;
  double long_value = 0;
  double short_amount = 0;
  double short_value = 0;
};

// The factors that price a close-out order from the last price: a long is
// closed by a sell at last price × below, a short by a buy at × above; an
// attempt that would not beat the side's previous price steps once more.
struct CloseOutSteps {
  double below = 1;
  double above = 1;
};

// The entries of an order's fill figures (the order object's
// cal_order_by_trade) that give the fill's value and its estimated fee in
// the margin coin.
struct FillFigures {
  const char* value = "use";
  const char* estimated_fee = "cal_currency";
};

class MarginPolicy {
 public:
  virtual ~MarginPolicy() = default;

  // What `sheet` contracts hold at `price`, in the unit the holdings are
  // valued in (coins for a linear contract).
  virtual double held_amount(const OrderBase& order, double price, double sheet) const = 0;
  // What `sheet` contracts are worth at `price` in the margin coin: the value
  // a half books when it is placed, and what sizes the investment.
  virtual Value contract_value(const OrderBase& order, const Value& price, const Value& sheet) const = 0;
  // The contracts worth `value` in the margin coin at `price`, rounded down to the pair's size step.
  virtual Value contracts_for_value(const OrderBase& order, const Value& price, const Value& value) const = 0;
  // The average price of a half's fills of `finish_amount` contracts worth
  // `finish_value` at the level's `price`; none when no price follows.
  virtual std::optional<double> fill_average(const OrderBase& order, double price, double finish_value,
                                             double finish_amount) const = 0;

  // The profit of one completed cycle, before fees, at `places`: `opened` is
  // what the opening half traded (with the remainder carried in), `closed`
  // what the closing half traded, `left` the value of what stayed unclosed.
  virtual double cycle_profit(bool long_level, double opened, double closed, double left, int places) const = 0;
  // The profit of the levels' holdings valued at `price`, before fees, at `places`.
  virtual double holdings_profit(const Holdings& held, double price, int places) const = 0;

  // Where a fill's value and estimated fee are read from.
  virtual FillFigures fill_figures() const = 0;

  // The currency the investment (initCurrency) is counted in.
  virtual Json investment_unit(const OrderBase& order) const = 0;
  // The least investment to show when `investment` at `leverage` does not
  // cover the layout's `need`; none when it does. Both margins count the
  // investment and the need in the margin coin, so the rule is one.
  virtual std::optional<double> missing_investment(double investment, double leverage, double need) const {
    if (investment * leverage >= need) return std::nullopt;
    // Without a usable leverage the whole total is the least investment.
    return leverage > 0 ? need / leverage : need;
  }

  // Whether the levels may be sized by equal value (isEqualAmount "0") when
  // that is the cheaper layout; without it every level is sized in sheets.
  virtual bool sizes_by_value() const = 0;

  // Orders are placed at most this factor above (a buy) or below (a sell) the last price.
  virtual double order_price_bound() const = 0;
  virtual CloseOutSteps close_out_steps() const = 0;
};

}  // namespace dao_v2::strategy::grid::margin_policy
