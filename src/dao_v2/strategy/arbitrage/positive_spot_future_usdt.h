// The positive spread arbitrage between a spot pair and a USDT-margined
// contract: an opening round sells the contract short and buys the same coin
// on spot, a closing round buys the contract back and sells the coin. The
// engine (ArbitrageBase, HedgingPositive) decides when a round runs and
// holds the order lock around it; this class sizes and places the round's
// two legs. Their fills are booked into the leg maps the host sees as every
// positive spot-to-contract arbitrage books them (PositiveSpotFuture).
//
// Inside every member the first leg (primary_*) is the contract and the
// second (secondary_*) the spot leg, whichever the user named primary: the
// engine hands the legs over in that order.
//
// Leg figures are read as numbers from text or numbers alike (missing or
// unreadable: 0, a leverage 1) and written back as number text.
//
// The definitions are split by topic:
//   positive_spot_future_usdt.cpp        the capital in use
//   positive_spot_future_usdt_open.cpp   the opening round
//   positive_spot_future_usdt_close.cpp  the closing round
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/strategy/arbitrage/positive_spot_future.h"
#include "lib/json.h"

namespace asio = boost::asio;

namespace dao_v2::strategy::arbitrage::positive_spot_future_usdt {

using lib::Json;
using positive_base::OrderPtr;

using positive_spot_future::CLOSE_FINISH_LOG;
using positive_spot_future::OPEN_FINISH_LOG;
inline constexpr std::string_view PRIMARY_SHORT_LOG = "%s primary 可用余额不足";
inline constexpr std::string_view SECONDARY_SHORT_LOG = "%s secondary 可用余额不足";

class PositiveSpotFutureUsdt : public positive_spot_future::PositiveSpotFuture {
 public:
  using PositiveSpotFuture::PositiveSpotFuture;

  // One opening round: sized from oneTrade, the pairs' minimums, the legs'
  // remaining funds and free balances, the spot leg catching up with what it
  // lags behind the contract; both legs at once for taker or market types,
  // else the maker leg first and the other for what it filled. A round that
  // cannot be placed ends before its first order, telling the host nothing.
  asio::awaitable<void> _open(OrderPtr primary_order, Json& primary_conf, OrderPtr secondary_order,
                              Json& secondary_conf, double primary_price, double secondary_price,
                              std::optional<double> cancel_ratio) override;
  // One closing round, sized from the booked figures and confirmed by the
  // free short position and coins. False: refused on its figures (nothing
  // placed); null: a figure it needs is missing, the interfaces are not
  // usable, or the round went through.
  asio::awaitable<Json> _close(OrderPtr primary_order, Json& primary_conf, OrderPtr secondary_order,
                               Json& secondary_conf, double primary_price, double secondary_price,
                               std::optional<double> cancel_ratio, double close_multiple = 1,
                               std::optional<std::string> primary_price_type = std::nullopt,
                               std::optional<std::string> secondary_price_type = std::nullopt,
                               bool check_end = false) override;

 protected:
  // The capital in use: both legs' value, each over its leverage.
  void settle_used_trade(const Json& primary_conf, const Json& secondary_conf) override;
  // The first leg is a spot pair selling coins it holds (and buying them
  // back with its quote currency) instead of a contract: its free coins
  // bound an opening, its free quote currency a closing, and its orders are
  // coins rounded down.
  virtual bool primary_is_spot() const { return false; }
  // Whether the fresh free balances may cut down only the last round of the
  // budget; any other round they show short is left for later. By default
  // they cut down any round.
  virtual bool shrinks_only_a_last_round() const { return false; }
  // The price a closing round's value is turned into the first leg's size
  // at: by default the leg's average opening price, so that a round buys
  // back what one round's value opened.
  virtual double close_sizing_price(double /*primary_price*/, double primary_cache_price) const {
    return primary_cache_price;
  }
  // What the first leg has free: in value at `price` for an opening (its
  // margin, or its coins), in its order units for a closing (its short
  // position, or the coins its quote currency buys, rounded down).
  asio::awaitable<std::optional<double>> primary_free_value(const OrderPtr& primary_order, double price,
                                                            bool is_update);
  asio::awaitable<std::optional<double>> primary_free_sheet(const OrderPtr& primary_order, double price,
                                                            bool is_update);
};

}  // namespace dao_v2::strategy::arbitrage::positive_spot_future_usdt
