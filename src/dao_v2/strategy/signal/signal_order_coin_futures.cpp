#include "dao_v2/strategy/signal/signal_order_coin_futures.h"

#include "dao_v2/strategy/signal/signal_order_usd_futures.h"
#include "dao_v2/strategy/signal/signal_stop_loss.h"

namespace dao_v2::strategy::signal::signal_order_coin_futures {

SignalOrderCoinFutures::SignalOrderCoinFutures(Json params_,
                                               std::weak_ptr<signal_order_base::StrategyMaster> master_,
                                               Json strategy_id_)
    : SignalOrderBase(std::move(params_), std::move(master_), std::move(strategy_id_)) {}

asio::awaitable<bool> SignalOrderCoinFutures::order_finish(std::optional<signal_order_base::Order> order,
                                                           std::string run_key) {
  return finish_trigger_order(std::move(order), std::move(run_key));
}

std::optional<SignalOrderBase::OpenedHolding> SignalOrderCoinFutures::opened_holding(
    const signal_order_base::TradeFillSummary& summary, const signal_order_base::Order& order) const {
  return signal_order_usd_futures::opened_contracts(*this, summary, order, "cal_coin");
}

std::pair<double, double> SignalOrderCoinFutures::calculate_stop_loss_prices(double open_price) const {
  return signal_stop_loss::stop_level_prices(*this, open_price, signal_stop_loss::inverse_ratio_level);
}

}  // namespace dao_v2::strategy::signal::signal_order_coin_futures
