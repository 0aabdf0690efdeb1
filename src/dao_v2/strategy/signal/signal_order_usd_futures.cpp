#include "dao_v2/strategy/signal/signal_order_usd_futures.h"

#include <utility>

#include "lib/number_util.h"

namespace dao_v2::strategy::signal::signal_order_usd_futures {

using lib::number_util::get_number;
using signal_order_base::summary_figure;

std::optional<SignalOrderBase::OpenedHolding> opened_contracts(const SignalOrderBase& s,
                                                               const signal_order_base::TradeFillSummary& summary,
                                                               const signal_order_base::Order& order,
                                                               const char* fee_key) {
  if (s.op != "open") return std::nullopt;
  SignalOrderBase::OpenedHolding holding;
  const double order_price = get_number(order.price, 0).value_or(0);
  holding.price = order_price > 0 ? order_price : summary_figure(summary, "price");
  holding.sheet = summary_figure(summary, "sheet");
  holding.fee = summary_figure(summary, fee_key);
  return holding;
}

SignalOrderUsdFutures::SignalOrderUsdFutures(Json params_, std::weak_ptr<signal_order_base::StrategyMaster> master_,
                                             Json strategy_id_)
    : SignalOrderBase(std::move(params_), std::move(master_), std::move(strategy_id_)) {}

asio::awaitable<bool> SignalOrderUsdFutures::order_finish(std::optional<signal_order_base::Order> order,
                                                          std::string run_key) {
  return finish_trigger_order(std::move(order), std::move(run_key));
}

std::optional<SignalOrderBase::OpenedHolding> SignalOrderUsdFutures::opened_holding(
    const signal_order_base::TradeFillSummary& summary, const signal_order_base::Order& order) const {
  return opened_contracts(*this, summary, order, "cal_currency");
}

}  // namespace dao_v2::strategy::signal::signal_order_usd_futures
