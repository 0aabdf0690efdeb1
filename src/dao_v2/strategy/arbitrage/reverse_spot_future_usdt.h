// The reverse spread arbitrage between a spot pair and a USDT-margined
// contract: the account holds the coin; an opening round sells a slice of it
// on spot and buys the same value long on the contract, a closing round buys
// the coin back and sells the long. The engine decides when a round runs and
// holds the order lock around it; this class sizes and places the round's
// legs and books their fills into the leg maps the host sees.
//
// Inside every member the first leg (primary_*) is the spot leg and the
// second (secondary_*) the contract, whichever the user named primary: the
// engine hands the legs over in that order.
//
// When both legs share one exchange account (`is_transfer`), the rounds move
// the USDT between the spot and the contract wallets: an opening sells spot
// first and moves its proceeds in before it buys the contract; a closing
// sells the contract first and moves its proceeds back before it buys the
// coin. A move is tried a bounded number of times; one that cannot be
// confirmed ends the round with "transferUnknown".
//
// The definitions are split by topic:
//   reverse_spot_future_usdt.cpp        the asset set-up, the fill bookings, the wallet move
//   reverse_spot_future_usdt_open.cpp   the opening round
//   reverse_spot_future_usdt_close.cpp  the closing round
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/strategy/arbitrage/reverse_base.h"
#include "dao_v2/strategy/common/multi_leg/spread_engine.h"
#include "lib/json.h"

namespace asio = boost::asio;

namespace dao_v2::strategy::arbitrage::reverse_spot_future_usdt {

using lib::Json;
using positive_base::OrderPtr;

inline constexpr std::string_view OPEN_FINISH_LOG = "开仓结束";
inline constexpr std::string_view CLOSE_FINISH_LOG = "平仓结束";
inline constexpr std::string_view PRIMARY_SHORT_LOG = "%s primary 可用余额不足";
inline constexpr std::string_view SECONDARY_SHORT_LOG = "%s secondary 可用余额不足";
inline constexpr std::string_view TRANSFER_IN_UNKNOWN_LOG = "转账状态未知，现货转入合约 %s";
inline constexpr std::string_view TRANSFER_OUT_UNKNOWN_LOG = "转账状态未知，合约转入现货 %s";

// The class's policy: the spot leg sells to open, against a USDT contract.
inline constexpr common::spread_engine::SpreadPolicy POLICY{common::spread_engine::Direction::reverse,
                                                           common::spread_engine::LegKind::spot,
                                                           common::spread_engine::LegKind::usdt_contract};

// Attempts of one wallet move, a second apart, while the strategy runs.
inline constexpr int TRANSFER_ATTEMPTS = 10;

class ReverseSpotFutureUsdt : public reverse_base::HedgingReverse {
 public:
  using HedgingReverse::HedgingReverse;

  // The spot leg's allotment is the whole budget, in coins; the contract's
  // none. Both legs on one exchange and key: the rounds move USDT.
  asio::awaitable<void> _init_currency() override;

  // One opening round: the spot leg sells, the contract buys for the same
  // value; the spot leg sells what the contract leg holds more. A round that
  // cannot be placed ends before its first order, telling the host nothing.
  asio::awaitable<void> _open(OrderPtr primary_order, Json& primary_conf, OrderPtr secondary_order,
                              Json& secondary_conf, double primary_price, double secondary_price,
                              std::optional<double> cancel_ratio) override;
  // One closing round: the contract sells a share of the long, the spot leg
  // buys back for that share of the sale's proceeds and the contract's
  // profit. True: the round ran; false: refused on its figures, or a wallet
  // move ended unknown; null: a figure is missing or trading is not allowed now.
  asio::awaitable<Json> _close(OrderPtr primary_order, Json& primary_conf, OrderPtr secondary_order,
                               Json& secondary_conf, double primary_price, double secondary_price,
                               std::optional<double> cancel_ratio, double close_multiple = 1,
                               std::optional<std::string> primary_price_type = std::nullopt,
                               std::optional<std::string> secondary_price_type = std::nullopt,
                               bool check_end = false) override;

  // ---- fills ----
  asio::awaitable<void> primary_open_high_finish(OrderPtr primary_order, Json& primary_conf,
                                                 Json primary_response) override;
  asio::awaitable<void> secondary_open_high_finish(OrderPtr secondary_order, Json& secondary_conf,
                                                   Json secondary_response) override;
  // Adds the quote fees of the spot run's orders from their fill history,
  // refreshes the spot leg's shown figures, sets used_trade (the coins sold)
  // and pushes the status.
  asio::awaitable<void> high_open_finish(OrderPtr primary_order, Json& primary_conf, OrderPtr secondary_order,
                                         Json& secondary_conf, Json primary_response = nullptr,
                                         Json secondary_response = nullptr) override;
  // The spot buy-back takes out the share of the open value it used up (its
  // spend less the contract's profit).
  asio::awaitable<void> primary_close_high_finish(OrderPtr primary_order, Json& primary_conf,
                                                  Json primary_response, double secondary_profit = 0) override;
  asio::awaitable<void> secondary_close_high_finish(OrderPtr secondary_order, Json& secondary_conf,
                                                    Json secondary_response, double primary_profit = 0) override;
  // A last round that left the contract flat clears the spot leg and both
  // closing totals; otherwise the spot fees are recounted.
  asio::awaitable<void> high_close_finish(OrderPtr primary_order, Json& primary_conf, OrderPtr secondary_order,
                                          Json& secondary_conf, Json primary_response = nullptr,
                                          Json secondary_response = nullptr, bool is_last = false) override;

  // Both legs on one exchange account.
  bool is_transfer = false;
  // Pause between wallet-move attempts; tests shorten it.
  double transfer_pause = 1;

 protected:
  // How a wallet move ended.
  enum class Move { done, unknown };
  // Moves `amount` USDT of the spot leg's quote currency into the contract
  // wallet (`to_contract`) or back, confirmed by the call or by the spot
  // wallet's total moving by the whole amount (read after every attempt, so
  // a call whose answer was lost is not repeated once the funds moved); tried
  // TRANSFER_ATTEMPTS times while the strategy runs and no stop is asked,
  // then unknown. A stop ends the attempts as done, so the round's other leg
  // still follows.
  asio::awaitable<Move> move_usdt(const OrderPtr& spot_order, const OrderPtr& contract_order, bool to_contract,
                                  double amount);
  // The spot leg's quote fees of `response`'s orders added to its "fee".
  asio::awaitable<void> recount_spot_fee(const OrderPtr& spot_order, Json& spot_conf, const Json& response);
  // The spot leg's shown cost (value plus fee) and its coins at the leg's price.
  void show_spot(Json& spot_conf) const;

  // ---- what differs with the contract's margin ----
  // The value the contract leg can open now, read as late as the round
  // allows; null ends the round before its first order. An opening of
  // `open_trade` that a cached figure already shows short ends it unless the
  // round takes the rest of the allotment (`is_last`). Here: the free sheets
  // at the round's price, unbounded on one account (the sale's USDT moves in).
  virtual asio::awaitable<std::optional<double>> contract_room(const OrderPtr& contract_order,
                                                               const Json& contract_conf, double contract_price,
                                                               double open_trade, bool is_last);
  // A contract room that its fresh free margin cut below the pair's minimum
  // is told in the local log ("%s secondary 可用余额不足"). Here: no (the
  // room is the free sheets, not a margin).
  virtual bool tells_short_contract_margin() const { return false; }
  // What closing `sheet` contracts opened at `opening_price` gains at
  // `closing_price`, added to the spot buy-back. Here: the USDT difference.
  virtual double close_profit(const OrderPtr& contract_order, double opening_price, double closing_price,
                              double sheet) const;
  // The capital in use after a round's fills. Here: the coins the spot leg sold.
  virtual void settle_used_trade(const Json& spot_conf, const Json& contract_conf);
};

}  // namespace dao_v2::strategy::arbitrage::reverse_spot_future_usdt
