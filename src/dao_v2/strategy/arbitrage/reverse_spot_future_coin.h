// The reverse spread arbitrage between a spot pair and a coin-margined
// contract of the same coin (counted in its quote currency, margined in the
// coin): the account holds the coin; an opening round sells a slice of it on
// spot and buys the same value long on the contract, a closing round buys
// the coin back and sells a matching share of the long.
//
// It runs the rounds and fill bookings of the reverse USDT-margined class
// and differs where the contract's margin does: the engine splits the budget
// (in coin) between the legs by their leverages, so the contract leg's own
// allotment also caps a round; the contract's room is its free coin margin;
// no funds move between wallets; the spot buy-back takes nothing from the
// contract's result; the capital in use counts both legs' coins over their
// leverages.
#pragma once

#include <optional>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/strategy/arbitrage/reverse_spot_future_usdt.h"
#include "lib/json.h"

namespace asio = boost::asio;

namespace dao_v2::strategy::arbitrage::reverse_spot_future_coin {

using lib::Json;
using positive_base::OrderPtr;

// The class's policy: the spot leg sells to open, against a coin contract.
inline constexpr common::spread_engine::SpreadPolicy POLICY{common::spread_engine::Direction::reverse,
                                                           common::spread_engine::LegKind::spot,
                                                           common::spread_engine::LegKind::coin_contract};

class ReverseSpotFutureCoin : public reverse_spot_future_usdt::ReverseSpotFutureUsdt {
 public:
  using ReverseSpotFutureUsdt::ReverseSpotFutureUsdt;

  // The engine's split of the budget between the legs; the legs never share
  // a wallet move, so `is_transfer` stays false.
  asio::awaitable<void> _init_currency() override;

  // The buy-back's share of the open value is what it spent: the contract's
  // coin result stays on the contract.
  asio::awaitable<void> primary_close_high_finish(OrderPtr primary_order, Json& primary_conf,
                                                  Json primary_response, double secondary_profit = 0) override;

 protected:
  // Its contract room is a margin: one that falls short is told locally.
  bool tells_short_contract_margin() const override { return true; }
  // The free coin margin at the round's price times the leg's leverage,
  // the cached figure first, then a fresh one.
  asio::awaitable<std::optional<double>> contract_room(const OrderPtr& contract_order, const Json& contract_conf,
                                                       double contract_price, double open_trade,
                                                       bool is_last) override;
  double close_profit(const OrderPtr& contract_order, double opening_price, double closing_price,
                      double sheet) const override;
  // Both legs' coins over their leverages; a leverage of 0 is an error and
  // leaves the figure as it was.
  void settle_used_trade(const Json& spot_conf, const Json& contract_conf) override;
};

}  // namespace dao_v2::strategy::arbitrage::reverse_spot_future_coin
