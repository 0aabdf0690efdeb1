// The grid's status record and level records to the host, the classification
// of start-up failures, and the probe of the account key.
#include <exception>
#include <string>

#include "conf/api_code_config.h"
#include "conf/constant_config.h"
#include "conf/log_key.h"
#include "conf/process_status_constant.h"
#include "conf/strategy_status_constant.h"
#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/grid/grid_record.h"
#include "dao_v2/strategy/grid/spot_grid.h"
#include "exceptions/common_exception.h"
#include "exceptions/log_exception.h"
#include "lib/exception_util.h"
#include "lib/json_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::grid::spot_grid {

namespace {

using exceptions::common_exception::CommonException;
using exceptions::log_exception::LogException;
namespace status = conf::strategy_status_constant;
namespace process_status = conf::process_status_constant;

constexpr std::string_view ORDER_INFO_LOG = "%s 网格订单 %s";
using base_strategy::INIT_FAILED_MSG;
using grid_common::init_refusal;
using grid_common::InitRefusal;
using grid_common::is_exit_method;

// The record the host keeps as the grid's saved state.
namespace rows = grid_record;
using rows::text;
using rows::value;
using Row = rows::Row<SpotGrid>;
constexpr Row HOLDINGS[] = {
    {"nowCurrency", [](const SpotGrid& g) { return value(g.now_currency); }},
    {"nowCoin", [](const SpotGrid& g) { return value(g.now_coin); }},
    {"leftCoin", [](const SpotGrid& g) { return value(g.left_coin); }},
    {"leftCurrency", [](const SpotGrid& g) { return value(g.left_currency); }},
};
constexpr Row CURRENCY_USED[] = {
    {"currencyUsed", [](const SpotGrid& g) { return value(g.currency_used); }},
};
constexpr Row OPEN_AMOUNT[] = {
    {"gridOpenAmount", [](const SpotGrid& g) { return value(g.open_amount); }},
};
// The trailing prices and the starting range, as text.
constexpr Row TRAILING[] = {
    {"trailingUp", [](const SpotGrid& g) -> Json { return text(g.move_up_price); }},
    {"trailingDown", [](const SpotGrid& g) -> Json { return text(g.move_down_price); }},
    {"initMaxPrice", [](const SpotGrid& g) -> Json { return text(value(g.init_max_price)); }},
    {"initMinPrice", [](const SpotGrid& g) -> Json { return text(value(g.init_min_price)); }},
};
constexpr Row LIMIT_ORDERS[] = {
    {"limitOrderNumber", [](const SpotGrid& g) -> Json { return text(g.limit_order_number); }},
};
constexpr Row LEVELS[] = {
    {"orderList", [](const SpotGrid& g) -> Json { return g.order_list_text(); }},
};
constexpr auto INFO_ROWS = rows::join<SpotGrid>(
    rows::IDENTITY<SpotGrid>, rows::LADDER<SpotGrid>, rows::INVESTMENT<SpotGrid>, HOLDINGS,
    rows::TRIGGER_AND_EXITS<SpotGrid>, rows::IS_INIT<SpotGrid>, CURRENCY_USED, rows::COUNTS<SpotGrid>,
    rows::TIMES<SpotGrid>, OPEN_AMOUNT, rows::PROGRESS<SpotGrid>, rows::PROFIT_FIGURES<SpotGrid>,
    rows::CURVE_INTERVAL<SpotGrid>, TRAILING, rows::MOVE_START<SpotGrid>, rows::MOVE_STATE<SpotGrid>, LIMIT_ORDERS,
    rows::STATUS<SpotGrid>, LEVELS, rows::CURVE<SpotGrid>);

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
  r["createTime"] = text(value(g.create_time));
  r["id"] = text(value(c.id));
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

void log_level_record(const SpotGrid& g, const Json& record) {
  lib::log_util::info(lib::pyformat(ORDER_INFO_LOG, g.log_data(), lib::json_util::encode(record, "{}")), false, true);
}

constexpr grid_record::LevelRecord<SpotGrid, CacheOrder> LEVEL_RECORD{grid_order_info_record, log_level_record};

}  // namespace

runtime::status_sender::Hooks SpotGrid::status_hooks() {
  return grid_record::status_hooks(*this, INFO_ROWS, [this] { return process_type_name + "Info"; });
}

void SpotGrid::post_send_info(bool must_send) { grid_record::post_send_info(shared_from_this(), must_send); }

asio::awaitable<void> SpotGrid::send_info(bool is_log, bool must_send) {
  auto self = shared_from_this();
  co_await core.status_sender.send(must_send, is_log);
}

asio::awaitable<void> SpotGrid::send_order_info(LevelPtr cache_order, double win) {
  auto self = shared_from_this();
  std::string info_type = process_type_name + "OrderInfo";
  co_await grid_record::send_level_record(*this, *cache_order, win, LEVEL_RECORD, std::move(info_type));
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
