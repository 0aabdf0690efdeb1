// The hedged grid's start-up: the host's parameters taken in and checked in
// the order the host's errors name them, the levels of a resumed grid, the
// order window, both legs' order objects, the step, and a fresh grid's
// investment against the spot account's free currency.
#include <algorithm>
#include <exception>
#include <stdexcept>
#include <string_view>

#include "conf/api_code_config.h"
#include "conf/log_code.h"
#include "conf/log_key.h"
#include "conf/process_status_constant.h"
#include "conf/strategy_status_constant.h"
#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/grid/hedged_usd_grid.h"
#include "exceptions/common_exception.h"
#include "exceptions/log_exception.h"
#include "lib/exception_util.h"
#include "lib/json_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

// GCC 12 misreads asio's recycling frame allocator in init's frame; the
// allocation and release do match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace dao_v2::strategy::grid::hedged_usd_grid {

namespace {

namespace api = conf::api_code_config;
namespace process_status = conf::process_status_constant;
using exceptions::common_exception::CommonException;
using exceptions::common_exception::CommonExceptionOptions;
using exceptions::log_exception::LogException;
using grid_common::is_sent;
using grid_common::is_text;
using grid_common::param;
using grid_common::raise_rule;
using lib::number_util::get_int;
using lib::number_util::get_number;

// A "0"/"1" flag: "0" when absent, the parameter error for anything else.
std::string flag_or_error(const Json& value, const char* key) {
  if (value.is_null()) return "0";
  if (is_text(value, "0") || is_text(value, "1")) return value.get<std::string>();
  HedgedUsdGrid::param_error(key);
}

// A number the host sees back as it came: a double when one was sent, the
// whole `fallback` otherwise.
Json number_or(const Json& value, int fallback) {
  const std::optional<double> number = get_number(value);
  return number ? Json(*number) : Json(fallback);
}

}  // namespace

void HedgedUsdGrid::read_params() {
  const Json& spot = param(params, "spot");
  if (spot.is_null()) param_error("spot");
  const Json& future = param(params, "future");
  if (future.is_null()) param_error("future");
  spot_config = spot;
  future_config = future;
  const std::optional<double> leverage = get_number(param(future_config, "leverage"));
  if (!leverage || *leverage <= 1) param_error("future.leverage");
  future_leverage = *leverage;

  max_price = get_number(param(params, "maxPrice"), 0.0);
  if (*max_price <= 0) param_error("maxPrice");
  min_price = get_number(param(params, "minPrice"), 0.0);
  if (*min_price <= 0) param_error("minPrice");
  if (*min_price >= *max_price) {
    raise_rule(grid_common::GRID_PRICE_LIMIT_ERROR_MSG, conf::log_code::GRID_PRICE_LIMIT_ERROR,
               conf::log_key::GRID_PRICE_LIMIT_ERROR, strategy_status);
  }
  init_max_price = get_number(param(params, "initMaxPrice"), 0.0);
  if (*init_max_price <= 0) init_max_price = max_price;
  init_min_price = get_number(param(params, "initMinPrice"), 0.0);
  if (*init_min_price <= 0) init_min_price = min_price;

  number = get_int(param(params, "gridNumber"), 0);
  if (*number <= 0) param_error("gridNumber");
  init_number = get_int(param(params, "initNumber"), 0);
  if (*init_number <= 0) init_number = number;
  const Json& grid_type = param(params, "gridType");
  if (!is_text(grid_type, "1") && !is_text(grid_type, "2")) param_error("gridType");
  type = grid_type.get<std::string>();

  sell_when_stopped = flag_or_error(param(params, "sellWhenStopped"), "sellWhenStopped");
  init_currency = get_number(param(params, "initCurrency"));
  if (!init_currency || *init_currency <= 0) param_error("initCurrency");
  original_currency = get_number(param(params, "originalCurrency"), 0.0).value_or(0);
  if (original_currency <= 0) original_currency = *init_currency;
  now_currency = number_or(param(params, "nowCurrency"), 0);
  currency_used = number_or(param(params, "currencyUsed"), 0);
  open_number = get_int(param(params, "openNumber"), 0).value_or(0);
  finish_number = get_int(param(params, "finishNumber"), 0).value_or(0);
  create_time = get_int(param(params, "createTime"));
  if (!create_time) create_time = core.clocks.wall_seconds();
  start_time = get_int(param(params, "startTime"), 0);
  stop_time = get_int(param(params, "stopTime"), 0);
  is_equal_amount = "1";
  open_amount = number_or(param(params, "gridOpenAmount"), 0);
  open_trade = number_or(param(params, "gridOpenTrade"), 0);
  order_index = get_int(param(params, "orderIndex"), 1).value_or(1);
  init_price = number_or(param(params, "initPrice"), 0);
  init_position = number_or(param(params, "initPosition"), 0);
  win = number_or(param(params, "gridProfit"), 0);
  fund_profit = number_or(param(params, "fundProfit"), 0);
  fund_time = get_int(param(params, "fundTime"), 0).value_or(0);
  total_year_profit_ratio = number_or(param(params, "totalYearProfitRatio"), 0);
  grid_year_profit_ratio = number_or(param(params, "gridYearProfitRatio"), 0);
  float_year_profit_ratio = number_or(param(params, "floatYearProfitRatio"), 0);
  spot_profit = number_or(param(params, "spotProfit"), 0);
  future_profit = number_or(param(params, "futureProfit"), 0);
  is_init = flag_or_error(param(params, "isInit"), "isInit");
  // What every strategy carries on: the record numbers, the profit and its curve.
  request_index = get_int(param(params, "requestIndex"), 1).value_or(1);
  total_profit = number_or(param(params, "totalProfit"), 0);
  float_profit = number_or(param(params, "floatProfit"), 0);
  win_percent_interval = get_int(param(params, "winPercentInterval"), win_percent_interval).value_or(win_percent_interval);
  const Json& curve = param(params, "winPercentList");
  if (is_sent(curve) && curve.is_string()) {
    const Json decoded = lib::json_util::decode(curve.get<std::string>(), Json::array());
    if (decoded.is_array()) win_percent_list = decoded;
  }

  const Json& finish_times = param(params, "finishTimeList");
  if (is_sent(finish_times) && finish_times.is_string()) {
    const Json decoded = lib::json_util::decode(finish_times.get<std::string>(), Json::array());
    if (decoded.is_array()) finish_time_list = decoded;
  }
  const Json& trigger_value = param(params, "triggerType");
  is_triggered = is_text(param(params, "isTriggered"), "1") ? "1" : "0";
  if (!is_text(trigger_value, "") && !is_text(trigger_value, "lt") && !is_text(trigger_value, "gt")) {
    param_error("triggerType");
  }
  trigger_type = trigger_value.get<std::string>();
  if (trigger_type.empty()) {
    is_triggered = "1";
  } else {
    trigger_price = number_or(param(params, "triggerPrice"), 0);
    if (num(trigger_price) <= 0) param_error("triggerPrice");
  }
  profit_price = number_or(param(params, "profitPrice"), 0);
  loss_price = number_or(param(params, "lossPrice"), 0);
  if (num(profit_price) > 0 && num(loss_price) > 0 && num(loss_price) >= num(profit_price)) {
    raise_rule(grid_common::GRID_PROFIT_LESS_THAN_LOSS_MSG, conf::log_code::GRID_PROFIT_LESS_THAN_LOSS_ERROR,
               conf::log_key::GRID_PROFIT_LESS_THAN_LOSS_ERROR, strategy_status);
  }
}

void HedgedUsdGrid::restore_levels() {
  const Json& saved = param(params, "orderList");
  if (!is_sent(saved)) return;
  if (!saved.is_string()) throw std::invalid_argument("the saved grid levels are no text");
  const Json decoded = lib::json_util::decode(saved.get<std::string>(), Json::object());
  if (!decoded.is_object()) throw std::invalid_argument("the saved grid levels are no map");
  for (const auto& [key, form] : decoded.items()) {
    auto level = std::make_shared<CacheOrder>();
    level->parse(form);
    // Filed under the id inside the record; the outer key is only a label.
    const std::string id = level->id.value_or(lib::value_text::str(nullptr));
    order_list.set(id, std::move(level));
  }
}

void HedgedUsdGrid::read_order_window() {
  limit_order_number = get_int(param(params, "limitOrderNumber"), 0).value_or(0);
  if (limit_order_number > 0) max_order_number = std::max<std::int64_t>(limit_order_number / 2, 1);
}

asio::awaitable<void> HedgedUsdGrid::check_free_currency() {
  auto self = shared_from_this();
  if (num(now_currency) != 0 || !order_list.empty()) co_return;
  const Json free_currency = co_await one_dao->get_currency_free_balance(true);
  lib::log_util::info(lib::pyformat(grid_common::FREE_BALANCE_LOG, free_currency, *init_currency));
  const std::optional<double> free_value = get_number(free_currency);
  if (!free_value) co_return;
  const double diff = lib::number_util::plain_round(*free_value - *init_currency, asset_precision);
  if (diff >= 0) co_return;
  const Json show_free = lib::number_util::format_number(free_currency);
  const Json show_init = lib::number_util::format_number(*init_currency);
  CommonExceptionOptions options;
  options.message = lib::pyformat(grid_common::INSUFFICIENT_ASSETS_MSG, show_init, show_free);
  options.code = conf::log_code::INSUFFICIENT_ASSETS;
  options.log_key = std::string(conf::log_key::INSUFFICIENT_ASSETS);
  options.params = Json{{"currency", grid_common::held(one_order->currency_name)},
                        {"investment", show_init},
                        {"free", show_free}};
  options.strategy_status = strategy_status;
  throw CommonException(options);
}

asio::awaitable<void> HedgedUsdGrid::init(bool /*is_continue*/) {
  auto self = shared_from_this();
  std::exception_ptr failure;
  try {
    const Json& method = param(params, "method");
    if (method.is_null()) {
      last_method.reset();
    } else {
      last_method = grid_common::as_text(method);
    }
    strategy_status = std::string(conf::strategy_status_constant::INIT_FAILED);
    read_params();
    restore_levels();
    read_order_window();
    std::weak_ptr<void> owner = weak_from_this();
    one_order = co_await dao_v2::common::order_base::OrderBase::get_order_by_params(
        engine_context, owner, conn_dao, spot_config, request_origin, true, order_factory);
    one_dao = one_order->dao;
    future_order = co_await dao_v2::common::order_base::OrderBase::get_order_by_params(
        engine_context, owner, conn_dao, future_config, request_origin, true, order_factory);
    future_dao = future_order->dao;
    cal_price_interval();
    co_await check_free_currency();
    co_await init_strategy_status();
  } catch (...) {
    failure = std::current_exception();
  }
  // The run restarts both objects; they stay closed until then.
  if (one_order) one_order->close();
  if (future_order) future_order->close();
  if (!failure) co_return;
  std::exception_ptr classified;
  try {
    co_await check_init_order_exception(failure);
  } catch (...) {
    classified = std::current_exception();
  }
  std::rethrow_exception(classified ? classified : failure);
}

asio::awaitable<void> HedgedUsdGrid::check_init_order_exception(std::exception_ptr e) {
  grid_common::classify_init_failure(*this, e);
  co_return;
}

}  // namespace dao_v2::strategy::grid::hedged_usd_grid
