// The first order of a round, and how a placement whose answer went missing is
// settled before anything is placed again.
#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "dao_v2/strategy/dca/dca_body.h"
#include "dao_v2/strategy/dca/dca_body_support.h"
#include "dao_v2/strategy/runtime/loop_owner.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::dca::dca_body {

namespace nu = lib::number_util;
namespace loop_owner = runtime::loop_owner;
using loop_owner::Try;

// Places the round's first order and settles placements whose outcome is unclear.
// `create_first_order` builds one attempt, `place_with_retries` repeats it, and each answer runs
// through `settle_answer`, `take_answer` and `settle_placement`. An order id leads to
// `take_first_order`, a refusal returns the budget room, and an unknown outcome is parked in
// `pending_order` until `settle_pending_order` clears it. Round ending and the reinvested share of
// the win are worked out here too. Every coroutine holds `self` so that the object outlives its
// awaits.
asio::awaitable<profit_support::Placed> DcaBody::take_answer(
    dao_v2::exchange::base::ReturnCodeResult<dao_v2::exchange::base::PlacementResult> answer) {
  const auto self = shared_from_this();
  const Json side(side_type);
  co_await check_response_code(answer.code, false, one_order, side);
  profit_support::Placed placed = profit_support::placed_of(answer.result);
  // Overwritten only when the answer has a message, so an earlier text stays otherwise.
  if (placed.message) fail_message = *placed.message;
  co_return placed;
}

// `settle_placement` knows only the order, so the exchange's message is carried around it and
// attached to the outcome here.
asio::awaitable<DcaBody::PlacementOutcome> DcaBody::settle_answer(
    dao_v2::exchange::base::ReturnCodeResult<dao_v2::exchange::base::PlacementResult> answer) {
  const auto self = shared_from_this();
  profit_support::Placed placed = co_await take_answer(std::move(answer));
  PlacementOutcome outcome = co_await settle_placement(std::move(placed.order));
  outcome.message = std::move(placed.message);
  co_return outcome;
}

// Three outcomes are possible: settled with an order id, settled with a null id when the order was
// refused, and unsettled with the client id to ask for later.
asio::awaitable<DcaBody::PlacementOutcome> DcaBody::settle_placement(std::optional<Order> order) {
  const auto self = shared_from_this();
  // The search by client id, then one short question: an unknown client id
  // comes back refused (the order went nowhere), a silence as unknown.
  const order_base::PlacementOutcome placed =
      co_await one_order->resolve_answer(std::move(order), nullptr, std::string(), ResolvePlan{});
  if (!placed.unknown()) co_return PlacementOutcome{placed.order_id, true};
  lib::log_util::info(lib::pyformat("%s 下单结果未知，按客户端订单号 %s 继续查询", log_data(), *placed.client_id), true,
                      true);
  co_return PlacementOutcome{nullptr, false, std::nullopt, placed.client_id};
}

// The sense is inverted against `settle_pending_order`: true means an order is still unresolved.
asio::awaitable<bool> DcaBody::settle_pending_orders() {
  const auto self = shared_from_this();
  const bool settled = co_await settle_pending_order();
  co_return !settled;
}

// Returns true once no placement is pending, whether it turned out placed or refused, and false
// while the answer is open.
asio::awaitable<bool> DcaBody::settle_pending_order(std::int64_t lookups, std::chrono::milliseconds pause) {
  const auto self = shared_from_this();
  if (!pending_order) co_return true;
  // A copy, because another walk can reset or replace the member while the question is awaited.
  const PendingOrder pending = *pending_order;
  const order_base::PlacementOutcome found = co_await ask_client_id(pending.client_id, lookups, pause);
  // Settled meanwhile by another walk.
  if (!pending_order || pending_order->client_id != pending.client_id) co_return !pending_order;
  // `pending_order` stays set, so a later pass can ask again.
  if (found.unknown()) co_return false;
  // Cleared before the awaits below, so a second walk cannot take the same order again.
  pending_order.reset();
  const bool first = pending.kind == PendingOrder::Kind::first;
  if (found.refused()) {
    // `create_first_order` kept this room taken while the outcome was unknown; a refusal frees it.
    if (first) give_room(std::string(FIRST_ROOM));
    lib::log_util::info(lib::pyformat("%s %s %s 交易所无此订单，可重新下单", log_data(), first ? "初始单" : "卖单",
                                      pending.client_id),
                        true, true);
  } else if (first) {
    // The record and minute saved at placement are used, so a late confirmation books the same
    // data as a direct one.
    co_await take_first_order(found.order_id, pending.trigger_info, pending.minute_time);
  } else {
    take_profit_order(found.order_id, pending.price, pending.sheet);
  }
  co_return true;
}

// The common end of a direct success and one found later. `minute_time` is the minute of the pass
// that sent the order, while `open_order_time` is the moment it was confirmed.
asio::awaitable<void> DcaBody::take_first_order(Json order_id, Json trigger_info, std::int64_t minute_time) {
  const auto self = shared_from_this();
  lib::log_util::info(lib::pyformat("%s 初始单挂单成功 %s", log_data(), order_id), true, true);
  trigger_info.update(Json{{"message", "挂单成功"}, {"message_type", "openOrderSuccess"}});
  co_await send_trigger_info(trigger_info);
  open_order_id = order_id;
  open_order_time = core.clocks.wall_seconds();
  last_check_time = minute_time;
  must_send_info = true;
}

asio::awaitable<loop_owner::Retried> DcaBody::paced_retry(std::int64_t tries,
                                                          std::function<asio::awaitable<Try>()> attempt) {
  const auto self = shared_from_this();
  const loop_owner::Retried ended = co_await loop_owner::retry(core.flag(), tries, RETRY_PAUSE, std::move(attempt));
  co_return ended;
}

// Ends a given round at most once at a time. If two callers pass 5, the first marks it and the
// second returns; once `open_index` is 6, a late call for 5 returns as well.
asio::awaitable<void> DcaBody::end_round(std::int64_t round) {
  const auto self = shared_from_this();
  if (open_index != round || ended_round == round) co_return;
  // Marked before the first await: a second caller that finds the position
  // gone while this end is under way does not end the round again.
  ended_round = round;
  std::exception_ptr failure;
  try {
    co_await finish_round();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  // An end that failed before the round moved on may be tried again.
  if (open_index == round) ended_round.reset();
  // The caller still gets the error, also when the round had already moved on and the mark was
  // kept.
  std::rethrow_exception(failure);
}

// Only exhausted tries lead to a warning; any other ending returns silently. `before_warning` may
// be empty, as it is for ladder orders.
asio::awaitable<void> DcaBody::place_with_retries(
    PlacementTry attempt, std::string_view failure_log,
    std::function<asio::awaitable<void>(const std::string& fail_msg)> before_warning) {
  const auto self = shared_from_this();
  std::string fail_msg;
  // Binds the message buffer to the attempt. After several failures, `fail_msg` holds the last
  // text an attempt wrote.
  const std::function<asio::awaitable<Try>()> one_try = [&attempt, &fail_msg]() { return attempt(fail_msg); };
  const loop_owner::Retried ended = co_await paced_retry(max_retry_number, one_try);
  if (ended != loop_owner::Retried::exhausted) co_return;
  lib::log_util::info(lib::pyformat(failure_log, log_data(), fail_msg), true, true);
  if (before_warning) co_await before_warning(fail_msg);
  co_await send_create_error_warn(fail_msg);
}

// The part of the win put back into orders, shared out by the first order and the ladder levels: a
// win of 200 at a ratio of 0.5 gives 100.
double DcaBody::reinvest_share() const {
  const double won = nu::get_number(win, 0).value_or(0);
  // Written as negated comparisons so that a NaN gives 0 too, like a loss or a ratio of zero.
  if (!(reinvest_ratio > 0) || !(won > 0)) return 0;
  return won * reinvest_ratio;
}

Json DcaBody::first_order_trigger_record(double open_trade, double order_price) const {
  return market->first_order_record(*this, open_trade, order_price);
}

asio::awaitable<void> DcaBody::create_first_order(std::int64_t minute_time) {
  const auto self = shared_from_this();
  const std::int64_t now = co_await get_now_time();
  // With `profit_time` 1000 and an interval of 60, a call at 1059 returns and one at 1060 goes on.
  if (profit_time + open_interval > now) co_return;

  // Kept outside the attempt so that retries do not repeat the opening log line.
  bool is_log = true;
  Json trigger_info;
  const double first = first_trade.value_or(0);
  const int price_precision = static_cast<int>(one_order->price_precision.value_or(0));

  const PlacementTry attempt = [&](std::string& fail_msg) -> asio::awaitable<Try> {
    const bool waits = co_await market->first_order_waits(*this, first);
    if (waits) co_return Try::waited;
    // The first order reinvests the share of the profit its amount has in the round's plan.
    double base_amount = first;
    const double share = reinvest_share();
    if (share > 0 && init_total != 0) {
      // A share of 100 with a first order of 50 in a plan of 500 adds 10, giving 60. The sum
      // starts from `first` on every try, so retries do not compound it.
      const double extra = share * first / init_total;
      base_amount = nu::plain_round(first + extra, asset_precision);
      reinvested(true, base_amount, first, nu::plain_round(extra, asset_precision));
    }
    const double open_trade = market->order_value(*this, base_amount);
    if (is_log) {
      is_log = false;
      lib::log_util::info(market->first_order_line(*this, first, open_trade), true, true);
    }
    // The price is settled before room is taken, so a failure here has nothing to give back.
    if (!last_ticker_price) co_await update_price_data();
    if (!last_ticker_price) co_return Try::failed;
    const Json order_price = is_long() ? nu::get_market_bid_price(Json(*last_ticker_price), Json(price_precision))
                                       : nu::get_market_ask_price(Json(*last_ticker_price), Json(price_precision));
    const double current_order_price = nu::get_number(order_price, 0).value_or(0);
    // The room in a shared budget is taken for the amount the order sends.
    const std::string room(FIRST_ROOM);
    // No room ends the attempts without a warning. From here on, each path must either return the
    // room or leave it with an order that exists or may exist.
    if (!take_room(room, open_trade)) co_return Try::done;
    std::optional<market_policy::Placement> answer;
    std::exception_ptr failure;
    try {
      answer = co_await market->place_first(*this, order_price, open_trade);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      give_room(room);
      std::rethrow_exception(failure);
    }
    // Not placed: the free margin does not take the order yet.
    if (!answer) {
      give_room(room);
      co_return Try::waited;
    }
    // Built before the answer is settled because the pending, successful and failed paths all use
    // it.
    trigger_info = first_order_trigger_record(open_trade, current_order_price);
    const PlacementOutcome outcome = co_await settle_answer(std::move(*answer));
    if (outcome.message) fail_msg = *outcome.message;
    // The room stays taken, since the order may be on the book.
    if (!outcome.settled) {
      // The exchange has not told whether the order exists: nothing is placed
      // again and nothing is reported as failed; the passes ask for it.
      pending_order = PendingOrder{PendingOrder::Kind::first, *outcome.client_id, trigger_info, minute_time};
      lib::log_util::info(lib::pyformat("%s 初始单下单结果未知，下次检查时再确认", log_data()), true, true);
      // `done` stops the retries; another attempt could open the position twice.
      co_return Try::done;
    }
    // Settled without an id means refused, so the room is returned and the attempt counts as
    // failed.
    if (outcome.order_id.is_null()) {
      give_room(room);
      co_return Try::failed;
    }
    co_await take_first_order(outcome.order_id, trigger_info, minute_time);
    co_return Try::done;
  };
  // No attempt got a price: there is no record of an order to mark as failed.
  const auto mark_failed = [&trigger_info, this](const std::string& fail_msg) -> asio::awaitable<void> {
    if (!trigger_info.is_object()) co_return;
    trigger_info.update(Json{{"status", "fail"}, {"message", fail_msg}, {"message_type", "openOrderFail"}});
    co_await send_trigger_info(trigger_info);
  };
  // Held in a local because `place_with_retries` takes a view of it and reads it after suspending.
  const std::string failure_line = market->first_order_failure_line();
  // Both callbacks refer to locals of this frame, so the call must be awaited here and not handed
  // to a separate task.
  co_await place_with_retries(attempt, failure_line, mark_failed);
}

}  // namespace dao_v2::strategy::dca::dca_body
