// The positive spread arbitrage between a spot pair and a coin-margined
// contract of the same coin (one counted in its quote currency, margined in
// the coin): an opening round sells the contract short and buys the coin on
// spot, a closing round buys the contract back and sells the coin together
// with what the contracts gained in coin (less what they lost). The engine
// decides when a round runs and holds the order lock around it; this class
// sizes and places the round's two legs, the spot leg holding the whole
// budget. Fills are booked as every positive spot-to-contract arbitrage
// books them (PositiveSpotFuture), the spot leg's closing net of the
// contract's coin result.
//
// When both legs trade on one account of one exchange (`is_transfer`), the
// bought coin is the short's margin: an opening buys spot first, moves the
// coin into the contract wallet and confirms it before it sells the
// contract; a closing buys the contract back first, moves the coin (share
// and coin result) back and then sells it.
//
// Inside every round and fill hook the first leg is the contract and the
// second the spot leg; only _init_currency sees the legs as configured.
//
// The definitions are split by topic:
//   positive_spot_future_coin.cpp        the budget, the coin transfers, the
//                                        spot leg's closing fills, the capital in use
//   positive_spot_future_coin_open.cpp   the opening round
//   positive_spot_future_coin_close.cpp  the closing round
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/strategy/arbitrage/positive_spot_future.h"
#include "lib/json.h"

namespace asio = boost::asio;

namespace dao_v2::strategy::arbitrage::positive_spot_future_coin {

using lib::Json;
using positive_base::OrderPtr;

inline constexpr std::string_view OPEN_TRANSFER_UNKNOWN_LOG = "转账状态未知，现货转入合约 %s";
inline constexpr std::string_view CLOSE_TRANSFER_UNKNOWN_LOG = "转账状态未知，合约转入现货 %s";

// How a coin move between the wallets ended.
enum class CoinMove {
  moved,     // the exchange said so, or the spot wallet's coin shows it
  given_up,  // refused until the strategy stopped running
  unknown,   // the request failed on the way and the balance does not tell
};

// A coin move whose outcome is unknown, told on `order`'s pair: the round's
// `op` ("open", or none for a close), what was to move and the asset's key.
void tell_coin_transfer_unknown(const OrderPtr& order, std::string_view op, double left_balance,
                                const std::string& balance_key, std::string text);

class PositiveSpotFutureCoin : public positive_spot_future::PositiveSpotFuture {
 public:
  using PositiveSpotFuture::PositiveSpotFuture;

  // Both legs on one exchange with one key: coin moves between the wallets.
  // Set by _init_currency, never cleared.
  bool is_transfer = false;

  // The spot leg holds the whole budget ("currency" the text of
  // total_trade), the contract leg "0"; decides is_transfer.
  asio::awaitable<void> _init_currency() override;

  // One opening round, sized from oneTrade, the pairs' minimums, the spot
  // leg's remaining budget and free funds and (on separate accounts) the
  // contract's free margin; the spot leg makes up the value it lags behind
  // the contract. A round that cannot be placed ends before its first order,
  // telling the host nothing.
  asio::awaitable<void> _open(OrderPtr primary_order, Json& primary_conf, OrderPtr secondary_order,
                              Json& secondary_conf, double primary_price, double secondary_price,
                              std::optional<double> cancel_ratio) override;
  // One closing round, sized from the booked figures and confirmed by the
  // free short position (and, on separate accounts, the free spot coins).
  // Null: a figure it needs is missing or the interfaces are not usable;
  // false: refused on its figures, or a coin move ended unknown; true: the
  // legs were placed and booked.
  asio::awaitable<Json> _close(OrderPtr primary_order, Json& primary_conf, OrderPtr secondary_order,
                               Json& secondary_conf, double primary_price, double secondary_price,
                               std::optional<double> cancel_ratio, double close_multiple = 1,
                               std::optional<std::string> primary_price_type = std::nullopt,
                               std::optional<std::string> secondary_price_type = std::nullopt,
                               bool check_end = false) override;

  // The spot leg's closing fill: the coins sold less the contract's coin
  // result `primary_profit`, rounded down at the pair's size step, are the
  // share of the holding closed; the closing totals count every coin sold.
  asio::awaitable<void> secondary_close_high_finish(OrderPtr secondary_order, Json& secondary_conf,
                                                    Json secondary_response, double primary_profit = 0) override;

 protected:
  // The capital in use: the spot leg's value.
  void settle_used_trade(const Json& primary_conf, const Json& secondary_conf) override;

  // Moves `transfer_coin` of the coin between the spot and the contract
  // wallet (`to_contract`: from spot), once a second while refused, the
  // strategy runs and no stop is asked, through the shared move step.
  // `baseline` is the spot wallet's total coin before the move (read again
  // after each pause while it is none or 0): a request that failed on the
  // way counts as done when that total moved by the step's share of the coin.
  // Opening moves are cut to a baseline above 0, and `transfer_coin` is left
  // at what was last asked.
  asio::awaitable<CoinMove> move_coin(const OrderPtr& spot_order, const OrderPtr& contract_order, bool to_contract,
                                      double& transfer_coin, std::optional<double> baseline);

  // The order phases of one account.
  asio::awaitable<CoinMove> open_in_one_account(OrderPtr primary_order, Json& primary_conf, OrderPtr secondary_order,
                                                Json& secondary_conf, double primary_price, double secondary_price,
                                                std::optional<double> cancel_ratio, double secondary_open_trade,
                                                double diff_trade, const std::string& primary_price_type,
                                                const std::string& secondary_price_type, Json& primary_response,
                                                Json& secondary_response);
  struct CloseSizes {
    double primary_close_sheet = 0;
    double primary_cache_sheet = 0;
    double primary_average_price = 0;
    double secondary_cache_amount = 0;
  };
  asio::awaitable<CoinMove> close_in_one_account(OrderPtr primary_order, Json& primary_conf, OrderPtr secondary_order,
                                                 Json& secondary_conf, double primary_price, double secondary_price,
                                                 std::optional<double> cancel_ratio, CloseSizes sizes,
                                                 const std::string& primary_price_type,
                                                 const std::string& secondary_price_type, Json& primary_response,
                                                 Json& secondary_response);
};

}  // namespace dao_v2::strategy::arbitrage::positive_spot_future_coin
