#include "strategy/signal_order_strategy.h"

#include "conf/process_status_constant.h"
#include "dao_v2/strategy/signal/signal_order_coin_futures.h"
#include "dao_v2/strategy/signal/signal_order_spot.h"
#include "dao_v2/strategy/signal/signal_order_usd_futures.h"
#include "strategy/base_strategy_link.h"

namespace strategy::signal_order_strategy {

namespace {

using empt_strategy_v1::is_contract;
using empt_strategy_v1::MarketKind;

struct SignalRule {
  bool (*when)(const MarketKind&);
  std::string_view class_name;
};
// First matching row wins: a contract counted in both its coin and its
// currency is USDT-margined. Margin (from the parameters or the pair), options
// and any other type match no row: no class serves them.
constexpr std::array<SignalRule, 3> SIGNAL_RULES{{
    {[](const MarketKind& k) { return k.trade_type == "spot"; }, SIGNAL_ORDER_SPOT},
    {[](const MarketKind& k) { return is_contract(k.trade_type) && k.unit_is_coin; }, SIGNAL_ORDER_USD_FUTURES},
    {[](const MarketKind& k) { return is_contract(k.trade_type) && k.unit_is_currency; }, SIGNAL_ORDER_COIN_FUTURES},
}};

}  // namespace

std::optional<std::string> choose_class(const Json& params, const Json& pair_config) {
  const MarketKind kind = empt_strategy_v1::market_kind(params, pair_config);
  for (const SignalRule& rule : SIGNAL_RULES) {
    if (rule.when(kind)) return std::string(rule.class_name);
  }
  return std::nullopt;
}

void register_classes(impl_registry::ImplRegistry& registry) {
  namespace signal = dao_v2::strategy::signal;
  base_strategy_link::add_kind<signal::signal_order_spot::SignalOrderSpot>(registry, std::string(SIGNAL_ORDER_SPOT));
  base_strategy_link::add_kind<signal::signal_order_usd_futures::SignalOrderUsdFutures>(
      registry, std::string(SIGNAL_ORDER_USD_FUTURES));
  base_strategy_link::add_kind<signal::signal_order_coin_futures::SignalOrderCoinFutures>(
      registry, std::string(SIGNAL_ORDER_COIN_FUTURES));
}

SignalOrderStrategy::SignalOrderStrategy(strategy_base::ChannelPtr conn_dao_, Json strategy_id_,
                                         std::string strategy_type_, Json params_,
                                         const std::shared_ptr<strategy_base::RunnerMaster>& master_)
    : EmptyStrategyV1(std::move(conn_dao_), std::move(strategy_id_), std::move(strategy_type_), std::move(params_),
                      master_) {}

asio::awaitable<void> SignalOrderStrategy::prepare(bool) {
  // The runner's own errors keep the exception's default status.
  const Json conf = co_await params_pair_config(conf::process_status_constant::ERROR);
  const std::optional<std::string> class_name = choose_class(params, conf);
  if (!class_name) throw empt_strategy_v1::strategy_not_support();
  co_await build_implementation(*class_name);
}

asio::awaitable<void> SignalOrderStrategy::handler_other(Json params_) { co_await forward_signal(std::move(params_)); }

}  // namespace strategy::signal_order_strategy
