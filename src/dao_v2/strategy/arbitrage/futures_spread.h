// The spread arbitrages between two contracts of one coin: an opening round
// sells the first leg's contract and buys the second's, a closing round buys
// the first back and sells the second. The engine (ArbitrageBase,
// HedgingPositive) decides when a round runs and which leg comes first (the
// one sold to open) and holds the order lock around it; this body sizes
// each round and books both legs as contract legs.
//
// A class is a policy over it: positive direction, two contract legs of one
// margin, and the unit its rounds count in:
//   futures_usdt  USDT-margined legs, rounds in quote value, legs sized to
//                 one coin amount or (as the runner builds it) one value
//   futures_coin  coin-margined legs, rounds in coin, legs sized to one value
//   futures_usdt_coin  a USDT-margined leg against a coin-margined one,
//                 rounds in quote value, the whole budget on the USDT leg
//
// The definitions are split by topic:
//   futures_spread.cpp        the fill bookings, the capital in use
//   futures_spread_round.cpp  the opening and the closing round
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/strategy/arbitrage/positive_base.h"
#include "lib/json.h"

namespace asio = boost::asio;

namespace dao_v2::strategy::arbitrage::futures_spread {

using lib::Json;
using positive_base::OrderPtr;

class FuturesSpread : public positive_base::HedgingPositive {
 public:
  using HedgingPositive::HedgingPositive;

  // One opening round of oneTrade (at least the pairs' round minimum), in
  // the class's unit, bounded by each leg's remaining allotment and free
  // margin; in value sizing of quote-valued rounds the second leg also makes
  // up what its booked value lags behind the first's. A round that cannot be
  // placed ends before its first order, telling the host nothing.
  asio::awaitable<void> _open(OrderPtr primary_order, Json& primary_conf, OrderPtr secondary_order,
                              Json& secondary_conf, double primary_price, double secondary_price,
                              std::optional<double> cancel_ratio) override;
  // One closing round: oneTrade × close_multiple of the first leg's
  // contracts at its average opening price, the same share of the second's,
  // confirmed by both legs' free positions. False: refused on its figures
  // (nothing placed); null: a figure is missing or the account is not ready;
  // true: the round went through.
  asio::awaitable<Json> _close(OrderPtr primary_order, Json& primary_conf, OrderPtr secondary_order,
                               Json& secondary_conf, double primary_price, double secondary_price,
                               std::optional<double> cancel_ratio, double close_multiple = 1,
                               std::optional<std::string> primary_price_type = std::nullopt,
                               std::optional<std::string> secondary_price_type = std::nullopt,
                               bool check_end = false) override;

  // ---- fills: both legs are contract legs ----
  asio::awaitable<void> primary_open_high_finish(OrderPtr primary_order, Json& primary_conf,
                                                 Json primary_response) override;
  // The second leg's contracts are kept at the strategy's precision.
  asio::awaitable<void> secondary_open_high_finish(OrderPtr secondary_order, Json& secondary_conf,
                                                   Json secondary_response) override;
  // The capital in use (each leg's margined figure over its leverage) and the status push.
  asio::awaitable<void> high_open_finish(OrderPtr primary_order, Json& primary_conf, OrderPtr secondary_order,
                                         Json& secondary_conf, Json primary_response = nullptr,
                                         Json secondary_response = nullptr) override;
  asio::awaitable<void> primary_close_high_finish(OrderPtr primary_order, Json& primary_conf, Json primary_response,
                                                  double secondary_profit = 0) override;
  asio::awaitable<void> secondary_close_high_finish(OrderPtr secondary_order, Json& secondary_conf,
                                                    Json secondary_response, double primary_profit = 0) override;
  // After a last round that left the first leg flat, both legs' closing
  // totals start again from "0"; then the capital in use and the status push.
  asio::awaitable<void> high_close_finish(OrderPtr primary_order, Json& primary_conf, OrderPtr secondary_order,
                                          Json& secondary_conf, Json primary_response = nullptr,
                                          Json secondary_response = nullptr, bool is_last = false) override;

 protected:
  // Rounds count coins (coin-margined legs) instead of quote value.
  virtual bool counts_in_coin() const = 0;
  // What a leg's free margin is worth in the round's unit at `price`.
  virtual double margin_value(const OrderPtr&, double free_margin, double) const { return free_margin; }
  // The leg's allotment bounds the round (a leg given none is bounded by
  // its free margin alone where the class says so).
  virtual bool allotment_bounds(const Json&) const { return true; }
  // In equal-amount sizing the second leg also makes up the coins it lags.
  virtual bool evens_coins() const { return false; }
  // The decimal places of a leg's booked contracts.
  virtual std::int64_t sheet_places(const OrderPtr& order, bool is_primary) const;
  // The leg counts in the capital in use.
  virtual bool in_capital(const OrderPtr&) const { return true; }
  // used_trade from the legs the class counts, and the status push.
  void settle_capital(const OrderPtr& primary_order, const Json& primary_conf, const OrderPtr& secondary_order,
                      const Json& secondary_conf);
  // What the last closing round clears on both legs once the first is flat.
  virtual std::vector<const char*> cleared_when_flat() const { return {"closeAmount", "closeTrade", "closePrice"}; }
};

}  // namespace dao_v2::strategy::arbitrage::futures_spread
