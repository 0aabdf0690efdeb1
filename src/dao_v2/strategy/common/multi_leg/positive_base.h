// The leg-order handler of the multi-leg strategies that hold it rather than
// derive from it (the triangle): one leg of a cycle placed through a named
// verb and chased on the family's leg loop until the pair refuses the
// remainder, the strategy stops or, for a guarded leg, the spread reverts.
//
// The handler keeps no state between calls, so one handler runs several legs
// at once. It reads the strategy's live state through `LegStrategy` at every
// test, so a stop or a new ratio is seen at the next attempt or poll.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/common/order_base.h"
#include "dao_v2/strategy/common/multi_leg/leg_order.h"
#include "lib/json.h"

namespace asio = boost::asio;

namespace dao_v2::strategy::runtime::core {
class Core;
}

namespace dao_v2::strategy::common::positive_base {

using dao_v2::common::order_base::OrderPtr;
using leg_order::LegSize;
using lib::Json;

// The totals of one leg: "order_id", "sheet", "amount", "price", "fee",
// "use", "rebate", "is_finish", "order_list" (`to_json`), and whether the
// leg ended in an error (`failed`).
using LegOrderResult = leg_order::LegResult;

// What the handler reads and writes of the strategy it serves. The strategy
// owns the handler, so the handler holds it by reference.
class LegStrategy {
 public:
  virtual ~LegStrategy() = default;
  // False while the strategy pauses or stops: resting orders are withdrawn
  // and, after the first attempt of a leg, nothing more is placed.
  virtual bool legs_running() const = 0;
  // The direction of the spread trade; it chooses the default comparison.
  virtual bool spread_is_high() const = 0;
  // The live ratio of the closing or the opening direction, a fraction;
  // none while not computed yet.
  virtual std::optional<double> live_ratio(bool is_close) const = 0;
  // Places of a ratio shown as a percentage.
  virtual int shown_ratio_precision() const = 0;
  // Marks the strategy's program error (a placement or a check failed).
  virtual void mark_process_error() = 0;
  // Held by a running leg, so that the strategy outlives it.
  virtual std::shared_ptr<void> keep_alive() = 0;
  // The core whose sleep paces the legs; none: plain waits on the process's clock.
  virtual runtime::core::Core* leg_core() { return nullptr; }
};

class PositiveOrderHandler {
 public:
  explicit PositiveOrderHandler(LegStrategy& strategy_instance);

  // Raises LogException ("ratioLow" / "ratioHigh") when the live ratio of the
  // operation has moved past `cancel_ratio`; equality still holds, a ratio
  // not computed yet counts as moved. `compare_ratio_type` "lt" or "gt"
  // replaces the direction's default; any other text never reverts.
  // `one_order` is not read.
  void create_order_check_ratio(const OrderPtr& one_order, double cancel_ratio, bool is_close,
                                const std::optional<std::string>& compare_ratio_type = std::nullopt) const;

  // The leg ordered first: checks the spread (when `cancel_ratio` is given)
  // and the balance before each placement, may rest as "maker" until the
  // spread reverts or the quote moves, and goes on as "limit" when refused
  // after part of it filled. Errors are reported and end the leg.
  asio::awaitable<LegOrderResult> one_create_order(OrderPtr one_order, Json price, bool is_bid, bool is_close,
                                                   LegSize size = {}, std::optional<double> cancel_ratio = std::nullopt,
                                                   std::string price_type = "limit",
                                                   std::optional<std::string> compare_ratio_type = std::nullopt);
  // The leg ordered second: neither check nor fall-back; every repeated
  // attempt is cut to the free balance.
  asio::awaitable<LegOrderResult> two_create_order(OrderPtr one_order, Json price, bool is_bid, bool is_close,
                                                   LegSize size = {}, std::string price_type = "limit");

  // The verbs: loop, price type ("maker", "limit" for taker, "market"),
  // opening or closing and the position side in the name.
#define POSITIVE_PRIORITY_VERB(name, is_bid, is_close, type)                             \
  asio::awaitable<LegOrderResult> name(OrderPtr one_order, Json price, LegSize size = {}, \
                                       std::optional<double> cancel_ratio = std::nullopt, \
                                       std::optional<std::string> compare_ratio_type = std::nullopt);
  LEG_ORDER_PRIORITY_VERBS(POSITIVE_PRIORITY_VERB)
#undef POSITIVE_PRIORITY_VERB
#define POSITIVE_FOLLOWING_VERB(name, is_bid, is_close, type) \
  asio::awaitable<LegOrderResult> name(OrderPtr one_order, Json price, LegSize size = {});
  LEG_ORDER_FOLLOWING_VERBS(POSITIVE_FOLLOWING_VERB)
#undef POSITIVE_FOLLOWING_VERB

  LegStrategy& strategy;

 private:
  leg_order::LegOwner owner() const;
};

}  // namespace dao_v2::strategy::common::positive_base
