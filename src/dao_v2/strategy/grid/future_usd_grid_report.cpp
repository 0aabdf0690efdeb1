// The grid's status record (its saved state, which the host hands back on a
// resume) and the record of each level's round.
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <string>

#include "dao_v2/strategy/grid/future_usd_grid.h"
#include "dao_v2/strategy/grid/grid_profit.h"
#include "lib/json_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::grid::future_usd_grid {

namespace {

constexpr std::string_view GRID_INFO = "gridInfo";
constexpr std::string_view GRID_ORDER_INFO = "gridOrderInfo";
// Least spacing of two non-urgent status records of one grid.
constexpr std::chrono::seconds SEND_INFO_INTERVAL{300};

using grid_common::SEND_INFO_LOG;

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
  grid_profit::put_profit_figures(r, g);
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
  r["updateTime"] = std::to_string(lib::time_util::local_whole_seconds());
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

// From the index to the record no suspension: the record describes one moment.
asio::awaitable<Json> info_record(FutureUsdGrid& grid) {
  grid.request_index += 1;
  co_return grid_info_record(grid);
}

}  // namespace

runtime::status_sender::Hooks FutureUsdGrid::status_hooks() {
  runtime::status_sender::Hooks hooks;
  hooks.terms = [] {
    return runtime::status_sender::Terms{.info_type = std::string(GRID_INFO), .interval = SEND_INFO_INTERVAL};
  };
  hooks.record = [this] { return info_record(*this); };
  hooks.log = [](std::uint64_t, std::uint64_t) { lib::log_util::info(std::string(SEND_INFO_LOG)); };
  hooks.delivery = runtime::record_resender::delivery_of(*this);
  return hooks;
}

void FutureUsdGrid::post_send_info(bool must_send) {
  runtime::run_steps::hand_off(tasks, send_info_task(shared_from_this(), must_send), "send info");
}

asio::awaitable<void> FutureUsdGrid::send_info(bool is_log, bool must_send) {
  auto self = shared_from_this();
  co_await status_sender.send(must_send, is_log);
}

asio::awaitable<void> FutureUsdGrid::send_order_info(LevelPtr cache_order, double win) {
  auto self = shared_from_this();
  // The index is taken and the record built with no suspension in between,
  // so the indices of all records rise in the order they are built.
  request_index += 1;
  Json record = grid_order_info_record(*this, *cache_order, win, lib::time_util::local_whole_seconds());
  lib::log_util::info(record, false, true);
  // No round may be missing from the host's history: resent while the grid runs.
  std::string info_type(GRID_ORDER_INFO);
  runtime::record_resender::Delivery delivery = status_sender.delivery();
  co_await runtime::record_resender::send(std::move(record), std::move(info_type), std::move(delivery));
}

}  // namespace dao_v2::strategy::grid::future_usd_grid
