// The futures grid's start-up: the host's parameters taken in and checked,
// the pair and the order object, the levels of a resumed grid, the free
// margin of a fresh one, the order window, the status and the trailing version.
#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <string_view>

#include "conf/api_code_config.h"
#include "conf/constant_config.h"
#include "conf/log_code.h"
#include "conf/log_key.h"
#include "conf/strategy_status_constant.h"
#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/grid/future_grid.h"
#include "dao_v2/strategy/grid/grid_record.h"
#include "exceptions/common_exception.h"
#include "lib/json_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

// GCC 12 misreads asio's recycling frame allocator in init's frame; the
// allocation and release do match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace dao_v2::strategy::grid::future_grid {

using exceptions::common_exception::CommonException;
using exceptions::common_exception::CommonExceptionOptions;
using lib::number_util::get_int;
using lib::number_util::get_number;

namespace {

constexpr std::int64_t LARGEST_SECOND_STAMP = 999999999999;
constexpr int MAX_SECOND_DIVISIONS = 10;
using grid_common::FREE_BALANCE_LOG;
using grid_common::GRID_PRICE_LIMIT_ERROR_MSG;
using grid_common::GRID_PROFIT_GREATER_THAN_LOSS_MSG;
using grid_common::GRID_PROFIT_LESS_THAN_LOSS_MSG;
using grid_common::INSUFFICIENT_ASSETS_MSG;
using grid_common::raise_rule;

using grid_common::as_text;
using grid_common::is_sent;
using grid_common::is_text;
using grid_common::param;
// A "0"/"1" flag: `fallback` when absent, the parameter error for anything else.
std::string flag_or_error(const Json& value, const char* key, const char* fallback) {
  if (value.is_null()) return fallback;
  if (is_text(value, "0") || is_text(value, "1")) return value.get<std::string>();
  FutureGrid::param_error(key);
}

// A price limit of 0 or less means none.
std::optional<double> positive_or_none(const Json& value) {
  std::optional<double> number = get_number(value);
  if (number && *number <= 0) number.reset();
  return number;
}

// A list the host keeps as JSON text; `fallback` when nothing usable was sent.
Json decoded_list(const Json& value, Json fallback) {
  if (!is_sent(value)) return fallback;
  const Json decoded = value.is_string() ? lib::json_util::decode(value.get<std::string>(), Json::array()) : value;
  return decoded.is_array() ? decoded : Json::array();
}

// The saved levels of one table, as a map of short forms; a value that is
// not such a map fails the start-up.
Json decoded_levels(const Json& value) {
  if (!is_sent(value)) return Json::object();
  if (!value.is_string()) throw std::invalid_argument("the saved grid levels are no text");
  Json decoded = lib::json_util::decode(value.get<std::string>(), Json::object());
  if (!decoded.is_object()) throw std::invalid_argument("the saved grid levels are no map");
  return decoded;
}

LevelPtr parsed_level(const Json& form) {
  auto level = std::make_shared<CacheOrder>();
  level->parse(form);
  return level;
}

// The id a restored level is filed under: its own, the text of none without one.
std::string level_key(const CacheOrder& level) { return level.id.value_or(lib::value_text::str(nullptr)); }

}  // namespace

std::optional<std::int64_t> FutureGrid::to_seconds(std::optional<std::int64_t> time) {
  if (!time) return time;
  std::int64_t value = *time;
  for (int count = 0; value > LARGEST_SECOND_STAMP && count < MAX_SECOND_DIVISIONS; ++count) value /= 1000;
  return value;
}

void FutureGrid::read_start_params() {
  const Json& key_value = param(params, "api_key_id");
  if (key_value.is_null()) param_error("api_key_id");
  api_key_id = as_text(key_value);
  trade_type = param(params, "trade_type");
  isolated = param(params, "isolated");
  margin_coin = param(params, "margin_coin");
  account_type = param(params, "account_type");

  max_price = get_number(param(params, "maxPrice"));
  if (!max_price) param_error("maxPrice");
  min_price = get_number(param(params, "minPrice"));
  if (!min_price) param_error("minPrice");
  init_max_price = get_number(param(params, "iniMaxPrice"), 0.0);
  if (init_max_price.value_or(0) <= 0) init_max_price = max_price;
  init_min_price = get_number(param(params, "initMinPrice"), 0.0);
  if (init_min_price.value_or(0) <= 0) init_min_price = min_price;
  // Level sizes grow by this ratio from level to level; 0 or less would size levels at nothing.
  multi_trade = get_number(param(params, "multiTrade"), 1.0).value_or(1.0);
  if (multi_trade <= 0) param_error("multiTrade");
  number = get_int(param(params, "gridNumber"), 0);
  if (number.value_or(0) <= 0) param_error("gridNumber");
  init_number = get_int(param(params, "initNumber"), 0);
  if (init_number.value_or(0) <= 0) init_number = number;

  const Json& grid_type = param(params, "gridType");
  if (!is_text(grid_type, "1") && !is_text(grid_type, "2")) param_error("gridType");
  type = grid_type.get<std::string>();
  // A geometric grid divides by its lower price and multiplies up from it.
  if (*type == "2" && (*min_price <= 0 || init_min_price.value_or(0) <= 0)) param_error("minPrice");

  sell_when_stopped = flag_or_error(param(params, "sellWhenStopped"), "sellWhenStopped", "0");

  // The investment and the leverage size every level; 0 or less sizes them at nothing or below.
  init_currency = get_number(param(params, "initCurrency"));
  if (!init_currency || *init_currency <= 0) param_error("initCurrency");
  original_currency = get_number(param(params, "originalCurrency"), 0.0);
  if (original_currency.value_or(0) <= 0) original_currency = init_currency;
  const std::optional<double> leverage_value = get_number(param(params, "leverage"));
  if (!leverage_value || *leverage_value <= 0) param_error("leverage");
  leverage = *leverage_value;
  last_price = get_number(param(params, "lastPrice"), 0.0).value_or(0);
  if (last_price <= 0) param_error("lastPrice");
  now_position = get_number(param(params, "nowPosition"), 0.0);
  now_currency = get_number(param(params, "nowCurrency"), 0.0);
  open_number = get_int(param(params, "openNumber"), 0).value_or(0);
  finish_number = get_int(param(params, "finishNumber"), 0).value_or(0);

  create_time = get_int(param(params, "createTime"));
  start_time = get_int(param(params, "startTime"));
  start_time = to_seconds(start_time);
  create_time = to_seconds(create_time);
  stop_time = to_seconds(get_int(param(params, "stopTime")));

  is_equal_amount = margin->sizes_by_value() && is_text(param(params, "isEqualAmount"), "0") ? "0" : "1";
  open_sheet = get_number(param(params, "gridOpenSheet"), 0.0);
  grid_record::restore_progress(*this, params);
  if (!create_time) create_time = core.clocks.wall_seconds();

  is_init = flag_or_error(param(params, "isInit"), "isInit", "1");
  const Json& type_value = param(params, "orderType");
  if (!type_value.is_string() ||
      std::find(support_order_type.begin(), support_order_type.end(), type_value.get<std::string>()) ==
          support_order_type.end()) {
    param_error("orderType");
  }
  order_type = type_value.get<std::string>();
  finish_time_list = decoded_list(param(params, "finishTimeList"), finish_time_list);

  if (*min_price > *max_price || (flat_range_refused && *min_price == *max_price)) {
    raise_rule(GRID_PRICE_LIMIT_ERROR_MSG, conf::log_code::GRID_PRICE_LIMIT_ERROR,
               conf::log_key::GRID_PRICE_LIMIT_ERROR, strategy_status);
  }

  const Json& trigger_value = param(params, "triggerType");
  is_triggered = is_text(param(params, "isTriggered"), "1") ? "1" : "0";
  if (!is_text(trigger_value, "") && !is_text(trigger_value, "lt") && !is_text(trigger_value, "gt")) {
    param_error("triggerType");
  }
  trigger_type = trigger_value.get<std::string>();
  if (trigger_type.empty()) {
    // No trigger: the grid trades at once and the trigger price is not read.
    is_triggered = "1";
  } else {
    trigger_price = get_number(param(params, "triggerPrice"), 0.0);
    if (trigger_price.value_or(0) <= 0) param_error("triggerPrice");
  }
}

void FutureGrid::restore_levels() {
  std::optional<double> neutral_max_buy_price;
  std::optional<double> neutral_min_sell_price;
  const Json active = decoded_levels(param(params, "orderList"));
  for (const auto& [key, form] : active.items()) {
    LevelPtr level = parsed_level(form);
    // Filed under the id inside the record; the outer key is only a label.
    const std::string id = level_key(*level);
    // Ties keep the level met first.
    if (level->order_type == "l") {
      if (!neutral_max_buy_price || *neutral_max_buy_price < level->bid_price) {
        neutral_max_buy_price = level->bid_price;
        neutral_max_buy_index = id;
      }
    } else if (!neutral_min_sell_price || *neutral_min_sell_price > level->ask_price) {
      neutral_min_sell_price = level->ask_price;
      neutral_min_sell_index = id;
    }
    order_list.set(id, std::move(level));
  }
  const Json parked = decoded_levels(param(params, "cacheOrderList"));
  for (const auto& [key, form] : parked.items()) {
    LevelPtr level = parsed_level(form);
    const std::string id = level_key(*level);
    cache_order_list.set(id, std::move(level));
  }
  win_percent_list = decoded_list(param(params, "winPercentList"), win_percent_list);
}

void FutureGrid::read_exit_params() {
  profit_price = positive_or_none(param(params, "profitPrice"));
  loss_price = positive_or_none(param(params, "lossPrice"));
  max_loss_price = positive_or_none(param(params, "maxLossPrice"));
  min_loss_price = positive_or_none(param(params, "minLossPrice"));
  profit_number = positive_or_none(param(params, "profitNumber"));
  const std::optional<double> now_number = get_number(param(params, "profitNowNumber"));
  profit_now_number = now_number && *now_number > 0 ? static_cast<std::int64_t>(*now_number) : 0;
  const Json& state_value = param(params, "profitState");
  profit_state = is_text(state_value, "l") || is_text(state_value, "s") ? state_value.get<std::string>() : "";

  if (profit_price && loss_price) {
    if (order_type == conf::constant_config::ORDER_LONG && *loss_price >= *profit_price) {
      raise_rule(GRID_PROFIT_LESS_THAN_LOSS_MSG, conf::log_code::GRID_PROFIT_LESS_THAN_LOSS_ERROR,
                 conf::log_key::GRID_PROFIT_LESS_THAN_LOSS_ERROR, strategy_status);
    }
    if (order_type == conf::constant_config::ORDER_SHORT && *loss_price <= *profit_price) {
      raise_rule(GRID_PROFIT_GREATER_THAN_LOSS_MSG, conf::log_code::GRID_PROFIT_GREATER_THAN_LOSS_ERROR,
                 conf::log_key::GRID_PROFIT_GREATER_THAN_LOSS_ERROR, strategy_status);
    }
  }

  // A trailing ceiling is 0 (none) or above the grid; a floor 0 (none) or below it.
  move_up_price = get_number(param(params, "trailingUp"), 0.0).value_or(0);
  if (move_up_price < 0 || (move_up_price > 0 && move_up_price <= *max_price)) param_error("trailingUp");
  if (move_up_price <= 0) {
    move_up_state = "1";
  } else {
    move_up_state = is_text(param(params, "moveUpState"), "1") ? "1" : "0";
  }
  move_down_price = get_number(param(params, "trailingDown"), 0.0).value_or(0);
  if (move_down_price < 0 || move_down_price >= *min_price) param_error("trailingDown");
  if (move_down_price <= 0) {
    move_down_state = "1";
  } else {
    move_down_state = is_text(param(params, "moveDownState"), "1") ? "1" : "0";
  }
  const Json& move_value = param(params, "canMove");
  can_move = move_value.is_null() ? std::string("0") : as_text(move_value);
}

asio::awaitable<void> FutureGrid::check_free_margin() {
  auto self = shared_from_this();
  if (now_currency.value_or(0) != 0 || !order_list.empty()) co_return;
  const Json free_currency = co_await one_order->get_margin_free_balance();
  lib::log_util::info(lib::pyformat(FREE_BALANCE_LOG, free_currency, *init_currency));
  const std::optional<double> free_value = get_number(free_currency);
  if (!free_value) co_return;
  const Json diff = lib::number_util::digits_round(*free_value - *init_currency, asset_precision);
  if (get_number(diff, 0.0).value_or(0) >= 0) co_return;
  const Json show_free = lib::number_util::format_number(free_currency);
  const Json show_init = lib::number_util::format_number(*init_currency);
  CommonExceptionOptions options;
  options.message = lib::pyformat(INSUFFICIENT_ASSETS_MSG, show_init, show_free);
  options.code = conf::log_code::INSUFFICIENT_ASSETS;
  options.log_key = std::string(conf::log_key::INSUFFICIENT_ASSETS);
  options.params = Json{{"currency", margin->investment_unit(*one_order)},
                        {"investment", show_init},
                        {"free", show_free}};
  options.strategy_status = strategy_status;
  throw CommonException(options);
}

void FutureGrid::read_order_window() {
  limit_order_number = get_int(param(params, "limitOrderNumber"), 0).value_or(0);
  if (limit_order_number > 0) {
    // The whole half, so an odd limit gives whole bounds (7 gives 3).
    const std::int64_t half = std::max<std::int64_t>(limit_order_number / 2, 1);
    min_order_number = half;
    max_order_number = half;
  }
}

asio::awaitable<void> FutureGrid::choose_move_version() {
  auto self = shared_from_this();
  const Json& version = param(params, "moveVersion");
  if (!only_parking_trail && (is_text(version, "v1") || is_text(version, "v2"))) {
    move_version = version.get<std::string>();
    co_return;
  }
  // A version chosen here as "v2" needs the account in one-way position mode.
  bool needs_one_way = false;
  std::string failing_key = "trailingDown";
  if (order_type == conf::constant_config::ORDER_LONG) {
    needs_one_way = move_down_price > 0;
  } else if (order_type == conf::constant_config::ORDER_SHORT) {
    needs_one_way = move_up_price > 0;
    failing_key = "trailingUp";
  } else {
    needs_one_way = move_up_price > 0 || move_down_price > 0;
    if (move_up_price > 0) failing_key = "trailingUp";
  }
  move_version = needs_one_way || only_parking_trail ? "v2" : "v1";
  if (!needs_one_way) co_return;
  const std::optional<std::string> position_type = co_await one_dao->get_position_mode_str();
  if (position_type && *position_type != conf::constant_config::POSITION_MODE_BOTH) param_error(failing_key);
}

asio::awaitable<void> FutureGrid::init(bool /*is_continue*/) {
  auto self = shared_from_this();
  std::exception_ptr failure;
  try {
    co_await grid_common::open_init(*this, false);

    read_start_params();
    restore_levels();

    std::weak_ptr<void> owner = weak_from_this();
    one_order = co_await dao_v2::common::order_base::OrderBase::get_order_by_params(
        engine_context, owner, conn_dao, params, request_origin, true, order_factory);
    one_dao = one_order->dao;
    cal_price_interval();

    read_exit_params();
    co_await check_free_margin();
    read_order_window();
    co_await init_strategy_status();
    co_await choose_move_version();
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  const std::exception_ptr error = co_await grid_common::init_failure(*this, failure);
  std::rethrow_exception(error);
}

}  // namespace dao_v2::strategy::grid::future_grid
