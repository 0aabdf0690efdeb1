#include "dao_v2/strategy/signal/signal_order_spot.h"

#include <utility>

#include "lib/number_util.h"

namespace dao_v2::strategy::signal::signal_order_spot {

using signal_order_base::summary_figure;

SignalOrderSpot::SignalOrderSpot(Json params_, std::weak_ptr<signal_order_base::StrategyMaster> master_,
                                 Json strategy_id_)
    : SignalOrderBase(std::move(params_), std::move(master_), std::move(strategy_id_)) {}

asio::awaitable<bool> SignalOrderSpot::order_finish(std::optional<signal_order_base::Order> order,
                                                    std::string run_key) {
  return finish_trigger_order(std::move(order), std::move(run_key));
}

std::optional<SignalOrderBase::OpenedHolding> SignalOrderSpot::opened_holding(
    const signal_order_base::TradeFillSummary& summary, const signal_order_base::Order&) const {
  const double coin_fee = summary_figure(summary, "coin");
  // A paid fee is negative: a coin fee is what the fill received less.
  OpenedHolding holding;
  holding.price = summary_figure(summary, "price");
  holding.sheet = lib::number_util::digits_down(summary_figure(summary, "amount") + coin_fee,
                                                one_order->amount_precision.value_or(0));
  // With the coin part already off the quantity, only the quote part is left as fee.
  holding.fee = coin_fee == 0 ? summary_figure(summary, "cal_currency") : summary_figure(summary, "currency");
  if (side != "bid") return std::nullopt;
  return holding;
}

}  // namespace dao_v2::strategy::signal::signal_order_spot
