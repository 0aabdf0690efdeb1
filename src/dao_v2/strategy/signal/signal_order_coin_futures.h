// The signal order strategy on coin-margined futures and swaps: as the
// USDT-margined one, with the fee of an opening order in the coin and the
// levels given as a ratio over leverage on the contract's inverse price.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/strategy/signal/signal_order_base.h"

namespace dao_v2::strategy::signal::signal_order_coin_futures {

using lib::Json;
using signal_order_base::SignalOrderBase;

class SignalOrderCoinFutures : public SignalOrderBase {
 public:
  SignalOrderCoinFutures(Json params, std::weak_ptr<signal_order_base::StrategyMaster> master,
                         Json strategy_id = nullptr);

  asio::awaitable<bool> order_finish(std::optional<signal_order_base::Order> order, std::string run_key) override;
  std::optional<OpenedHolding> opened_holding(const signal_order_base::TradeFillSummary& summary,
                                              const signal_order_base::Order& order) const override;
  std::pair<double, double> calculate_stop_loss_prices(double open_price) const override;
};

}  // namespace dao_v2::strategy::signal::signal_order_coin_futures
