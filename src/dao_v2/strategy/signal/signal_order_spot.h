// The signal order strategy on spot pairs: a fill is counted in coins and
// quote value; a buying strategy watches the coins it received (after a fee
// charged in coin) for their take-profit and stop-loss.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/strategy/signal/signal_order_base.h"

namespace dao_v2::strategy::signal::signal_order_spot {

using lib::Json;
using signal_order_base::SignalOrderBase;

class SignalOrderSpot : public SignalOrderBase {
 public:
  SignalOrderSpot(Json params, std::weak_ptr<signal_order_base::StrategyMaster> master, Json strategy_id = nullptr);

  asio::awaitable<bool> order_finish(std::optional<signal_order_base::Order> order, std::string run_key) override;
  // After a buy: the coins received at the fill's average price, with the
  // part of the fee not already taken off them.
  std::optional<OpenedHolding> opened_holding(const signal_order_base::TradeFillSummary& summary,
                                              const signal_order_base::Order& order) const override;
};

}  // namespace dao_v2::strategy::signal::signal_order_spot
