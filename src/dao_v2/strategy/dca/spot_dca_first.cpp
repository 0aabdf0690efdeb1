// The first order of a round, and how a placement whose answer went missing is
// settled before anything is placed again.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "dao_v2/strategy/dca/spot_dca.h"
#include "dao_v2/strategy/dca/spot_dca_profit_support.h"
#include "dao_v2/strategy/runtime/loop_owner.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::dca::spot_dca {

namespace nu = lib::number_util;
namespace loop_owner = runtime::loop_owner;
using loop_owner::Try;

namespace {

// The pause between two tries of the first order, and between two lookups of a lost answer.
constexpr std::chrono::milliseconds RETRY_PAUSE{1000};

}  // namespace

asio::awaitable<profit_support::Placed> SpotDCA::take_answer(
    dao_v2::exchange::base::ReturnCodeResult<dao_v2::exchange::base::PlacementResult> answer) {
  const auto self = shared_from_this();
  const Json side("long");
  co_await check_response_code(answer.code, false, one_order, side);
  profit_support::Placed placed = profit_support::placed_of(answer.result);
  if (placed.message) fail_message = *placed.message;
  co_return placed;
}

asio::awaitable<SpotDCA::PlacementOutcome> SpotDCA::settle_answer(
    dao_v2::exchange::base::ReturnCodeResult<dao_v2::exchange::base::PlacementResult> answer) {
  const auto self = shared_from_this();
  profit_support::Placed placed = co_await take_answer(std::move(answer));
  PlacementOutcome outcome = co_await settle_placement(std::move(placed.order));
  outcome.message = std::move(placed.message);
  co_return outcome;
}

asio::awaitable<SpotDCA::PlacementOutcome> SpotDCA::settle_placement(std::optional<Order> order) {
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

asio::awaitable<bool> SpotDCA::settle_pending_orders() {
  const auto self = shared_from_this();
  const bool settled = co_await settle_pending_order();
  co_return !settled;
}

asio::awaitable<bool> SpotDCA::settle_pending_order(std::int64_t lookups, std::chrono::milliseconds pause) {
  const auto self = shared_from_this();
  if (!pending_order) co_return true;
  const PendingOrder pending = *pending_order;
  const order_base::PlacementOutcome found = co_await ask_client_id(pending.client_id, lookups, pause);
  // Settled meanwhile by another walk.
  if (!pending_order || pending_order->client_id != pending.client_id) co_return !pending_order;
  if (found.unknown()) co_return false;
  pending_order.reset();
  const bool first = pending.kind == PendingOrder::Kind::first;
  if (found.refused()) {
    lib::log_util::info(lib::pyformat("%s %s %s 交易所无此订单，可重新下单", log_data(), first ? "初始单" : "卖单",
                                      pending.client_id),
                        true, true);
  } else if (first) {
    co_await take_first_order(found.order_id, pending.trigger_info, pending.minute_time);
  } else {
    take_profit_order(found.order_id, pending.price, pending.sheet);
  }
  co_return true;
}

asio::awaitable<void> SpotDCA::take_first_order(Json order_id, Json trigger_info, std::int64_t minute_time) {
  const auto self = shared_from_this();
  lib::log_util::info(lib::pyformat("%s 初始单挂单成功 %s", log_data(), order_id), true, true);
  trigger_info.update(Json{{"message", "挂单成功"}, {"message_type", "openOrderSuccess"}});
  co_await send_trigger_info(trigger_info);
  open_order_id = order_id;
  open_order_time = core.clocks.wall_seconds();
  last_check_time = minute_time;
  must_send_info = true;
}

asio::awaitable<void> SpotDCA::place_with_retries(
    PlacementTry attempt, std::chrono::milliseconds pause, std::string_view failure_log,
    std::function<asio::awaitable<void>(const std::string& fail_msg)> before_warning) {
  const auto self = shared_from_this();
  std::string fail_msg;
  const std::function<asio::awaitable<Try>()> one_try = [&attempt, &fail_msg]() { return attempt(fail_msg); };
  const loop_owner::Retried ended =
      co_await loop_owner::retry(loop_owner::watch(core.run_state), max_retry_number, pause, one_try);
  if (ended != loop_owner::Retried::exhausted) co_return;
  lib::log_util::info(lib::pyformat(failure_log, log_data(), fail_msg), true, true);
  if (before_warning) co_await before_warning(fail_msg);
  co_await send_create_error_warn(fail_msg);
}

Json SpotDCA::first_order_trigger_record(double open_trade, double order_price) const {
  const int amount_precision = static_cast<int>(one_order->amount_precision.value_or(0));
  const double coin_amount = order_price > 0 ? nu::plain_round(open_trade / order_price, amount_precision) : 0.0;
  return Json{{"identifier", identifier},
              {"signal_type", signal_type},
              {"strategy_id", strategy_id},
              {"order_type", "long"},
              {"usdt_amount", open_trade},
              {"coin_amount", coin_amount},
              {"time", std::to_string(core.clocks.wall_seconds())},
              {"status", "success"},
              {"group_id", open_index},
              {"trade_type", "spot"},
              {"coin", coin_type}};
}

asio::awaitable<void> SpotDCA::create_first_order(std::int64_t minute_time) {
  const auto self = shared_from_this();
  const std::int64_t now = co_await get_now_time();
  if (profit_time + open_interval > now) co_return;

  bool is_log = true;
  Json trigger_info;
  const double first = first_trade.value_or(0);
  const int price_precision = static_cast<int>(one_order->price_precision.value_or(0));

  const PlacementTry attempt = [&](std::string& fail_msg) -> asio::awaitable<Try> {
    const Json currency_free = co_await one_dao->get_currency_free_balance(true);
    const std::optional<double> now_currency = nu::get_number(currency_free);
    if (now_currency && *now_currency < first) {
      // Waiting is right (the money may come), waiting in silence is not: the
      // host hears of the shortfall, at most once per alert interval.
      const std::int64_t alert_now = co_await get_now_time();
      if (!currency_balance_alter || alert_now - currency_balance_alter_time >= alter_interval) {
        currency_balance_alter = true;
        currency_balance_alter_time = alert_now;
        const std::string currency = one_order->currency_name.value_or("");
        co_await send_balance_not_enough_warn(first - *now_currency, currency, "currency");
      }
      co_return Try::waited;
    }
    double open_trade = first;
    if (is_log) {
      is_log = false;
      lib::log_util::info(lib::pyformat("%s 初始单 市价买入 %s", log_data(), first), true, true);
    }
    const double won = nu::get_number(win, 0).value_or(0);
    if (reinvest_ratio > 0 && won > 0 && init_total != 0) {
      open_trade = nu::plain_round(first + won * reinvest_ratio * first / init_total, asset_precision);
    }
    if (!last_ticker_price) co_await update_price_data();
    if (!last_ticker_price) co_return Try::failed;
    const Json order_price = nu::get_market_bid_price(Json(*last_ticker_price), Json(price_precision));
    const double current_order_price = nu::get_number(order_price, 0).value_or(0);
    trigger_info = first_order_trigger_record(open_trade, current_order_price);

    const Json trade_json(open_trade);
    auto answer = co_await one_order->market_open_long_return_code(order_price, nullptr, trade_json, false, false,
                                                                   true);
    const PlacementOutcome outcome = co_await settle_answer(std::move(answer));
    if (outcome.message) fail_msg = *outcome.message;
    if (!outcome.settled) {
      // The exchange has not told whether the buy exists: nothing is placed
      // again and nothing is reported as failed; the passes ask for it.
      pending_order = PendingOrder{PendingOrder::Kind::first, *outcome.client_id, trigger_info, minute_time};
      lib::log_util::info(lib::pyformat("%s 初始单下单结果未知，下次检查时再确认", log_data()), true, true);
      co_return Try::done;
    }
    if (outcome.order_id.is_null()) co_return Try::failed;
    co_await take_first_order(outcome.order_id, trigger_info, minute_time);
    co_return Try::done;
  };
  // No attempt got a price: there is no record of an order to mark as failed.
  const auto mark_failed = [&trigger_info, this](const std::string& fail_msg) -> asio::awaitable<void> {
    if (!trigger_info.is_object()) co_return;
    trigger_info.update(Json{{"status", "fail"}, {"message", fail_msg}, {"message_type", "openOrderFail"}});
    co_await send_trigger_info(trigger_info);
  };
  co_await place_with_retries(attempt, RETRY_PAUSE, "%s 初始单 市价买入失败 %s", mark_failed);
}

}  // namespace dao_v2::strategy::dca::spot_dca
