// The USDT-margined futures grid: the futures grid body over a linear margin.
// A contract stands for a number of coins, values and profit are in the
// settlement currency, a cycle's profit is the difference of the values it
// sold and bought, and orders stay within 1 % of the last price.
#pragma once

#include <optional>

#include "dao_v2/strategy/grid/future_grid.h"
#include "dao_v2/strategy/grid/margin_policy.h"

namespace dao_v2::strategy::grid::future_usd_grid {

using namespace grid_common::grid_names;
using future_grid::CacheOrder;
using future_grid::CloseFills;
using future_grid::LevelPtr;
using future_grid::OrderList;
using future_grid::PositionFigures;
using future_grid::PriceFunc;
using future_grid::SortList;

class UsdMargin : public margin_policy::MarginPolicy {
 public:
  double held_amount(const margin_policy::OrderBase& order, double price, double sheet) const override;
  margin_policy::Value contract_value(const margin_policy::OrderBase& order, const margin_policy::Value& price,
                                      const margin_policy::Value& sheet) const override;
  margin_policy::Value contracts_for_value(const margin_policy::OrderBase& order, const margin_policy::Value& price,
                                           const margin_policy::Value& value) const override;
  std::optional<double> fill_average(const margin_policy::OrderBase& order, double price, double finish_value,
                                     double finish_amount) const override;
  double cycle_profit(bool long_level, double opened, double closed, double left, int places) const override;
  double holdings_profit(const margin_policy::Holdings& held, double price, int places) const override;
  margin_policy::FillFigures fill_figures() const override;
  Json investment_unit(const margin_policy::OrderBase& order) const override;
  bool sizes_by_value() const override;
  double order_price_bound() const override;
  margin_policy::CloseOutSteps close_out_steps() const override;
};

class FutureUsdGrid final : public future_grid::FutureGrid {
 public:
  FutureUsdGrid(Json params, std::weak_ptr<StrategyMaster> master, Json strategy_id = nullptr);
};

}  // namespace dao_v2::strategy::grid::future_usd_grid
