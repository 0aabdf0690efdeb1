#include "dao_v2/strategy/grid/future_coin_grid.h"

#include <memory>
#include <optional>
#include <utility>

#include "lib/number_util.h"

namespace dao_v2::strategy::grid::future_coin_grid {

namespace {

namespace nu = lib::number_util;

// The coin grid sizes a level at the pair's minimum itself, with no margin above it.
constexpr double LEVEL_MINIMUM_FACTOR = 1;

std::optional<double> number_of(const margin_policy::Value& value) {
  if (value.is_absent()) return std::nullopt;
  return value.to_double();
}

// n contracts at price p are worth n × contract value ÷ p of the coin; the
// order object's conversions know the contract value.
class CoinMargin final : public margin_policy::MarginPolicy {
  using OrderBase = margin_policy::OrderBase;
  using Value = margin_policy::Value;

 public:
  // Orders are never placed further than this factor from the last price.
  static constexpr double PRICE_CAP_RATIO = 1.003;
  // A close-out sells 0.3 % below the last price and buys 0.3 % above it.
  static constexpr margin_policy::CloseOutSteps CLOSE_OUT_STEPS{0.997, 1.003};

  // Holdings are counted in their quote value (contracts × contract value).
  double held_amount(const OrderBase& order, double price, double sheet) const override {
    return number_of(order.cal_trade(price, sheet)).value_or(0);
  }
  Value contract_value(const OrderBase& order, const Value& price, const Value& sheet) const override {
    return order.cal_amount(price, sheet);
  }
  Value contracts_for_value(const OrderBase& order, const Value& price, const Value& value) const override {
    return order.cal_sheet(price, value, nullptr, true);
  }
  // The contracts' quote value over the coin paid or received for them.
  std::optional<double> fill_average(const OrderBase& order, double price, double finish_value,
                                     double finish_amount) const override {
    if (!(finish_value > 0)) return std::nullopt;
    const std::optional<double> quote = number_of(order.cal_trade(price, finish_amount));
    if (!quote || !(*quote > 0)) return std::nullopt;
    return *quote / finish_value;
  }
  // A long gains the coin its contracts cost at the entry less the coin they
  // fetch at the exit (the lower price buys them for more coin); a short the reverse.
  double cycle_profit(bool long_level, double opened, double closed, double left, int places) const override {
    return nu::plain_round(long_level ? opened - closed - left : closed + left - opened, places);
  }
  // The net position valued as if closed at `price`: a net long gives back its quote value ÷ price.
  double holdings_profit(const margin_policy::Holdings& held, double price, int places) const override {
    const double close_value = nu::plain_round((held.short_amount - held.long_amount) / price, places);
    return nu::plain_round(close_value + held.long_value - held.short_value, places);
  }
  // A fill is booked at the coin it moved, its estimated fee in the coin too.
  margin_policy::FillFigures fill_figures() const override { return {"amount", "cal_coin"}; }
  Json investment_unit(const OrderBase& order) const override {
    return order.coin_name ? Json(*order.coin_name) : Json();
  }
  // Equal-value sizing would count in the quote currency, not in the margin.
  bool sizes_by_value() const override { return false; }
  double order_price_bound() const override { return PRICE_CAP_RATIO; }
  margin_policy::CloseOutSteps close_out_steps() const override { return CLOSE_OUT_STEPS; }
};

}  // namespace

std::shared_ptr<const margin_policy::MarginPolicy> coin_margin() { return std::make_shared<const CoinMargin>(); }

FutureCoinGrid::FutureCoinGrid(Json params, std::weak_ptr<StrategyMaster> master, Json strategy_id)
    : FutureGrid(coin_margin(), std::move(params), std::move(master), std::move(strategy_id)) {
  move_coeff = LEVEL_MINIMUM_FACTOR;
  flat_range_refused = true;
  hold_back_empty_openings = true;
  only_parking_trail = true;
}

}  // namespace dao_v2::strategy::grid::future_coin_grid
