// The positive spread arbitrage between a spot pair and a USDT-margined
// contract: an opening round sells the contract short and buys the same coin
// on spot, a closing round buys the contract back and sells the coin. The
// engine (ArbitrageBase, HedgingPositive) decides when a round runs and
// holds the order lock around it; this class sizes and places the round's
// two legs and books their fills into the leg maps the host sees.
//
// Inside every member the first leg (primary_*) is the contract and the
// second (secondary_*) the spot leg, whichever the user named primary: the
// engine hands the legs over in that order.
//
// Leg figures are read as numbers from text or numbers alike (missing or
// unreadable: 0, a leverage 1) and written back as number text.
//
// The definitions are split by topic:
//   positive_spot_future_usdt.cpp        the fill bookkeeping of both rounds
//   positive_spot_future_usdt_open.cpp   the opening round
//   positive_spot_future_usdt_close.cpp  the closing round
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/strategy/arbitrage/positive_base.h"
#include "lib/json.h"

namespace asio = boost::asio;

namespace dao_v2::strategy::arbitrage::positive_spot_future_usdt {

using lib::Json;
using positive_base::LegSize;
using positive_base::OrderPtr;

inline constexpr std::string_view OPEN_FINISH_LOG = "开仓结束";
inline constexpr std::string_view CLOSE_FINISH_LOG = "平仓结束";
inline constexpr std::string_view SYNC_ORDER_LOG = "同步订单数据";
inline constexpr std::string_view PRIMARY_SHORT_LOG = "%s primary 可用余额不足";
inline constexpr std::string_view SECONDARY_SHORT_LOG = "%s secondary 可用余额不足";

class PositiveSpotFutureUsdt : public positive_base::HedgingPositive {
 public:
  using HedgingPositive::HedgingPositive;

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

  // ---- opening fills ----
  // Adds the contract run's value, coins and contracts to the leg.
  asio::awaitable<void> primary_open_high_finish(OrderPtr primary_order, Json& primary_conf,
                                                 Json primary_response) override;
  // Adds the spot run's value, coins and size; the shown figures count the
  // booked coin fee.
  asio::awaitable<void> secondary_open_high_finish(OrderPtr secondary_order, Json& secondary_conf,
                                                   Json secondary_response) override;
  // Adds the coin fees of the spot run's orders from their fill history,
  // refreshes the spot leg's shown figures, sets used_trade and pushes the
  // status.
  asio::awaitable<void> high_open_finish(OrderPtr primary_order, Json& primary_conf, OrderPtr secondary_order,
                                         Json& secondary_conf, Json primary_response = nullptr,
                                         Json secondary_response = nullptr) override;

  // ---- closing fills ----
  // Takes the closed share (closed contracts over booked contracts) out of
  // the contract leg and adds the fill to its closing totals.
  asio::awaitable<void> primary_close_high_finish(OrderPtr primary_order, Json& primary_conf,
                                                  Json primary_response, double secondary_profit = 0) override;
  // The same for the spot leg, whose share is the coins sold over the coins
  // held (amount plus fee); selling all of them empties its book.
  asio::awaitable<void> secondary_close_high_finish(OrderPtr secondary_order, Json& secondary_conf,
                                                    Json secondary_response, double primary_profit = 0) override;
  // After a last round that left the contract flat: clears the spot leg and
  // both closing totals; otherwise adds the spot run's coin fees. Then
  // used_trade and the status push.
  asio::awaitable<void> high_close_finish(OrderPtr primary_order, Json& primary_conf, OrderPtr secondary_order,
                                          Json& secondary_conf, Json primary_response = nullptr,
                                          Json secondary_response = nullptr, bool is_last = false) override;

 protected:
  // The run of a leg placed by the following-leg verbs: the contract sells
  // to open and buys back to close, the spot leg buys to open and sells to
  // close; at market for the "market" price type, else as a taker.
  asio::awaitable<Json> following_run(OrderPtr order, double price, LegSize size, bool is_contract, bool is_close,
                                      bool at_market);
  // Both legs at once: the two runs start together, the contract's is
  // awaited and booked (by the opening or the closing hooks) before the spot
  // leg's. A failure of the first still lets the second finish and be
  // booked; then the failure goes on.
  asio::awaitable<void> place_together(asio::awaitable<Json> primary_run, asio::awaitable<Json> secondary_run,
                                       bool is_close, OrderPtr primary_order, Json& primary_conf,
                                       Json& primary_response, OrderPtr secondary_order, Json& secondary_conf,
                                       Json& secondary_response);
  // Adds the coin fees of `response`'s orders to the spot leg's "fee".
  asio::awaitable<void> recount_spot_fee(const OrderPtr& secondary_order, Json& secondary_conf, const Json& response);
  // The spot leg's shown coins (amount plus fee) and their value at its price.
  void show_spot(Json& secondary_conf) const;
  // used_trade from both legs' value and leverage, and the status push.
  void settle_used_trade(const Json& primary_conf, const Json& secondary_conf);
};

}  // namespace dao_v2::strategy::arbitrage::positive_spot_future_usdt
