// The plan order's watch, its sizing, its orders and the booking of its fill.
#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#include "conf/log_key.h"
#include "conf/order_state.h"
#include "conf/strategy_status_constant.h"
#include "dao_v2/common/order_base.h"
#include "dao_v2/strategy/common/params.h"
#include "dao_v2/strategy/common/trigger_watch.h"
#include "dao_v2/strategy/runtime/loop_owner.h"
#include "dao_v2/strategy/stop_order/price_limit.h"
#include "exceptions/log_exception.h"
#include "exceptions/retry_exception.h"
#include "lib/decimal_util.h"
#include "lib/exception_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::stop_order::price_limit {

namespace status = conf::strategy_status_constant;
using common::params::number;
using dao_v2::common::order_base::OrderBase;
using dao_v2::common::order_base::PlacementOutcome;
using dao_v2::common::order_base::ResolvePlan;
using exchange::base::OrderWithMessage;
using exchange::base::PlacementResult;
using lib::number_util::plain_round;
using model::order_model::Order;

namespace {

constexpr std::chrono::milliseconds PASS{500};
// The watch's paces: the status record, the candles, the last price, the
// fill check and the position check.
constexpr std::chrono::milliseconds INFO_PERIOD{30000};
constexpr std::chrono::milliseconds KLINE_PERIOD{30500};
constexpr double PRICE_SECONDS = 3;
constexpr std::chrono::milliseconds FINISH_PERIOD{15500};
constexpr std::chrono::milliseconds POSITION_PERIOD{15500};

std::optional<double> price_of(std::optional<double> value) {
  if (value && *value > 0) return value;
  return std::nullopt;
}

}  // namespace

// ---- sizing

asio::awaitable<std::optional<double>> PriceLimit::get_sheet(double at) {
  if (free_percent > 0) {
    // The pair must still be configured before the account is asked.
    co_await require_fresh_conf(lib::value_text::str(identifier));
    for (int tries = 0; tries < SHARE_TRIES; ++tries) {
      bool retry = false;
      try {
        const lib::decimal_util::Value most =
            co_await one_order->get_max_free_sheet(at, order_side == "bid", op == "close", true, nullptr, true);
        if (!most.is_absent()) {
          const lib::decimal_util::Value share{lib::Decimal::from_double(most.to_double() * free_percent)};
          co_return lib::decimal_util::digits_round(share, amount_places()).to_double();
        }
        fail_text = "获取下单数量有误";
      } catch (const exceptions::retry_exception::RetryException&) {
        retry = true;
      }
      if (retry) co_await core.sleep(std::chrono::milliseconds(200));
    }
  }
  if (total_amount > 0) {
    co_return lib::decimal_util::digits_down(lib::decimal_util::Value(total_amount), amount_places()).to_double();
  }
  if (total_trade > 0) {
    const lib::decimal_util::Value sheet = one_order->cal_sheet(at, nullptr, total_trade, true);
    if (sheet.is_absent()) co_return std::nullopt;
    co_return sheet.to_double();
  }
  co_return std::nullopt;
}

// ---- the fill

asio::awaitable<void> PriceLimit::check_finish() {
  std::optional<Order> record = co_await one_dao->get_order(Json(order_id), false, false, true);
  if (record && record->is_empty) {
    // The exchange does not know the id: the order may still be listed, so
    // the open orders and the history are asked before it counts as gone,
    // and it counts as gone only once it has been missing for the grace
    // (from its placement, or from the first miss when the placement time
    // was lost with a restart).
    std::optional<Order> listed = co_await one_order->get_order_details_by_open_orders(Json(order_id), nullptr, false);
    if (!listed || listed->order_id.is_null()) {
      listed = co_await one_order->get_order_details_by_orders(Json(order_id), nullptr, false);
    }
    if (listed && !listed->order_id.is_null()) {
      missing_since_.reset();
      record = listed;
    } else {
      const std::int64_t now = core.clocks.wall_seconds();
      if (!missing_since_) missing_since_ = now;
      const std::int64_t since = open_order_time > 0 ? std::min(open_order_time, *missing_since_) : *missing_since_;
      if (now - since < MISSING_GRACE_SECONDS) co_return;
      log_info(lib::pyformat("%s 委托单%s在交易所查询不到，按已撤销处理", log_data(), order_id), true);
      // A cancel covers an order that shows up after all.
      co_await one_dao->cancel_order(Json(order_id), false);
      record->state = "canceled";
      record->order_id = Json(order_id);
      record->is_empty = false;
    }
  }
  if (!OrderBase::check_order_finish(record)) co_return;
  // Only a cancel is cancelled: a failed or partly cancelled order books what it filled.
  const bool filled_state = record->state && *record->state != "canceled";
  Json details = Json::object();
  if (filled_state) details = co_await one_order->cal_order_by_trade(record, record->price);
  // No fill is a cancelled order, whatever the state says: there is nothing to book.
  if (!filled_state || !(number(details, "amount") > 0)) {
    fail_text = "订单已撤销";
    strategy_status = std::string(status::EXIT_BY_CANCEL_ORDER);
    send_fail(false);
    co_return;
  }
  // Computed first, taken in one step.
  OpenFill booked;
  booked.amount = number(details, "amount");
  booked.sheet = number(details, "sheet");
  booked.cost = number(details, "use");
  booked.fee = number(details, "fee");
  booked.price = plain_round(booked.cost / booked.amount, price_places());
  if (one_order->trade_type == "spot") {
    booked.sheet = lib::number_util::digits_down(booked.sheet + booked.fee, amount_places());
  }
  fill = booked;
  order_time = core.clocks.wall_seconds();
  request_info();
}

asio::awaitable<Json> PriceLimit::free_position() {
  if (order_side == "bid") co_return co_await one_dao->get_long_free_position(true);
  co_return co_await one_dao->get_short_free_position(true);
}

asio::awaitable<void> PriceLimit::check_position() {
  if (one_order->trade_type != "future" && one_order->trade_type != "swap") co_return;
  const std::optional<double> size = lib::number_util::get_number(co_await free_position());
  if (!size) co_return;
  if (*size == 0) {
    fail_text = "仓位不存在";
    strategy_status = std::string(status::EXIT_BY_CANCEL_ORDER);
    send_fail(false);
  }
}

// ---- placements

asio::awaitable<std::optional<std::string>> PriceLimit::resolve(std::optional<PlacementResult> data,
                                                                 std::optional<std::string>& pending) {
  if (!data) co_return std::nullopt;
  std::optional<Order> order;
  std::string message;
  if (const auto* with_message = std::get_if<OrderWithMessage>(&*data)) {
    order = with_message->order;
    message = with_message->message;
  } else {
    order = exchange::base::placed_order(*data);
  }
  fail_text = message;
  if (!order) co_return std::nullopt;
  last_code_ = order->code;
  const PlacementOutcome outcome = co_await one_order->resolve_answer(order, order->code, message, ResolvePlan::recheck());
  pending.reset();
  if (outcome.placed()) co_return lib::value_text::str(outcome.order_id);
  // The exchange may hold it: nothing is placed again until it has told.
  if (outcome.unknown() && outcome.client_id) pending = outcome.client_id;
  co_return std::nullopt;
}

asio::awaitable<std::optional<PlacementResult>> PriceLimit::keeping_client_id(
    std::optional<std::string>& pending, asio::awaitable<std::optional<PlacementResult>> placing) {
  std::optional<std::string>* slot = &pending;
  const auto dao = one_dao;
  dao->before_sending_order = [this, slot](std::string client_id) {
    return keep_client_id(std::move(client_id), slot);
  };
  std::exception_ptr failure;
  std::optional<PlacementResult> data;
  try {
    data = co_await std::move(placing);
  } catch (...) {
    failure = std::current_exception();
  }
  dao->before_sending_order = nullptr;
  // A request that went out and broke down stays pending under its client id.
  if (failure) std::rethrow_exception(failure);
  co_return data;
}

asio::awaitable<void> PriceLimit::keep_client_id(std::string client_id, std::optional<std::string>* pending) {
  *pending = std::move(client_id);
  co_await save_record_now();
}

asio::awaitable<std::optional<std::string>> PriceLimit::recheck(std::optional<std::string>& pending) {
  for (int round = 0; pending && round < UNKNOWN_RECHECKS; ++round) {
    const PlacementOutcome outcome = co_await one_order->resolve_client_id(*pending, ResolvePlan::recheck());
    if (outcome.placed()) {
      pending.reset();
      co_return lib::value_text::str(outcome.order_id);
    }
    if (!outcome.unknown()) {
      pending.reset();
      co_return std::nullopt;
    }
    if (!co_await core.sleep(std::chrono::milliseconds(1000))) break;
  }
  co_return std::nullopt;
}

asio::awaitable<std::optional<PlacementResult>> PriceLimit::place_opening(double at) {
  const int places = price_places();
  const bool bid = order_side == "bid";
  double one_price = plain_round(price_type == "limit" ? price : at, places);
  if (price_type == "over") {
    one_price = one_order->parse_price(plain_round(bid ? at * (1 + over) : at * (1 - over), places), !bid);
  }
  sizing_failed_ = false;
  const std::optional<double> sheet = co_await get_sheet(one_price);
  // A size of 0 or less, or below the pair's minimum, is no order.
  if (!sheet || !(*sheet > 0)) {
    is_fail = true;
    sizing_failed_ = true;
    fail_text = sheet ? "余额不足" : "获取下单数量有误";
    strategy_status = std::string(status::CREATE_ORDER_ERROR);
    co_return std::nullopt;
  }
  fail_text.clear();
  const Json amount(*sheet);
  const bool open = op == "open";
  if (price_type == "market") {
    const Json reference = bid ? lib::number_util::get_market_bid_price(Json(one_price), Json(places))
                               : lib::number_util::get_market_ask_price(Json(one_price), Json(places));
    if (open && bid) co_return co_await one_dao->market_open_long(reference, amount, nullptr, false, false, true);
    if (open) co_return co_await one_dao->market_open_short(reference, amount, nullptr, false, false, true);
    if (bid) co_return co_await one_dao->market_close_short(reference, amount, nullptr, false, false, true);
    co_return co_await one_dao->market_close_long(reference, amount, nullptr, false, false, true);
  }
  const Json at_price(one_price);
  if (open && bid) co_return co_await one_dao->taker_open_long(at_price, amount, false, false, true);
  if (open) co_return co_await one_dao->taker_open_short(at_price, amount, false, false, true);
  if (bid) co_return co_await one_dao->taker_close_short(at_price, amount, false, false, true);
  co_return co_await one_dao->taker_close_long(at_price, amount, false, false, true);
}

asio::awaitable<void> PriceLimit::trigger_strategy(double at) {
  // A plan whose opening is placed (also one restored from its record) places
  // nothing more, and one opening is under way at a time.
  if (!core.run_state || !order_id.empty() || opening_busy_) co_return;
  opening_busy_ = true;
  const runtime::loop_owner::Hold busy([this] { opening_busy_ = false; });
  co_await one_order->init_account_conf();
  if (!core.run_state) co_return;
  for (int attempt = 0; attempt <= 1 && core.run_state; ++attempt) {
    std::optional<std::string> placed;
    if (pending_open_) {
      // An earlier attempt's answer was lost: it is asked for, never placed again.
      placed = co_await recheck(pending_open_);
      if (!placed && pending_open_) break;
    }
    if (!placed) {
      std::optional<PlacementResult> data = co_await keeping_client_id(pending_open_, place_opening(at));
      if (!data) continue;
      placed = co_await resolve(std::move(data), pending_open_);
      if (!placed && pending_open_) placed = co_await recheck(pending_open_);
    }
    if (placed) {
      is_finish = true;
      is_fail = false;
      order_id = *placed;
      open_order_time = core.clocks.wall_seconds();
      break;
    }
    is_fail = true;
    strategy_status = std::string(status::CREATE_ORDER_ERROR);
    if (pending_open_) break;
    co_await core.sleep(std::chrono::milliseconds(1000));
  }
  if (is_finish) {
    send_success();
  } else if (pending_open_) {
    // Still unknown: the plan waits for the exchange to tell, and places nothing meanwhile.
    log_info(lib::pyformat("%s 委托结果未知，等待确认 %s", log_data(), *pending_open_), true);
  } else if (is_fail) {
    send_fail();
  }
}

asio::awaitable<std::optional<PlacementResult>> PriceLimit::create_stop_order(double order_price) {
  const auto give_up = [this](std::string text) {
    fail_text = std::move(text);
    is_fail = true;
    strategy_status = std::string(status::CREATE_ORDER_ERROR);
  };
  close_refusal_.reset();
  const int places = price_places();
  const std::string coin = one_order->coin_key.value_or("");
  const std::string currency = one_order->currency_key.value_or("");
  try {
    if (one_order->trade_type == "spot" && order_side == "bid") {
      const std::optional<double> free = lib::number_util::get_number(co_await one_order->get_coin_free_balance(true));
      if (!free) co_return std::nullopt;
      const double held = lib::number_util::digits_down(*free, amount_places());
      if (held < fill.sheet) {
        give_up(lib::pyformat("可用余额不足，可用余额为 %s %s, 需要平仓数量 %s %s", held, coin, fill.sheet, coin));
        co_return std::nullopt;
      }
      one_order->check_open_order(order_price, fill.sheet);
      const Json reference = lib::number_util::get_market_ask_price(Json(order_price), Json(places));
      co_return co_await one_dao->market_close_long(reference, Json(fill.sheet), nullptr, false, false, true);
    }
    if (one_order->trade_type == "spot") {
      const std::optional<double> free =
          lib::number_util::get_number(co_await one_order->get_currency_free_balance(true));
      if (!free) co_return std::nullopt;
      const double held = lib::number_util::digits_down(*free, 8);
      const double use = lib::number_util::digits_down(fill.cost - fill.fee, 8);
      if (held < use) {
        give_up(lib::pyformat("可用余额不足，可用余额为 %s %s, 需要余额 %s %s", held, currency, use, currency));
        co_return std::nullopt;
      }
      one_order->check_open_order(order_price, plain_round(use / order_price, amount_places()));
      const Json reference = lib::number_util::get_market_bid_price(Json(order_price), Json(places));
      co_return co_await one_dao->market_open_long(reference, nullptr, Json(use), false, false, true);
    }
    if (one_order->trade_type == "future" || one_order->trade_type == "swap") {
      const bool bid = order_side == "bid";
      const std::optional<double> free = lib::number_util::get_number(co_await free_position());
      if (!free) co_return std::nullopt;
      if (*free < fill.sheet) {
        give_up(lib::pyformat("可平仓位不足，可用仓位为 %s, 需要平仓数量 %s", *free, fill.sheet));
        co_return std::nullopt;
      }
      one_order->check_open_order(order_price, fill.sheet, true);
      if (bid) {
        const Json reference = lib::number_util::get_market_ask_price(Json(order_price), Json(places));
        co_return co_await one_dao->market_close_long(reference, Json(fill.sheet), nullptr, false, false, true);
      }
      const Json reference = lib::number_util::get_market_bid_price(Json(order_price), Json(places));
      co_return co_await one_dao->market_close_short(reference, Json(fill.sheet), nullptr, false, false, true);
    }
  } catch (const exceptions::log_exception::LogException& refused) {
    give_up(refused.print_str);
    close_refusal_ = Refusal{refused.log_key, refused.params.is_object() ? refused.params : Json::object()};
  }
  co_return std::nullopt;
}

asio::awaitable<void> PriceLimit::trigger_stop_order(double order_price, std::string stop_type) {
  if (!core.run_state || closing_busy_) co_return;
  closing_busy_ = true;
  const runtime::loop_owner::Hold busy([this] { closing_busy_ = false; });
  // A restart resumes a close whose answer never came as the close it was.
  const std::string was_type = close_stop_type;
  close_stop_type = stop_type;
  for (int attempt = 0; attempt <= 1 && core.run_state; ++attempt) {
    std::optional<std::string> placed;
    if (pending_close_) {
      placed = co_await recheck(pending_close_);
      if (!placed && pending_close_) break;
    }
    if (!placed) {
      std::optional<PlacementResult> data = co_await keeping_client_id(pending_close_, create_stop_order(order_price));
      if (!data) continue;
      placed = co_await resolve(std::move(data), pending_close_);
      if (!placed && pending_close_) placed = co_await recheck(pending_close_);
    }
    if (placed) {
      is_finish = true;
      is_fail = false;
      close_order_id = *placed;
      close_order_time = core.clocks.wall_seconds();
      close_stop_type = stop_type;
      break;
    }
    is_fail = true;
    strategy_status = std::string(status::CREATE_ORDER_ERROR);
    if (pending_close_) break;
    co_await core.sleep(std::chrono::milliseconds(1000));
  }
  if (pending_close_ && !is_finish) {
    log_info(lib::pyformat("%s 平仓委托结果未知，等待确认 %s", log_data(), *pending_close_), true);
    co_return;
  }
  if (close_order_id.empty()) close_stop_type = was_type;
  if (is_fail) {
    send_stop_fail(stop_type);
  } else if (is_finish) {
    send_stop_success(stop_type);
  }
}

// ---- the watch

asio::awaitable<void> PriceLimit::_check_ratio() {
  strategy_status = std::string(past_trigger() ? status::RUNNING : status::TRIGGER);
  request_info();
  if (!close_order_id.empty()) {
    // Resumed after its close went out: the close is done, and so is the plan.
    send_stop_success(close_stop_type);
    co_return;
  }
  info_timer_.emplace(core.every("status record", INFO_PERIOD, [this]() -> asio::awaitable<void> {
    request_info();
    co_return;
  }));
  kline_timer_.emplace(core.every("candles", KLINE_PERIOD, []() -> asio::awaitable<void> { co_return; }));
  price_report_.emplace(core, PRICE_SECONDS);
  finish_timer_.emplace(core.every("fill check", FINISH_PERIOD, [this]() -> asio::awaitable<void> {
    co_await check_finish();
  }));
  position_timer_.emplace(core.every("position check", POSITION_PERIOD, [this]() -> asio::awaitable<void> {
    co_await check_position();
  }));
  runtime::loop_owner::Loop loop;
  loop.name = "check_ratio";
  loop.period = PASS;
  PriceLimit* self = this;
  co_await core.guarded_loop(
      std::move(loop), [self]() -> asio::awaitable<void> { co_await self->watch_pass(); },
      [self](std::exception_ptr failure) -> asio::awaitable<void> {
        self->fail_text = lib::pyformat("程序内部错误 %s", lib::exception_util::get_msg(failure));
        self->strategy_status = std::string(status::PROCESS_ERROR);
        self->send_fail();
        co_return;
      });
}

std::optional<trigger_watch::Fired> trigger_reached(const std::string& trigger_type, double trigger_price,
                                                    std::int64_t since, const trigger_watch::MarketView& view,
                                                    int price_places) {
  trigger_watch::Thresholds level;
  if (trigger_type == "gt") {
    level.profit = trigger_price;
  } else if (trigger_type == "lt") {
    level.loss = trigger_price;
  } else {
    return std::nullopt;
  }
  return trigger_watch::check(level, trigger_watch::Side::long_position, since, view, price_places);
}

asio::awaitable<trigger_watch::MarketView> PriceLimit::pass_market() {
  // The prices of this pass: the ticker, the trades since the last pass and,
  // now and then, the candles since the plan began (since the fill, after it).
  std::optional<double> last_price;
  if (const auto ticker = one_dao->get_ticker(); ticker && ticker->last()) last_price = price_of(ticker->last());
  std::optional<double> max_price;
  std::optional<double> min_price;
  std::vector<model::market_data::MarketTrade> trades;
  trades.swap(cache_trade);
  for (const model::market_data::MarketTrade& trade : trades) {
    const std::optional<double> at = price_of(trade.price);
    if (!at) continue;
    if (!min_price || *min_price > *at) min_price = at;
    if (!max_price || *max_price < *at) max_price = at;
    last_trade_price_ = at;
  }
  // Candles count on the pass that fetched them only.
  pass_candles_.clear();
  if (kline_timer_->due()) {
    kline_timer_->restart();
    try {
      pass_candles_ = co_await one_dao->get_server_kline();
    } catch (...) {
      if (lib::exception_util::is_cancellation(std::current_exception())) throw;
    }
  }
  const std::optional<double> send_price = last_trade_price_ ? last_trade_price_ : last_price;
  price_report_->offer(send_price, channel());
  trigger_watch::MarketView view;
  view.last_price = last_price;
  view.highest = max_price;
  view.lowest = min_price;
  view.candles = pass_candles_;
  co_return view;
}

asio::awaitable<void> PriceLimit::watch_pass() {
  const bool alone = on_its_own();
  if (alone) co_await check_identifier();
  if (!core.run_state) co_return;
  if (alone) co_await info_timer_->run_due();
  const std::int64_t now = core.clocks.wall_seconds();
  if (alone && expire_time > 0 && expire_time < now && is_check_state && order_id.empty() && !pending_open_) {
    one_order->send_log("triggerExpire", std::string(), "error", Json{{"time", lib::value_text::str(Json(double(now)))}},
                        std::string("策略委托已过期"));
    // An expired plan says so, rather than that it still waits.
    strategy_status = std::string(status::EXPIRED);
    core.run_state = false;
    stop_by_self = true;
    co_return;
  }
  // A switch that failed leaves the order object on a pair that names
  // another instrument, or the new pair without its prices: the plan neither
  // triggers nor closes on those until a later pass completes the switch.
  if (resubscribe_one_order || (one_order && !symbol.is_null() && one_order->symbol != symbol)) {
    cache_trade.clear();
    co_return;
  }
  const trigger_watch::MarketView view = co_await pass_market();
  if (!checks_on()) co_return;
  if (!order_id.empty()) {
    if (!(fill.cost > 0)) {
      co_await finish_timer_->run_due();
      co_return;
    }
    if (pending_close_) {
      // The close's answer was lost: the exchange tells before anything more happens.
      const std::string was = close_stop_type.empty() ? std::string("profit") : close_stop_type;
      if (view.last_price) co_await trigger_stop_order(*view.last_price, was);
      co_return;
    }
    // On its own, a contract plan ends when its position has gone (that pass
    // tests no close); an account's close finds out for itself.
    if (alone && co_await position_timer_->run_due()) co_return;
    trigger_watch::Thresholds closes;
    if (take_profit_price > 0) closes.profit = take_profit_price;
    if (stop_loss_price > 0) closes.loss = stop_loss_price;
    const trigger_watch::Side side =
        order_side == "bid" ? trigger_watch::Side::long_position : trigger_watch::Side::short_position;
    // Candles from before the fill do not count; take-profit first when both are reached.
    const std::int64_t filled_at = std::max(order_time, plan_create_time);
    if (const auto hit = trigger_watch::check(closes, side, filled_at, view, price_places())) {
      co_await trigger_stop_order(hit->seen_price, std::string(trigger_watch::trigger_name(hit->trigger)));
      request_info();
    }
    co_return;
  }
  if (pending_open_) {
    // The opening's answer was lost: the exchange tells before anything more
    // happens (at the last price, should it tell it holds no such order).
    if (view.last_price) co_await trigger_strategy(*view.last_price);
    co_return;
  }
  if (!alone) co_return;
  if (const auto hit = trigger_reached(trigger_type, trigger_price, plan_create_time, view, price_places())) {
    co_await trigger_strategy(hit->seen_price);
    request_info();
  }
}

}  // namespace dao_v2::strategy::stop_order::price_limit
