// The grid's status record (its saved state, which the host hands back on a
// resume) and the record of each level's round.
#include <chrono>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <string>

#include "conf/loop_config.h"
#include "conf/process_config.h"
#include "dao_v2/strategy/grid/future_usd_grid.h"
#include "dao_v2/strategy/info_spacing.h"
#include "lib/exception_util.h"
#include "lib/json_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/time_util.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::grid::future_usd_grid {

namespace {

namespace spacing = dao_v2::strategy::info_spacing;

constexpr std::string_view GRID_INFO = "gridInfo";
constexpr std::string_view GRID_ORDER_INFO = "gridOrderInfo";
// Least spacing of two non-urgent status records of one grid (seconds).
constexpr std::int64_t SEND_INFO_INTERVAL = 300;
// The pause before the next round after a failed or overtaken send (seconds).
constexpr double RESEND_WAIT = 1;

using grid_common::SEND_INFO_LOG;

std::int64_t now_seconds() { return static_cast<std::int64_t>(std::floor(lib::time_util::local_seconds())); }

template <class T>
Json held(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

std::string text(const Json& value) { return lib::value_text::str(value); }

// A count the grid keeps as a double: its digits when it is whole.
std::string count_text(double value) {
  if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e15) {
    return std::to_string(static_cast<std::int64_t>(value));
  }
  return text(value);
}

// Errors of a report are written to the process log; a cancellation goes on.
void log_failure(const std::exception_ptr& error) {
  if (lib::exception_util::is_cancellation(error)) std::rethrow_exception(error);
  lib::log_util::process_error(lib::exception_util::get_msg(error));
}

// The record the host keeps as the grid's saved state: its keys are the
// start parameters of a resumed grid. Built in a plain function, since a
// coroutine may hold no array tables.
Json grid_info_record(const FutureUsdGrid& g) {
  Json r = Json::object();
  r["api_key_id"] = held(g.api_key_id);
  r["identifier"] = held(g.identifier);
  r["trade_type"] = g.trade_type;
  r["isolated"] = g.isolated;
  r["margin_coin"] = g.margin_coin;
  r["account_type"] = g.account_type;
  r["maxPrice"] = held(g.max_price);
  r["minPrice"] = held(g.min_price);
  r["gridNumber"] = held(g.number);
  r["gridType"] = held(g.type);
  r["orderType"] = g.order_type;
  r["initCurrency"] = held(g.init_currency);
  r["leverage"] = g.leverage;
  r["triggerType"] = g.trigger_type;
  r["triggerPrice"] = held(g.trigger_price);
  r["isTriggered"] = g.is_triggered;
  r["sellWhenStopped"] = g.sell_when_stopped;
  r["profitPrice"] = held(g.profit_price);
  r["lossPrice"] = held(g.loss_price);
  r["maxLossPrice"] = held(g.max_loss_price);
  r["minLossPrice"] = held(g.min_loss_price);
  r["profitNumber"] = held(g.profit_number);
  r["profitNowNumber"] = g.profit_now_number;
  r["profitState"] = held(g.profit_state);
  r["lastPrice"] = g.last_price;
  r["isInit"] = g.is_init;
  r["nowPosition"] = held(g.now_position);
  r["nowCurrency"] = held(g.now_currency);
  r["createTime"] = held(g.create_time);
  r["startTime"] = held(g.start_time);
  r["stopTime"] = held(g.stop_time);
  r["isEqualAmount"] = g.is_equal_amount;
  r["openNumber"] = g.open_number;
  r["finishNumber"] = g.finish_number;
  r["gridOpenSheet"] = held(g.open_sheet);
  r["gridOpenTrade"] = g.open_trade;
  r["orderIndex"] = g.order_index;
  r["requestIndex"] = g.request_index;
  r["initPrice"] = held(g.init_price);
  r["initPosition"] = g.init_position;
  r["totalProfit"] = g.total_profit;
  r["gridProfit"] = g.now_win;
  r["floatProfit"] = g.float_profit;
  r["totalYearProfitRatio"] = g.total_year_profit_ratio;
  r["gridYearProfitRatio"] = g.grid_year_profit_ratio;
  r["floatYearProfitRatio"] = g.float_year_profit_ratio;
  r["currency"] = g.one_order ? held(g.one_order->currency_name) : Json(nullptr);
  r["winPercentInterval"] = g.win_percent_interval;
  r["iniMaxPrice"] = held(g.init_max_price);
  r["initMinPrice"] = held(g.init_min_price);
  r["initNumber"] = text(held(g.init_number));
  r["canMove"] = g.can_move;
  r["trailingUp"] = g.move_up_price;
  r["trailingDown"] = g.move_down_price;
  r["originalCurrency"] = held(g.original_currency);
  r["multiTrade"] = g.multi_trade;
  r["moveUpState"] = g.move_up_state;
  r["moveDownState"] = g.move_down_state;
  r["limitOrderNumber"] = count_text(g.limit_order_number);
  r["moveVersion"] = g.move_version;
  r["updateTime"] = std::to_string(now_seconds());
  r["strategyStatus"] = g.strategy_status;
  r["orderList"] = FutureUsdGrid::order_list_text(g.order_list);
  r["cacheOrderList"] = FutureUsdGrid::order_list_text(g.cache_order_list);
  r["winPercentList"] = lib::json_util::encode(g.win_percent_list, "[]");
  r["finishTimeList"] = lib::json_util::encode(g.finish_time_list, "[]");
  return r;
}

// The average price of a half's finished fills, as text; "0" without a fill.
// Sheets are turned into coins first: the value was paid per coin.
std::string average_text(const FutureUsdGrid& g, double price, double finish_trade, double finish_amount) {
  if (!(finish_trade > 0 && finish_amount > 0)) return "0";
  if (!g.one_order) throw std::logic_error("the grid has no order object");
  const double coin_amount = g.one_order->cal_amount(price, finish_amount).to_double();
  // A pair without a contract value gives no coins, and so no average.
  if (!(coin_amount > 0)) return "0";
  const std::int64_t precision = g.one_order->price_precision.value_or(g.asset_precision);
  return text(lib::number_util::plain_round(finish_trade / coin_amount, precision));
}

Json grid_order_info_record(const FutureUsdGrid& g, const CacheOrder& c, double win, std::int64_t now_time) {
  Json r = Json::object();
  r["createTime"] = text(held(g.create_time));
  r["id"] = text(held(c.id));
  r["bidPrice"] = text(c.bid_price);
  r["bidAmount"] = text(c.bid_amount);
  r["bidAverage"] = average_text(g, c.bid_price, c.bid_finish_trade, c.bid_finish_amount);
  r["bidFinishTrade"] = text(c.bid_finish_trade);
  r["bidFinishAmount"] = text(c.bid_finish_amount);
  r["bidRebate"] = text(c.bid_rebate);
  r["bidFee"] = text(c.bid_fee);
  r["bidCalFee"] = text(c.bid_cal_fee);
  r["bidLeftAmount"] = text(c.bid_left_amount);
  r["bidLeftTrade"] = text(c.bid_left_trade);
  r["askPrice"] = text(c.ask_price);
  r["askAmount"] = text(c.ask_amount);
  r["askAverage"] = average_text(g, c.ask_price, c.ask_finish_trade, c.ask_finish_amount);
  r["askFinishTrade"] = text(c.ask_finish_trade);
  r["askFinishAmount"] = text(c.ask_finish_amount);
  r["askRebate"] = text(c.ask_rebate);
  r["askFee"] = text(c.ask_fee);
  r["askCalFee"] = text(c.ask_cal_fee);
  r["askLeftAmount"] = text(c.ask_left_amount);
  r["askLeftTrade"] = text(c.ask_left_trade);
  r["positionSide"] = c.order_type;
  // An opened round carries no profit yet: "0", as the host knows it.
  r["win"] = win == 0 ? std::string("0") : text(win);
  r["state"] = c.state == "0" ? "0" : "1";
  r["requestIndex"] = text(g.request_index);
  r["bidTime"] = text(c.bid_time > 0 ? c.bid_time : now_time);
  r["askTime"] = text(c.ask_time > 0 ? c.ask_time : now_time);
  return r;
}

asio::awaitable<void> send_info_task(std::shared_ptr<FutureUsdGrid> grid, bool must_send) {
  co_await grid->send_info(true, must_send);
}

}  // namespace

void FutureUsdGrid::post_send_info(bool must_send) {
  conf::loop_config::LoopConfig::run_coroutine_thread_safe(send_info_task(shared_from_this(), must_send));
}

asio::awaitable<void> FutureUsdGrid::send_info(bool is_log, bool must_send) {
  send_info_update = lib::time_util::local_milliseconds();
  if (must_send) send_info_time = 0;
  // The sender under way serves this request too: it re-reads both stamps.
  if (send_info_lock) co_return;
  // Taken before the guard, so the grid outlives the guard that clears its lock.
  auto self = shared_from_this();
  send_info_lock = true;
  struct Unlock {
    FutureUsdGrid& grid;
    ~Unlock() { grid.send_info_lock = false; }
  } unlock{*this};
  const std::string info_type(GRID_INFO);
  try {
    while (true) {
      // One non-urgent record per grid per interval; an urgent request zeroes
      // send_info_time and so ends this wait within one poll.
      while (now_seconds() - send_info_time < SEND_INFO_INTERVAL && run_state) {
        co_await grid_common::pass_pause(spacing::SEND_POLL);
      }
      // Every grid of the process shares the spacing of its non-urgent records.
      while (run_state && send_info_time != 0 && !spacing::spacing_passed(info_type)) {
        co_await grid_common::pass_pause(spacing::SEND_POLL);
      }
      // A stopped grid still sends an urgent record (its last word), nothing else.
      if (!run_state && send_info_time > 0) co_return;
      // From here to the record no suspension: the snapshot and the record describe one moment.
      const std::int64_t snapshot = send_info_update;
      spacing::mark_sent(info_type);
      send_info_time = now_seconds();
      request_index += 1;
      Json record = grid_info_record(*this);
      const auto channel = conn_dao.lock();
      if (!channel) co_return;
      try {
        if (is_log) lib::log_util::info(std::string(SEND_INFO_LOG));
        co_await channel->connect_send_info(std::move(record), info_type);
        if (send_info_update <= snapshot) co_return;
      } catch (...) {
        log_failure(std::current_exception());
      }
      if (!run_state) co_return;
      co_await sleep(RESEND_WAIT);
    }
  } catch (...) {
    log_failure(std::current_exception());
  }
}

asio::awaitable<void> FutureUsdGrid::send_order_info(LevelPtr cache_order, double win) {
  auto self = shared_from_this();
  // The index is taken and the record built with no suspension in between,
  // so the indices of all records rise in the order they are built.
  request_index += 1;
  const Json record = grid_order_info_record(*this, *cache_order, win, now_seconds());
  lib::log_util::info(record, false, true);
  const std::string info_type(GRID_ORDER_INFO);
  // No round may be missing from the host's history: resent while the grid runs.
  while (true) {
    const auto channel = conn_dao.lock();
    if (!channel) co_return;
    try {
      co_await channel->connect_send_info(record, info_type);
      co_return;
    } catch (...) {
      log_failure(std::current_exception());
    }
    if (!run_state) co_return;
    co_await sleep(RESEND_WAIT);
  }
}

}  // namespace dao_v2::strategy::grid::future_usd_grid
