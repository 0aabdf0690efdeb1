// The leg execution of the two-leg spread arbitrages: the priority-leg and
// the following-leg engines on the family's one leg loop, the twenty leg
// verbs that fix side, open-or-close and price type, and the host's manual
// position orders. The concrete arbitrage strategies derive from it (or from
// its empty subclass HedgingReverse) and fill in the open, close and result
// hooks of ArbitrageBase.
#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/strategy/arbitrage/arbitrage_base.h"
#include "dao_v2/strategy/common/leg_order.h"
#include "lib/json.h"

namespace asio = boost::asio;

namespace dao_v2::strategy::arbitrage::positive_base {

using arbitrage_base::ArbitrageBase;
using dao_v2::common::order_base::OrderPtr;
using dao_v2::strategy::common::leg_order::LegResult;
using lib::Json;

using dao_v2::strategy::common::leg_order::LegSize;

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
  // The two engines with the run's whole result.
  asio::awaitable<LegResult> run_priority_leg(OrderPtr one_order, Json price, bool is_bid, bool is_close,
                                              LegSize size, std::optional<double> cancel_ratio,
                                              std::string price_type);
  asio::awaitable<LegResult> run_following_leg(OrderPtr one_order, Json price, bool is_bid, bool is_close,
                                               LegSize size, std::string price_type);
};

}  // namespace dao_v2::strategy::arbitrage::positive_base
