#include "dao_v2/strategy/grid/future_usd_grid.h"

#include <memory>
#include <utility>

#include "lib/number_util.h"

namespace dao_v2::strategy::grid::future_usd_grid {

namespace {

using lib::number_util::plain_round;
using margin_policy::OrderBase;
using margin_policy::Value;

// Orders are never placed further than this factor from the last price.
constexpr double PRICE_CAP_RATIO = 1.01;
// A close-out sells 1 % below the last price and buys 1 % above it.
constexpr margin_policy::CloseOutSteps CLOSE_OUT_STEPS{0.99, 1.01};

}  // namespace

double UsdMargin::held_amount(const OrderBase& order, double price, double sheet) const {
  return order.cal_amount(price, sheet).to_double();
}

Value UsdMargin::contract_value(const OrderBase& order, const Value& price, const Value& sheet) const {
  return order.cal_trade(price, sheet);
}

Value UsdMargin::contracts_for_value(const OrderBase& order, const Value& price, const Value& value) const {
  return order.cal_sheet(price, nullptr, value, true);
}

std::optional<double> UsdMargin::fill_average(const OrderBase& order, double price, double finish_value,
                                              double finish_amount) const {
  // The value was paid per coin; a pair without a contract value gives no coins, and so no average.
  const double coins = order.cal_amount(price, finish_amount).to_double();
  if (!(coins > 0)) return std::nullopt;
  return finish_value / coins;
}

double UsdMargin::cycle_profit(bool long_level, double opened, double closed, double left, int places) const {
  if (long_level) return plain_round(closed - opened + left, places);
  return plain_round(opened - closed - left, places);
}

double UsdMargin::holdings_profit(const margin_policy::Holdings& held, double price, int places) const {
  const double close_value = plain_round((held.long_amount - held.short_amount) * price, places);
  return plain_round(held.short_value - held.long_value + close_value, places);
}

margin_policy::FillFigures UsdMargin::fill_figures() const { return {"use", "cal_currency"}; }

Json UsdMargin::investment_unit(const OrderBase& order) const {
  return order.currency_name ? Json(*order.currency_name) : Json();
}

bool UsdMargin::sizes_by_value() const { return true; }

double UsdMargin::order_price_bound() const { return PRICE_CAP_RATIO; }

margin_policy::CloseOutSteps UsdMargin::close_out_steps() const { return CLOSE_OUT_STEPS; }

FutureUsdGrid::FutureUsdGrid(Json params, std::weak_ptr<StrategyMaster> master, Json strategy_id)
    : FutureGrid(std::make_shared<const UsdMargin>(), std::move(params), std::move(master), std::move(strategy_id)) {}

}  // namespace dao_v2::strategy::grid::future_usd_grid
