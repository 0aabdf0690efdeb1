#include "strategy/funding_hedge.h"

#include <string>

#include "dao_v2/strategy/binance/auto_for_one/hedging_positive_spot_swap_usdt.h"
#include "lib/number_util.h"
#include "strategy/impl_registry.h"

namespace strategy::funding_hedge {

namespace {

using SpotSwapUsdt = dao_v2::strategy::binance::auto_for_one::hedging_positive_spot_swap_usdt::HedgingPositiveSpotSwapUsdt;

constexpr const char* SPOT_SWAP_USDT_CLASS =
    "dao_v2.strategy.binance.auto_for_one.hedging_positive_spot_swap_usdt.HedgingPositiveSpotSwapUsdt";

// The funding report's figures of a second-generation hedge.
class EngineFundingHedge : public FundingHedge {
 public:
  explicit EngineFundingHedge(std::shared_ptr<SpotSwapUsdt> hedge) : hedge_(std::move(hedge)) {}
  bool run_state() const override { return hedge_->run_state(); }
  std::int64_t now_hour_fund_time() const override { return hedge_->fund_income_time; }
  Json now_hour_fund() const override { return hedge_->fund_income; }
  std::int64_t success_request_fund_time() const override { return hedge_->fund_income_time; }
  Json total_open_trade() const override { return hedge_->total_open_trade; }
  asio::awaitable<Json> get_fund(Json fee) override { co_return fee; }
  asio::awaitable<Json> get_fund_year_income(Json fee) override {
    const std::optional<double> income = lib::number_util::get_number(fee);
    co_return hedge_->get_fund_year_income(income.value_or(0), hedge_->core.clocks.wall_seconds());
  }
  asio::awaitable<Json> get_total_use() override { co_return hedge_->get_total_use(); }
  asio::awaitable<Json> get_total_income() override { co_return hedge_->get_total_income(); }
  asio::awaitable<std::pair<Json, Json>> get_now_currency_and_net_income() override {
    const auto figures = hedge_->get_now_currency_and_net_income();
    co_return std::pair<Json, Json>{figures.first, figures.second};
  }

 private:
  std::shared_ptr<SpotSwapUsdt> hedge_;
};

}  // namespace

void register_classes(impl_registry::ImplRegistry& registry) {
  registry.add_class<SpotSwapUsdt>(SPOT_SWAP_USDT_CLASS, [](const impl_registry::ConstructionArgs& args) {
    return std::make_shared<SpotSwapUsdt>(args.params, args.strategy_master());
  });
}

std::shared_ptr<FundingHedge> funding_entry(
    const std::shared_ptr<exceptions::strategy_contract::StrategyContract>& object) {
  auto hedge = std::dynamic_pointer_cast<SpotSwapUsdt>(object);
  if (!hedge) return nullptr;
  return std::make_shared<EngineFundingHedge>(std::move(hedge));
}

}  // namespace strategy::funding_hedge
