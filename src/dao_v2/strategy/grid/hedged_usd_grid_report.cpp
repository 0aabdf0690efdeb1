// The hedged grid's status record ("hedgedGridInfo", the saved state a
// resumed grid starts from) and the profit figures it carries, a level's
// order record, the warnings ("hedgedGridWarning") and what a relay code
// means for the grid.
#include <algorithm>
#include <string>

#include "conf/api_code_config.h"
#include "conf/log_key.h"
#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/grid/grid_record.h"
#include "dao_v2/strategy/grid/grid_warning.h"
#include "dao_v2/strategy/grid/hedged_usd_grid.h"
#include "dao_v2/strategy/profit_curve.h"
#include "lib/json_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::grid::hedged_usd_grid {

namespace {

namespace rows = grid_record;
using lib::number_util::plain_round;
using rows::text;
using rows::value;
using Row = rows::Row<HedgedUsdGrid>;

std::string info_type() { return lib::pyformat("%sInfo", PROCESS_TYPE_NAME); }
std::string warning_type() { return lib::pyformat("%sWarning", PROCESS_TYPE_NAME); }

// Most entries travel as the text of their value.
template <class T>
Json shown(const T& field) {
  return text(value(field));
}

// The record in the order the host reads it.
constexpr Row INFO_ROWS[] = {
    {"spot", [](const HedgedUsdGrid& g) { return g.spot_config; }},
    {"future", [](const HedgedUsdGrid& g) { return g.future_config; }},
    {"identifier", [](const HedgedUsdGrid& g) { return value(g.identifier); }},
    {"maxPrice", [](const HedgedUsdGrid& g) { return shown(g.max_price); }},
    {"minPrice", [](const HedgedUsdGrid& g) { return shown(g.min_price); }},
    {"initMaxPrice", [](const HedgedUsdGrid& g) { return shown(g.init_max_price); }},
    {"initMinPrice", [](const HedgedUsdGrid& g) { return shown(g.init_min_price); }},
    {"gridNumber", [](const HedgedUsdGrid& g) { return shown(g.number); }},
    {"initNumber", [](const HedgedUsdGrid& g) { return shown(g.init_number); }},
    {"gridType", [](const HedgedUsdGrid& g) { return shown(g.type); }},
    {"sellWhenStopped", [](const HedgedUsdGrid& g) { return shown(g.sell_when_stopped); }},
    {"initCurrency", [](const HedgedUsdGrid& g) { return shown(g.init_currency); }},
    {"nowCurrency", [](const HedgedUsdGrid& g) { return shown(g.now_currency); }},
    {"originalCurrency", [](const HedgedUsdGrid& g) { return shown(g.original_currency); }},
    {"currencyUsed", [](const HedgedUsdGrid& g) { return shown(g.currency_used); }},
    {"openNumber", [](const HedgedUsdGrid& g) { return shown(g.open_number); }},
    {"finishNumber", [](const HedgedUsdGrid& g) { return shown(g.finish_number); }},
    {"createTime", [](const HedgedUsdGrid& g) { return shown(g.create_time); }},
    {"startTime", [](const HedgedUsdGrid& g) { return shown(g.start_time); }},
    {"stopTime", [](const HedgedUsdGrid& g) { return shown(g.stop_time); }},
    {"isEqualAmount", [](const HedgedUsdGrid& g) { return shown(g.is_equal_amount); }},
    {"gridOpenAmount", [](const HedgedUsdGrid& g) { return shown(g.open_amount); }},
    {"gridOpenTrade", [](const HedgedUsdGrid& g) { return shown(g.open_trade); }},
    {"orderIndex", [](const HedgedUsdGrid& g) { return shown(g.order_index); }},
    {"requestIndex", [](const HedgedUsdGrid& g) { return shown(g.request_index); }},
    {"initPosition", [](const HedgedUsdGrid& g) { return shown(g.init_position); }},
    {"initPrice", [](const HedgedUsdGrid& g) { return shown(g.init_price); }},
    {"gridProfit", [](const HedgedUsdGrid& g) { return shown(g.win); }},
    {"totalProfit", [](const HedgedUsdGrid& g) { return shown(g.total_profit); }},
    {"floatProfit", [](const HedgedUsdGrid& g) { return shown(g.float_profit); }},
    {"fundProfit", [](const HedgedUsdGrid& g) { return shown(g.fund_profit); }},
    {"fundTime", [](const HedgedUsdGrid& g) { return shown(g.fund_time); }},
    {"spotProfit", [](const HedgedUsdGrid& g) { return shown(g.spot_profit); }},
    {"futureProfit", [](const HedgedUsdGrid& g) { return shown(g.future_profit); }},
    {"totalYearProfitRatio", [](const HedgedUsdGrid& g) { return shown(g.total_year_profit_ratio); }},
    {"gridYearProfitRatio", [](const HedgedUsdGrid& g) { return shown(g.grid_year_profit_ratio); }},
    {"floatYearProfitRatio", [](const HedgedUsdGrid& g) { return shown(g.float_year_profit_ratio); }},
    {"isInit", [](const HedgedUsdGrid& g) { return shown(g.is_init); }},
    {"finishTimeList", [](const HedgedUsdGrid& g) -> Json { return rows::list_text(g.finish_time_list); }},
    {"triggerType", [](const HedgedUsdGrid& g) { return shown(g.trigger_type); }},
    {"triggerPrice", [](const HedgedUsdGrid& g) { return shown(g.trigger_price); }},
    {"isTriggered", [](const HedgedUsdGrid& g) { return shown(g.is_triggered); }},
    {"profitPrice", [](const HedgedUsdGrid& g) { return shown(g.profit_price); }},
    {"lossPrice", [](const HedgedUsdGrid& g) { return shown(g.loss_price); }},
    {"limitOrderNumber", [](const HedgedUsdGrid& g) { return shown(g.limit_order_number); }},
    {"winPercentInterval", [](const HedgedUsdGrid& g) { return value(g.win_percent_interval); }},
    {"winPercentList", [](const HedgedUsdGrid& g) -> Json { return rows::list_text(g.win_percent_list); }},
    {"updateTime", [](const HedgedUsdGrid& g) -> Json { return rows::now_text(g.core.clocks); }},
    {"strategyStatus", [](const HedgedUsdGrid& g) { return shown(g.strategy_status); }},
    {"orderList", [](const HedgedUsdGrid& g) -> Json { return HedgedUsdGrid::order_list_text(g.order_list); }},
};

// The record of this moment: the profit figures and ratios brought up to
// date, then numbered and read with no suspension in between.
asio::awaitable<Json> info_record(HedgedUsdGrid& g) {
  g.get_profit_data();
  g.update_ratios();
  co_return rows::numbered_record(g, INFO_ROWS);
}

// ---- a level's order record ----

using LevelView = rows::LevelView<HedgedUsdGrid, CacheOrder>;
using LevelRow = rows::LevelRow<HedgedUsdGrid, CacheOrder>;

const LegHalves& spot_leg(const LevelView& v) { return v.level; }
const LegHalves& perp_leg(const LevelView& v) { return v.level.perp; }

// The average price of a half's fills at the leg's precision; "0" without
// fills, or for the sell half while the cycle has not completed.
template <const LegHalves& (*Leg)(const LevelView&), bool Bid, bool Perp>
Json average(const LevelView& v) {
  const LegHalves& leg = Leg(v);
  if (v.level.state != "0" && v.level.state != "1") return "0";
  if (!Bid && v.level.state != "0") return "0";
  const double trade = Bid ? leg.bid_finish_trade : leg.ask_finish_trade;
  const double amount = Bid ? leg.bid_finish_amount : leg.ask_finish_amount;
  if (!(trade > 0 && amount > 0)) return "0";
  const OrderPtr& order = Perp ? v.grid.future_order : v.grid.one_order;
  return text(plain_round(trade / amount, order->price_precision.value_or(8)));
}

template <const LegHalves& (*Leg)(const LevelView&), auto Field>
Json leg_number(const LevelView& v) {
  return text(Leg(v).*Field);
}

template <const LegHalves& (*Leg)(const LevelView&), auto Field>
Json leg_time(const LevelView& v) {
  return rows::time_text(Leg(v).*Field, v.now);
}

constexpr LevelRow ORDER_ROWS[] = {
    {"createTime", [](const LevelView& v) -> Json { return text(value(v.grid.create_time)); }},
    {"id", [](const LevelView& v) -> Json { return text(value(v.level.id)); }},
    {"spotBidPrice", leg_number<spot_leg, &LegHalves::bid_price>},
    {"spotBidAmount", leg_number<spot_leg, &LegHalves::bid_amount>},
    {"spotBidTrade", leg_number<spot_leg, &LegHalves::bid_trade>},
    {"spotBidAverage", average<spot_leg, true, false>},
    {"spotBidFinishTrade", leg_number<spot_leg, &LegHalves::bid_finish_trade>},
    {"spotBidFinishAmount", leg_number<spot_leg, &LegHalves::bid_finish_amount>},
    {"spotBidCoinFee", leg_number<spot_leg, &LegHalves::bid_coin_fee>},
    {"spotBidCurrencyFee", leg_number<spot_leg, &LegHalves::bid_fee>},
    {"spotBidCalFee", leg_number<spot_leg, &LegHalves::bid_cal_fee>},
    {"spotBidLeftAmount", leg_number<spot_leg, &LegHalves::bid_left_amount>},
    {"spotBidLeftTrade", leg_number<spot_leg, &LegHalves::bid_left_trade>},
    {"spotAskPrice", leg_number<spot_leg, &LegHalves::ask_price>},
    {"spotAskAmount", leg_number<spot_leg, &LegHalves::ask_amount>},
    {"spotAskAverage", average<spot_leg, false, false>},
    {"spotAskFinishTrade", leg_number<spot_leg, &LegHalves::ask_finish_trade>},
    {"spotAskFinishAmount", leg_number<spot_leg, &LegHalves::ask_finish_amount>},
    {"spotAskCoinFee", leg_number<spot_leg, &LegHalves::ask_coin_fee>},
    {"spotAskCurrencyFee", leg_number<spot_leg, &LegHalves::ask_fee>},
    {"spotAskCalFee", leg_number<spot_leg, &LegHalves::ask_cal_fee>},
    {"spotAskLeftAmount", leg_number<spot_leg, &LegHalves::ask_left_amount>},
    {"spotAskLeftTrade", leg_number<spot_leg, &LegHalves::ask_left_trade>},
    {"futureBidPrice", leg_number<perp_leg, &LegHalves::bid_price>},
    {"futureBidAmount", leg_number<perp_leg, &LegHalves::bid_amount>},
    {"futureBidAverage", average<perp_leg, true, true>},
    {"futureBidFinishTrade", leg_number<perp_leg, &LegHalves::bid_finish_trade>},
    {"futureBidFinishAmount", leg_number<perp_leg, &LegHalves::bid_finish_amount>},
    {"futureBidFee", leg_number<perp_leg, &LegHalves::bid_fee>},
    {"futureBidCalFee", leg_number<perp_leg, &LegHalves::bid_cal_fee>},
    {"futureBidLeftAmount", leg_number<perp_leg, &LegHalves::bid_left_amount>},
    {"futureBidLeftTrade", leg_number<perp_leg, &LegHalves::bid_left_trade>},
    {"futureBidOp", [](const LevelView& v) -> Json { return v.level.perp.bid_op; }},
    {"futureAskPrice", leg_number<perp_leg, &LegHalves::ask_price>},
    {"futureAskAmount", leg_number<perp_leg, &LegHalves::ask_amount>},
    {"futureAskAverage", average<perp_leg, false, true>},
    {"futureAskFinishTrade", leg_number<perp_leg, &LegHalves::ask_finish_trade>},
    {"futureAskFinishAmount", leg_number<perp_leg, &LegHalves::ask_finish_amount>},
    {"futureAskFee", leg_number<perp_leg, &LegHalves::ask_fee>},
    {"futureAskCalFee", leg_number<perp_leg, &LegHalves::ask_cal_fee>},
    {"futureAskLeftAmount", leg_number<perp_leg, &LegHalves::ask_left_amount>},
    {"futureAskLeftTrade", leg_number<perp_leg, &LegHalves::ask_left_trade>},
    {"futureAskOp", [](const LevelView& v) -> Json { return v.level.perp.ask_op; }},
    {"win", [](const LevelView& v) -> Json { return text(v.win); }},
    {"state", [](const LevelView& v) -> Json { return v.level.state == "0" ? "0" : "1"; }},
    {"requestIndex", [](const LevelView& v) -> Json { return text(v.grid.request_index); }},
    {"spotBidTime", leg_time<spot_leg, &LegHalves::bid_time>},
    {"spotAskTime", leg_time<spot_leg, &LegHalves::ask_time>},
    {"futureBidTime", leg_time<perp_leg, &LegHalves::bid_time>},
    {"futureAskTime", leg_time<perp_leg, &LegHalves::ask_time>},
};

Json order_record(const HedgedUsdGrid& g, const CacheOrder& level, double cycle_win, std::int64_t now) {
  return rows::level_record(g, level, cycle_win, now, ORDER_ROWS);
}

void log_order_record(const HedgedUsdGrid&, const Json&) { lib::log_util::info("发送订单数据", true); }

constexpr grid_record::LevelRecord<HedgedUsdGrid, CacheOrder> ORDER_RECORD{order_record, log_order_record};

}  // namespace

runtime::status_sender::Hooks HedgedUsdGrid::status_hooks() {
  runtime::status_sender::Hooks hooks = grid_record::status_hooks(*this, INFO_ROWS, info_type);
  hooks.record = [this] { return info_record(*this); };
  return hooks;
}

void HedgedUsdGrid::get_profit_data() {
  const std::optional<double> price = grid_common::usable(last_price);
  if (!price) return;
  const auto round = [this](double x) { return plain_round(x, asset_precision); };
  const double now_coin = round(leg_figure(spot_config, "open_amount") + leg_figure(spot_config, "coin_fee"));
  const double spot_value = round(now_coin * *price);
  const double spot_float =
      round(spot_value - leg_figure(spot_config, "open_trade") + leg_figure(spot_config, "currency_fee"));
  const double spot_total = round(spot_float + num(spot_profit));
  const double future_float = round(leg_figure(future_config, "open_trade") -
                                    leg_figure(future_config, "open_amount") * *price +
                                    leg_figure(future_config, "fee"));
  const double future_total = round(future_float + num(future_profit));
  total_profit = round(spot_total + future_total + num(fund_profit));
  float_profit = round(num(total_profit) - num(win) - num(fund_profit));
}

void HedgedUsdGrid::update_ratios() {
  namespace curve = dao_v2::strategy::profit_curve;
  total_year_profit_ratio = 0;
  grid_year_profit_ratio = 0;
  float_year_profit_ratio = 0;
  const std::int64_t now = core.clocks.wall_seconds();
  const double capital = init_currency.value_or(0);
  if (start_time && capital > 0) {
    total_year_profit_ratio = curve::year_ratio(num(total_profit), capital, now, *start_time);
    grid_year_profit_ratio = curve::year_ratio(num(win), capital, now, *start_time);
    float_year_profit_ratio = curve::year_ratio(num(float_profit), capital, now, *start_time);
  }
  curve::Curve c{win_percent_list, win_percent_interval, start_time};
  if (!c.start_time || *c.start_time <= 0) c.start_time = now;
  curve::add_point(c, now, num(total_profit), capital, win_percent_interval_list,
                   static_cast<std::size_t>(std::max<std::int64_t>(win_percent_max_number, 0)));
  win_percent_list = std::move(c.points);
  win_percent_interval = c.interval;
  start_time = c.start_time;
}

void HedgedUsdGrid::post_send_info(bool must_send) { grid_record::post_send_info(shared_from_this(), must_send); }

asio::awaitable<void> HedgedUsdGrid::send_info(bool is_log, bool must_send) {
  auto self = shared_from_this();
  co_await core.status_sender.send(must_send, is_log);
}

asio::awaitable<void> HedgedUsdGrid::send_order_info(LevelPtr cache_order, double cycle_win) {
  auto self = shared_from_this();
  std::string type = lib::pyformat("%sOrderInfo", PROCESS_TYPE_NAME);
  co_await grid_record::send_level_record(*this, *cache_order, cycle_win, ORDER_RECORD, std::move(type));
}

// The main loop's periodic report is the status record itself, under its own spacing.
asio::awaitable<void> HedgedUsdGrid::send_profit_info(std::optional<double>, bool, bool) {
  post_send_info(false);
  co_return;
}

// ---- warnings ----

asio::awaitable<Json> HedgedUsdGrid::get_warning_data() {
  Json data = Json::object();
  data["dbKey"] = grid_common::held(identifier);
  data["investment"] = grid_common::held(init_currency);
  data["currency"] = one_order ? grid_common::held(one_order->currency_name) : Json(nullptr);
  data["gridType"] = grid_common::held(type);
  data["maxPrice"] = grid_common::held(max_price);
  data["minPrice"] = grid_common::held(min_price);
  data["gridNumber"] = grid_common::held(number);
  co_return data;
}

asio::awaitable<void> HedgedUsdGrid::send_warn(std::string key, std::string status_, Json params_) {
  auto self = shared_from_this();
  std::shared_ptr<lib::request_channel::RequestChannel> channel = conn_dao.lock();
  co_await grid_warning::send_warning(std::move(channel), std::move(key), std::move(status_), std::move(params_),
                                      warning_type());
}

asio::awaitable<void> HedgedUsdGrid::send_trigger_warn() {
  auto self = shared_from_this();
  try {
    Json data = co_await get_warning_data();
    data["price"] = trigger_price;
    co_await send_warn("trigger", "success", std::move(data));
  } catch (...) {
    const std::exception_ptr failure = std::current_exception();
    if (lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
    lib::log_util::process_error(log_data() + " 发送触发预警异常: " + lib::exception_util::get_msg(failure), true);
  }
}

asio::awaitable<void> HedgedUsdGrid::send_limit_warn(std::string warn_type) {
  auto self = shared_from_this();
  co_await grid_warning::send_limit_warn(std::move(self), std::move(warn_type));
}

// The hedged grid ends with no close warning: its final status record tells the end.
asio::awaitable<void> HedgedUsdGrid::send_close_warn() { co_return; }

asio::awaitable<void> HedgedUsdGrid::send_api_key_error_warn() {
  auto self = shared_from_this();
  co_await grid_warning::send_api_key_error_warn(std::move(self));
}

asio::awaitable<void> HedgedUsdGrid::send_adjust_account_mode_warn() {
  auto self = shared_from_this();
  try {
    Json data = Json::object();
    data["dbKey"] = grid_common::held(identifier);
    co_await send_warn(std::string(conf::log_key::ADJUST_ACCOUNT_MODE), "fail", std::move(data));
  } catch (...) {
    grid_warning::log_failure(std::current_exception());
  }
}

// ---- relay codes ----

asio::awaitable<bool> HedgedUsdGrid::check_response_code(Json code, bool send_now, OrderPtr order,
                                                         std::optional<std::string> side) {
  auto self = shared_from_this();
  namespace judge = runtime::response_code;
  constexpr judge::Reading reading{.any_form = false, .symbol_missing = true, .account_mode = true,
                                   .reduce_leverage = true};
  const judge::Row row = judge::classify(code, reading);
  HedgedUsdGrid* g = this;
  const runtime::run_steps::Body key_warning = [g]() -> asio::awaitable<void> { co_await g->send_api_key_error_warn(); };
  // A short refused until the leverage changes: the perpetual's order object
  // raises that side's leverage (the spot leg has none), and the grid goes on.
  judge::Hooks hooks =
      grid_common::code_hooks(*this, key_warning, grid_common::reduce_leverage_hook(*this, std::move(order), side));
  // A perpetual order whose position side the account's mode refuses: the
  // host is told to change the mode, and the grid waits paused for it.
  hooks.account_mode = [g]() -> asio::awaitable<void> {
    co_await g->send_adjust_account_mode_warn();
    co_await g->pause(nullptr);
  };
  co_return co_await judge::judge(row, send_now, hooks);
}

asio::awaitable<bool> HedgedUsdGrid::check_api_error() {
  auto self = shared_from_this();
  // A working key learns that order 1 does not exist; the spot leg first.
  if (one_dao) {
    auto result = co_await one_dao->cancel_order_return_code(Json(1));
    const bool spot_ok = co_await check_response_code(std::move(result.code), true);
    if (!spot_ok) co_return false;
  }
  if (!future_dao) co_return true;
  auto result = co_await future_dao->cancel_order_return_code(Json(1));
  co_return co_await check_response_code(std::move(result.code), true);
}

}  // namespace dao_v2::strategy::grid::hedged_usd_grid
