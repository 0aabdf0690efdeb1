// The signal order strategy on USDT-margined futures and swaps: a fill is
// counted in contracts and quote value; an opening order watches the
// contracts it opened, with its fee in the quote currency.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/strategy/signal/signal_order_base.h"

namespace dao_v2::strategy::signal::signal_order_usd_futures {

using lib::Json;
using signal_order_base::SignalOrderBase;

// What an opening futures order opened: its contracts at its price, with the
// summary's `fee_key` as its fee; none for a closing order. A market order's
// record carries no price (0): the fill's average price stands for it.
std::optional<SignalOrderBase::OpenedHolding> opened_contracts(const SignalOrderBase& s,
                                                               const signal_order_base::TradeFillSummary& summary,
                                                               const signal_order_base::Order& order,
                                                               const char* fee_key);

class SignalOrderUsdFutures : public SignalOrderBase {
 public:
  SignalOrderUsdFutures(Json params, std::weak_ptr<signal_order_base::StrategyMaster> master,
                        Json strategy_id = nullptr);

  asio::awaitable<bool> order_finish(std::optional<signal_order_base::Order> order, std::string run_key) override;
  std::optional<OpenedHolding> opened_holding(const signal_order_base::TradeFillSummary& summary,
                                              const signal_order_base::Order& order) const override;
};

}  // namespace dao_v2::strategy::signal::signal_order_usd_futures
