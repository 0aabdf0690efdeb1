// The leg execution of the two-leg spread arbitrages: the priority-leg and
// the following-leg engines on the family's one leg loop, the twenty leg
// verbs that fix side, open-or-close and price type, and the host's manual
// position orders. The concrete arbitrage strategies derive from it (or from
// its empty subclass HedgingReverse) and fill in the open, close and result
// hooks of ArbitrageBase.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/strategy/arbitrage/arbitrage_base.h"
#include "dao_v2/strategy/common/multi_leg/leg_order.h"
#include "lib/decimal_util.h"
#include "lib/json.h"

namespace asio = boost::asio;

namespace dao_v2::strategy::arbitrage::positive_base {

using arbitrage_base::ArbitrageBase;
using dao_v2::common::order_base::OrderPtr;
using dao_v2::strategy::common::leg_order::LegResult;
using lib::Json;

using dao_v2::strategy::common::leg_order::LegSize;

inline constexpr std::string_view OPEN_FINISH_LOG = "开仓结束";
inline constexpr std::string_view CLOSE_FINISH_LOG = "平仓结束";

// A leg sized by a coin amount or a value (absent: not given).
LegSize leg_size(const std::optional<double>& amount, const std::optional<double>& trade, bool is_down);

// The two legs of one round as its hook was handed them: the first sells to
// open (and buys back to close), the second buys (and sells).
struct RoundLegs {
  OrderPtr primary_order;
  Json* primary_conf = nullptr;
  double primary_price = 0;
  std::string primary_price_type;
  OrderPtr secondary_order;
  Json* secondary_conf = nullptr;
  double secondary_price = 0;
  std::string secondary_price_type;
  std::optional<double> cancel_ratio;
};

// What an opening places on each leg, and what a following leg adds to the
// maker leg's fill to even the legs out (coins in equal-amount sizing, value
// otherwise).
struct OpenPlan {
  std::optional<double> primary_amount, primary_trade;
  std::optional<double> secondary_amount, secondary_trade;
  double diff_amount = 0;
  double diff_trade = 0;
  // The second leg's sizes are rounded down (a spot leg).
  bool secondary_is_down = false;
  // The same for the first leg (a spot leg selling the coins it holds).
  bool primary_is_down = false;
};

// What a closing places on each leg, and how a size becomes a leg's order size.
struct ClosePlan {
  double primary_sheet = 0;
  double secondary_sheet = 0;
  std::function<LegSize(double)> primary_size;
  std::function<LegSize(double)> secondary_size;
  bool is_last = false;
};

class HedgingPositive : public ArbitrageBase {
 public:
  using ArbitrageBase::ArbitrageBase;

  // 优先下单交易对下单，主要有价差回归判断，仅挂单操作: the leg ordered first,
  // withdrawn when the spread moves past `cancel_ratio` (none: no spread check).
  // Answers the leg run result.
  asio::awaitable<Json> one_create_order(OrderPtr one_order, Json price, bool is_bid, bool is_close,
                                         LegSize size = {}, std::optional<double> cancel_ratio = std::nullopt,
                                         std::string price_type = "limit");
  // Raises LogException ("ratioLow" / "ratioHigh") once the current ratio of
  // the operation has moved past `cancel_ratio`. `one_order` is not read.
  void create_order_check_ratio(const OrderPtr& one_order, double cancel_ratio, bool is_close) const;
  // 其次下单交易对下单: the leg ordered second, or both legs at once.
  asio::awaitable<Json> two_create_order(OrderPtr one_order, Json price, bool is_bid, bool is_close,
                                         LegSize size = {}, std::string price_type = "limit");

  // The priority-leg verbs: engine, style, action and position side in the name.
#define ARB_PRIORITY_VERB(name, is_bid, is_close, type)                         \
  asio::awaitable<Json> name(OrderPtr one_order, Json price, LegSize size = {}, \
                             std::optional<double> cancel_ratio = std::nullopt);
  LEG_ORDER_PRIORITY_VERBS(ARB_PRIORITY_VERB)
#undef ARB_PRIORITY_VERB

  // The following-leg verbs: taker and market only.
#define ARB_FOLLOWING_VERB(name, is_bid, is_close, type) \
  asio::awaitable<Json> name(OrderPtr one_order, Json price, LegSize size = {});
  LEG_ORDER_FOLLOWING_VERBS(ARB_FOLLOWING_VERB)
#undef ARB_FOLLOWING_VERB

  // 处理 手动操作命令: one manual order on the leg `identifier` names, at its
  // best bid, booked through the result hooks in the leg's role. A leg run
  // that ended in an error is booked for what filled and then raised, so the
  // caller reports it.
  asio::awaitable<void> _handler_op_order(std::string identifier, double sheet, std::string side,
                                          std::string op) override;

 protected:
  // The run of a leg placed by the following-leg verbs: a leg that sells to
  // open (the short verbs) or buys (the long verbs), opening or closing, at
  // market for `at_market`, else as a taker.
  asio::awaitable<Json> following_run(OrderPtr order, double price, LegSize size, bool sells_to_open, bool is_close,
                                      bool at_market);
  // The pairs' order limits for both legs' sizes: false when either refuses.
  static constexpr auto& fit_order_limits = common::multi_leg::fit_order_limits;
  // A balance or position check: false when it refuses (or cannot read).
  static asio::awaitable<bool> covered(asio::awaitable<void> check);
  // The round's start line, the contract's price first in the high
  // direction, and the order phase's "start".
  asio::awaitable<void> announce(bool is_close, double contract_price, double spot_price);
  // Both legs at once: the two runs start together on the task group, the
  // primary's is awaited and booked (by the opening or the closing hooks)
  // before the secondary's. A failure of the first still lets the second
  // finish and be booked; then the failure goes on. A closing books each
  // leg with the other's profit.
  asio::awaitable<void> place_together(asio::awaitable<Json> primary_run, asio::awaitable<Json> secondary_run,
                                       bool is_close, OrderPtr primary_order, Json& primary_conf,
                                       Json& primary_response, OrderPtr secondary_order, Json& secondary_conf,
                                       Json& secondary_response, double primary_profit = 0,
                                       double secondary_profit = 0);
  // Both legs of an opening (the first sells, the second buys) or of a
  // closing at once, through the market or the taker verbs by `*_market`.
  asio::awaitable<void> open_together(OrderPtr primary_order, Json& primary_conf, double primary_price,
                                      LegSize primary_size, bool primary_market, OrderPtr secondary_order,
                                      Json& secondary_conf, double secondary_price, LegSize secondary_size,
                                      bool secondary_market, Json& primary_response, Json& secondary_response);
  asio::awaitable<void> close_together(OrderPtr primary_order, Json& primary_conf, double primary_price,
                                       LegSize primary_size, bool primary_market, OrderPtr secondary_order,
                                       Json& secondary_conf, double secondary_price, LegSize secondary_size,
                                       bool secondary_market, Json& primary_response, Json& secondary_response,
                                       double primary_profit = 0);
  // The placement of a checked opening: the start line and "start", both
  // legs at once without a maker leg, else the maker leg first and the other
  // for what it filled (nothing while a leg's order failed in this run);
  // "finish" on every way out; then "开仓结束" and high_open_finish.
  asio::awaitable<void> place_open_round(RoundLegs legs, OpenPlan plan);
  // The same for a checked closing; the following leg closes the share of
  // its size that matches the maker leg's fill. Ends with "平仓结束" and
  // high_close_finish.
  asio::awaitable<void> place_close_round(RoundLegs legs, ClosePlan plan);
  // What both rounds share around their legs: the start line and "start",
  // "finish" however the placing ends, then the round's end line and its
  // finish hook.
  asio::awaitable<void> place_round(RoundLegs legs, std::variant<OpenPlan, ClosePlan> plan);
  // The legs of a checked opening or closing, their responses kept in
  // `primary_response` and `secondary_response` as the legs return; awaited
  // only by place_round, which keeps the strategy alive.
  asio::awaitable<void> place_open_legs(const RoundLegs& legs, const OpenPlan& plan, Json& primary_response,
                                        Json& secondary_response);
  asio::awaitable<void> place_close_legs(const RoundLegs& legs, const ClosePlan& plan, Json& primary_response,
                                         Json& secondary_response);
  // The tests before a checked closing is placed: the pairs' order limits
  // or a leg's balance (the second's only with `secondary_balance`) refuse
  // it (false); an account not ready to trade leaves it for later (null);
  // true: it may go.
  asio::awaitable<Json> close_checks(OrderPtr primary_order, double primary_price, double primary_sheet,
                                     OrderPtr secondary_order, double secondary_price, double secondary_sheet,
                                     bool secondary_balance = true);
  // The two engines with the run's whole result.
  asio::awaitable<LegResult> run_priority_leg(OrderPtr one_order, Json price, bool is_bid, bool is_close,
                                              LegSize size, std::optional<double> cancel_ratio,
                                              std::string price_type);
  asio::awaitable<LegResult> run_following_leg(OrderPtr one_order, Json price, bool is_bid, bool is_close,
                                               LegSize size, std::string price_type);
};

}  // namespace dao_v2::strategy::arbitrage::positive_base
