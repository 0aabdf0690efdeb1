// What the positive spot-to-contract arbitrages share, whichever way their
// contract is margined: a coin long on a spot pair held against a short
// contract of the same coin. An opening round sells the contract and buys the
// coin, a closing round buys the contract back and sells the coin.
//
// Inside every member the first leg (primary_*) is the contract and the
// second (secondary_*) the spot leg, whichever the user named primary: the
// engine hands the legs over in that order.
//
// The class books the fills of both rounds into the leg maps the host sees
// (each key written right after its value is computed) and places both legs
// of a round at once. The concrete classes size and place their rounds and
// say what capital is in use (settle_used_trade):
//   positive_spot_future_usdt  against a USDT-margined contract
//   positive_spot_future_coin  against a coin-margined contract, moving coin
//                              between the wallets of one account
#pragma once

#include <optional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/strategy/arbitrage/positive_base.h"
#include "dao_v2/strategy/common/multi_leg/multi_leg.h"
#include "lib/decimal_util.h"
#include "lib/json.h"

namespace asio = boost::asio;

namespace dao_v2::strategy::arbitrage::positive_spot_future {

using lib::Json;
using positive_base::LegSize;
using positive_base::OrderPtr;

using positive_base::CLOSE_FINISH_LOG;
using positive_base::OPEN_FINISH_LOG;
inline constexpr std::string_view SYNC_ORDER_LOG = "同步订单数据";
// The start refused for a spot leg that sells against a contract that buys.
inline constexpr std::string_view POSITIVE_SIDES_MSG = "正向套利需要现货买入、合约卖出，当前现货%s、合约%s";

// A contract leg sized by contracts; a spot leg by coins, rounded down.
LegSize contract_size(double sheet);
LegSize spot_size(double amount);
using positive_base::leg_size;

// The share of `planned` that matches a first leg filling `filled` of its
// `first_planned`, rounded down at `places`.
using common::multi_leg::matching_share;

// A fill summary that filled something: present with a size above 0.
bool filled(const Json& response);

class PositiveSpotFuture : public positive_base::HedgingPositive {
 public:
  using HedgingPositive::HedgingPositive;

  // Against a contract the spot leg must buy and the contract sell: every
  // round takes its selling leg for the short contract, so the other way
  // round an opening would go through and its closing place nothing. The
  // refusal (10014) names both sides. Two spot legs pass.
  void check_leg_roles() const override;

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
  // Takes `closed_coins` of the coins held out of the spot leg's book and
  // adds the fill to its closing totals. Raises std::domain_error, writing
  // nothing, when no coins are held to share out.
  void book_spot_close(const OrderPtr& secondary_order, Json& secondary_conf, const Json& secondary_response,
                       double closed_coins) const;
  // Adds the coin fees of `response`'s orders to the spot leg's "fee".
  asio::awaitable<void> recount_spot_fee(const OrderPtr& secondary_order, Json& secondary_conf, const Json& response);
  // The spot leg's shown coins (amount plus fee) and their value at its price.
  void show_spot(Json& secondary_conf) const;
  // used_trade from the legs' figures, and the status push.
  virtual void settle_used_trade(const Json& primary_conf, const Json& secondary_conf) = 0;
  // Whether the end of a cycle (a last round that left the first leg flat)
  // also writes the first leg's open figures as whole zeros, not only its
  // closing totals.
  virtual bool clears_first_leg_book() const { return false; }
};

}  // namespace dao_v2::strategy::arbitrage::positive_spot_future
