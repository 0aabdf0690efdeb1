// The handler's two legs as rules of the family's leg loop, and its verbs.
#include "dao_v2/strategy/common/multi_leg/positive_base.h"

#include <functional>
#include <utility>

namespace dao_v2::strategy::common::positive_base {

namespace leg = leg_order;

namespace {

// An absent text and an unknown one part ways here: absent takes the default for the direction and
// the operation, while a text such as "LT" matches neither literal and gives never, which switches
// the guard off.
leg::Compare compare_of(const std::optional<std::string>& compare_ratio_type, bool is_high, bool is_close) {
  if (!compare_ratio_type) return leg::default_compare(is_high, is_close);
  if (*compare_ratio_type == "lt") return leg::Compare::lt;
  if (*compare_ratio_type == "gt") return leg::Compare::gt;
  return leg::Compare::never;
}

// The handler's placements carry no line of their own: the leg's lines are
// the loop's and the order object's details.
leg::LegRules quiet(leg::LegRules rules) {
  // The rules come in by value, so the change touches this leg's copy alone.
  rules.caption_placement = false;
  return rules;
}

}  // namespace

PositiveOrderHandler::PositiveOrderHandler(LegStrategy& strategy_instance) : strategy(strategy_instance) {}

void PositiveOrderHandler::create_order_check_ratio(const OrderPtr&, double cancel_ratio, bool is_close,
                                                    const std::optional<std::string>& compare_ratio_type) const {
  // Direction and ratio are both read at the call, so one guard can pass at one attempt and raise
  // at the next. `is_close` has to pick the comparison and the ratio together: a closing ratio
  // tested by the opening rule would revert on the wrong side.
  const leg::Compare compare = compare_of(compare_ratio_type, strategy.spread_is_high(), is_close);
  leg::check_spread(compare, cancel_ratio, strategy.live_ratio(is_close), strategy.shown_ratio_precision());
}

leg::LegOwner PositiveOrderHandler::owner() const {
  // The loop keeps its owner for the whole run, and with it the strategy.
  LegStrategy* served = &strategy;
  leg::LegOwner owner;
  // `held` is not read in the body; it is captured for ownership alone. `served` is a raw pointer
  // in both callbacks, so it stays valid just as long as the owner keeps this one, and dropping
  // the capture would let the strategy go while a leg is still waiting.
  owner.stopping = [served, held = strategy.keep_alive()] { return !served->legs_running(); };
  owner.fail = [served] { served->mark_process_error(); };
  if (runtime::core::Core* core = strategy.leg_core()) owner.sleep = leg::core_sleep(*core);
  return owner;
}

asio::awaitable<LegOrderResult> PositiveOrderHandler::one_create_order(OrderPtr one_order, Json price, bool is_bid,
                                                                       bool is_close, LegSize size,
                                                                       std::optional<double> cancel_ratio,
                                                                       std::string price_type,
                                                                       std::optional<std::string> compare_ratio_type) {
  // Stays empty when no `cancel_ratio` is given; the rules are then built without a spread test.
  std::function<void()> check_ratio;
  if (cancel_ratio) {
    // The order is captured by copy, so the move into leg_run further down leaves the check its
    // own handle. `this` is captured raw: the handler must live until the leg ends.
    check_ratio = [this, one_order, limit = *cancel_ratio, is_close, compare = std::move(compare_ratio_type)] {
      create_order_check_ratio(one_order, limit, is_close, compare);
    };
  }
  leg::LegRun run = leg::leg_run(std::move(one_order), std::move(price), is_bid, is_close, size, std::move(price_type));
  // No coroutine of its own: the run, the rules and the owner are built during the call, and the
  // caller awaits run_leg's result directly.
  return leg::run_leg(std::move(run), quiet(leg::priority_rules(std::move(check_ratio))), owner());
}

asio::awaitable<LegOrderResult> PositiveOrderHandler::two_create_order(OrderPtr one_order, Json price, bool is_bid,
                                                                       bool is_close, LegSize size,
                                                                       std::string price_type) {
  leg::LegRun run = leg::leg_run(std::move(one_order), std::move(price), is_bid, is_close, size, std::move(price_type));
  // Differs from the first leg in its rules alone; stopping, failing and sleeping go through the
  // same kind of owner.
  return leg::run_leg(std::move(run), quiet(leg::following_rules()), owner());
}

// Each verb hands everything on and returns its loop's coroutine.
#define POSITIVE_PRIORITY_VERB(name, is_bid, is_close, type)                                                        \
  asio::awaitable<LegOrderResult> PositiveOrderHandler::name(OrderPtr one_order, Json price, LegSize size,          \
                                                             std::optional<double> cancel_ratio,                     \
                                                             std::optional<std::string> compare_ratio_type) {        \
    return one_create_order(std::move(one_order), std::move(price), is_bid, is_close, std::move(size), cancel_ratio, \
                            type, std::move(compare_ratio_type));                                                    \
  }
// The header expands the same list for the declarations, so a verb added there gets both. The
// macro's four parameters must keep the list's order: swapping the two flags would still compile
// and place the wrong side.
LEG_ORDER_PRIORITY_VERBS(POSITIVE_PRIORITY_VERB)
#undef POSITIVE_PRIORITY_VERB

#define POSITIVE_FOLLOWING_VERB(name, is_bid, is_close, type)                                                         \
  asio::awaitable<LegOrderResult> PositiveOrderHandler::name(OrderPtr one_order, Json price, LegSize size) {         \
    return two_create_order(std::move(one_order), std::move(price), is_bid, is_close, std::move(size), type);         \
  }
LEG_ORDER_FOLLOWING_VERBS(POSITIVE_FOLLOWING_VERB)
#undef POSITIVE_FOLLOWING_VERB

}  // namespace dao_v2::strategy::common::positive_base
