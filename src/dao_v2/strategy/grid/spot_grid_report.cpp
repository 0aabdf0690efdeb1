// The grid's status record and level records to the host, the classification
// of start-up failures, and the probe of the account key.
#include <chrono>
#include <exception>
#include <string>

#include "conf/api_code_config.h"
#include "conf/constant_config.h"
#include "conf/log_key.h"
#include "conf/process_status_constant.h"
#include "conf/strategy_status_constant.h"
#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/grid/grid_profit.h"
#include "dao_v2/strategy/grid/spot_grid.h"
#include "exceptions/common_exception.h"
#include "exceptions/log_exception.h"
#include "lib/exception_util.h"
#include "lib/json_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

namespace dao_v2::strategy::grid::spot_grid {

namespace {

using exceptions::common_exception::CommonException;
using exceptions::log_exception::LogException;
namespace status = conf::strategy_status_constant;
namespace process_status = conf::process_status_constant;

// Least spacing of two non-urgent status records of one grid.
constexpr std::chrono::seconds SEND_INFO_INTERVAL{300};

using grid_common::SEND_INFO_LOG;
constexpr std::string_view ORDER_INFO_LOG = "%s 网格订单 %s";
using base_strategy::INIT_FAILED_MSG;
using grid_common::init_refusal;
using grid_common::InitRefusal;
using grid_common::is_exit_method;

template <class T>
Json held(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

std::string text(const Json& value) { return lib::value_text::str(value); }

// The record the host keeps as the grid's saved state; built in a plain
// function, since a coroutine may hold no array tables.
Json grid_info_record(const SpotGrid& g) {
  Json r = Json::object();
  r["api_key_id"] = held(g.api_key_id);
  r["identifier"] = held(g.identifier);
  r["maxPrice"] = held(g.max_price);
  r["minPrice"] = held(g.min_price);
  r["gridNumber"] = held(g.number);
  r["gridType"] = held(g.type);
  r["initCurrency"] = held(g.init_currency);
  r["nowCurrency"] = held(g.now_currency);
  r["nowCoin"] = held(g.now_coin);
  r["leftCoin"] = held(g.left_coin);
  r["leftCurrency"] = held(g.left_currency);
  r["triggerType"] = g.trigger_type;
  r["triggerPrice"] = g.trigger_price;
  r["isTriggered"] = g.is_triggered;
  r["sellWhenStopped"] = g.sell_when_stopped;
  r["profitPrice"] = held(g.profit_price);
  r["lossPrice"] = held(g.loss_price);
  r["isInit"] = g.is_init;
  r["currencyUsed"] = held(g.currency_used);
  r["openNumber"] = g.open_number;
  r["finishNumber"] = g.finish_number;
  r["createTime"] = held(g.create_time);
  r["startTime"] = held(g.start_time);
  r["stopTime"] = held(g.stop_time);
  r["isEqualAmount"] = g.is_equal_amount;
  r["gridOpenAmount"] = held(g.open_amount);
  r["gridOpenTrade"] = g.open_trade;
  r["orderIndex"] = g.order_index;
  r["requestIndex"] = g.request_index;
  r["initPrice"] = held(g.init_price);
  r["initPosition"] = g.init_position;
  grid_profit::put_profit_figures(r, g);
  r["winPercentInterval"] = g.win_percent_interval;
  r["trailingUp"] = text(g.move_up_price);
  r["trailingDown"] = text(g.move_down_price);
  r["initMaxPrice"] = text(held(g.init_max_price));
  r["initMinPrice"] = text(held(g.init_min_price));
  r["initNumber"] = text(held(g.init_number));
  r["canMove"] = g.can_move;
  r["originalCurrency"] = held(g.original_currency);
  r["multiTrade"] = g.multi_trade;
  r["moveUpState"] = g.move_up_state;
  r["moveDownState"] = g.move_down_state;
  r["limitOrderNumber"] = text(g.limit_order_number);
  r["updateTime"] = text(lib::time_util::local_whole_seconds());
  r["strategyStatus"] = g.strategy_status;
  r["orderList"] = g.order_list_text();
  r["winPercentList"] = lib::json_util::encode(g.win_percent_list, "[]");
  r["finishTimeList"] = lib::json_util::encode(g.finish_time_list, "[]");
  return r;
}

// The average price of a filled half, as text; "0" without a fill.
std::string average_text(double finish_trade, double finish_amount, std::int64_t precision) {
  if (finish_trade > 0 && finish_amount > 0) {
    return text(lib::number_util::plain_round(finish_trade / finish_amount, precision));
  }
  return "0";
}

std::string time_text(std::int64_t level_time, std::int64_t report_time) {
  return text(level_time > 0 ? level_time : report_time);
}

Json grid_order_info_record(const SpotGrid& g, const CacheOrder& c, double win, std::int64_t report_time) {
  const std::int64_t precision =
      g.one_order && g.one_order->price_precision ? *g.one_order->price_precision : g.asset_precision;
  Json r = Json::object();
  r["createTime"] = text(held(g.create_time));
  r["id"] = text(held(c.id));
  r["bidPrice"] = text(c.bid_price);
  r["bidAmount"] = text(c.bid_amount);
  r["bidAverage"] = "0";
  r["bidFinishTrade"] = text(c.bid_finish_trade);
  r["bidFinishAmount"] = text(c.bid_finish_amount);
  r["bidRebate"] = text(c.bid_rebate);
  r["bidFee"] = text(c.bid_fee);
  r["bidCalFee"] = text(c.bid_cal_fee);
  r["bidLeftAmount"] = text(c.bid_left_amount);
  r["bidLeftTrade"] = text(c.bid_left_trade);
  r["askPrice"] = text(c.ask_price);
  r["askAmount"] = text(c.ask_amount);
  r["askAverage"] = "0";
  r["askFinishTrade"] = text(c.ask_finish_trade);
  r["askFinishAmount"] = text(c.ask_finish_amount);
  r["askRebate"] = text(c.ask_rebate);
  r["askFee"] = text(c.ask_fee);
  r["askCalFee"] = text(c.ask_cal_fee);
  r["askLeftAmount"] = text(c.ask_left_amount);
  r["askLeftTrade"] = text(c.ask_left_trade);
  r["leftCoin"] = text(c.left_coin);
  r["win"] = text(win);
  r["state"] = "1";
  r["requestIndex"] = text(g.request_index);
  if (c.state == "1") {
    r["bidAverage"] = average_text(c.bid_finish_trade, c.bid_finish_amount, precision);
  } else if (c.state == "0") {
    // The sell completed: both halves of the cycle are reported.
    r["bidAverage"] = average_text(c.bid_finish_trade, c.bid_finish_amount, precision);
    r["askAverage"] = average_text(c.ask_finish_trade, c.ask_finish_amount, precision);
    r["state"] = "0";
  }
  r["bidTime"] = time_text(c.bid_time, report_time);
  r["askTime"] = time_text(c.ask_time, report_time);
  return r;
}

asio::awaitable<void> send_info_task(std::shared_ptr<SpotGrid> grid, bool must_send) {
  co_await grid->send_info(true, must_send);
}

// The index is taken and the record built with no suspension in between, so
// the indices of all records rise in the order they are built.
asio::awaitable<Json> info_record(SpotGrid& grid) {
  grid.request_index += 1;
  co_return grid_info_record(grid);
}

}  // namespace

runtime::status_sender::Hooks SpotGrid::status_hooks() {
  runtime::status_sender::Hooks hooks;
  hooks.terms = [this] {
    return runtime::status_sender::Terms{.info_type = process_type_name + "Info", .interval = SEND_INFO_INTERVAL};
  };
  hooks.record = [this] { return info_record(*this); };
  hooks.log = [](std::uint64_t, std::uint64_t) { lib::log_util::info(std::string(SEND_INFO_LOG)); };
  hooks.delivery = runtime::record_resender::delivery_of(*this);
  return hooks;
}

void SpotGrid::post_send_info(bool must_send) {
  runtime::run_steps::hand_off(tasks, send_info_task(shared_from_this(), must_send), "send info");
}

asio::awaitable<void> SpotGrid::send_info(bool is_log, bool must_send) {
  auto self = shared_from_this();
  co_await status_sender.send(must_send, is_log);
}

asio::awaitable<void> SpotGrid::send_order_info(LevelPtr cache_order, double win) {
  auto self = shared_from_this();
  // The index is taken and the record built with no suspension in between,
  // so the indices of all records rise in the order they are built.
  request_index += 1;
  Json record = grid_order_info_record(*this, *cache_order, win, lib::time_util::local_whole_seconds());
  lib::log_util::info(lib::pyformat(ORDER_INFO_LOG, log_data(), lib::json_util::encode(record, "{}")), false, true);
  std::string info_type = process_type_name + "OrderInfo";
  runtime::record_resender::Delivery delivery = status_sender.delivery();
  co_await runtime::record_resender::send(std::move(record), std::move(info_type), std::move(delivery));
}

asio::awaitable<void> SpotGrid::check_init_order_exception(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const LogException& error) {
    const Json& code = error.get_request_code();
    if (!code.is_null()) {
      if (const std::optional<InitRefusal> refusal = init_refusal(code)) {
        strategy_status = refusal->strategy_status;
        const bool as_error = refusal->error_on_exit && is_exit_method(last_method);
        const std::string process = as_error ? std::string(process_status::ERROR) : std::string(process_status::PAUSED);
        throw CommonException({.message = std::string(refusal->message),
                               .log_key = strategy_status,
                               .process_status = process,
                               .strategy_status = strategy_status});
      }
    }
  } catch (CommonException& error) {
    error.strategy_status = strategy_status;
    const Json& code = error.get_request_code();
    if (code.is_number() && code == conf::api_code_config::TRADING_CONFIG_NOT_FOUND) {
      error.process_status = process_status::PAUSED;
    }
    throw;
  } catch (...) {
  }
  // Anything else: one error carrying the text of the failure.
  const std::string error_text = lib::exception_util::get_msg(e);
  const Json send_params = Json{{"error", error_text}};
  if (one_order) {
    one_order->send_log(conf::log_key::PROCESS_ERROR, std::string(), "processError", send_params,
                        lib::pyformat("%s %s", log_data(), error_text), nullptr, true);
  }
  throw CommonException({.message = std::string(INIT_FAILED_MSG),
                         .log_key = std::string(conf::log_key::PROCESS_ERROR),
                         .params = send_params,
                         .strategy_status = strategy_status});
  co_return;
}

asio::awaitable<bool> SpotGrid::check_api_error() {
  auto self = shared_from_this();
  // Only the answer's code matters: a working key learns that order "1" does not exist.
  Json code = nullptr;
  if (one_dao) {
    auto result = co_await one_dao->cancel_order_return_code(Json("1"));
    code = result.code;
  }
  co_return co_await check_response_code(code, true);
}

}  // namespace dao_v2::strategy::grid::spot_grid
