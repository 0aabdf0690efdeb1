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

using LevelView = rows::LevelView<SpotGrid, CacheOrder>;
using LevelRow = rows::LevelRow<SpotGrid, CacheOrder>;

std::int64_t price_places(const SpotGrid& g) {
  return g.one_order && g.one_order->price_precision ? *g.one_order->price_precision : g.asset_precision;
}

// A level that holds its buy reports the buy's average; one whose sell
// completed reports both halves of the cycle.
constexpr LevelRow BID_AVERAGE[] = {
    {"bidAverage",
     [](const LevelView& v) -> Json {
       if (v.level.state != "1" && v.level.state != "0") return "0";
       return average_text(v.level.bid_finish_trade, v.level.bid_finish_amount, price_places(v.grid));
     }},
};
constexpr LevelRow ASK_AVERAGE[] = {
    {"askAverage",
     [](const LevelView& v) -> Json {
       if (v.level.state != "0") return "0";
       return average_text(v.level.ask_finish_trade, v.level.ask_finish_amount, price_places(v.grid));
     }},
};
constexpr LevelRow ROUND[] = {
    {"leftCoin", [](const LevelView& v) -> Json { return text(v.level.left_coin); }},
    {"win", [](const LevelView& v) -> Json { return text(v.win); }},
    {"state", [](const LevelView& v) -> Json { return v.level.state == "0" ? "0" : "1"; }},
};
constexpr auto LEVEL_ROWS = rows::join<LevelView>(
    rows::LEVEL_HEAD<SpotGrid, CacheOrder>, BID_AVERAGE, rows::BID_FILLS<SpotGrid, CacheOrder>,
    rows::ASK_ORDER<SpotGrid, CacheOrder>, ASK_AVERAGE,
    rows::ASK_FILLS<SpotGrid, CacheOrder>, ROUND, rows::LEVEL_TAIL<SpotGrid, CacheOrder>);

Json grid_order_info_record(const SpotGrid& g, const CacheOrder& c, double win, std::int64_t report_time) {
  return rows::level_record(g, c, win, report_time, LEVEL_ROWS);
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
