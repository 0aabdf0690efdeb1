// Construction of the spot grid, its level record and short form, the level
// map, and the initialisation that turns the host's parameters into the
// grid's state.
#include "dao_v2/strategy/grid/spot_grid.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>

#include "conf/api_code_config.h"
#include "conf/constant_config.h"
#include "conf/log_code.h"
#include "conf/log_key.h"
#include "conf/process_config.h"
#include "conf/strategy_status_constant.h"
#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/grid/grid_record.h"
#include "exceptions/common_exception.h"
#include "lib/json_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

// GCC 12 misreads asio's recycling frame allocator in the frame of `init`;
// the allocation and release do match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace dao_v2::strategy::grid::spot_grid {

using exceptions::common_exception::CommonException;
using exceptions::common_exception::CommonExceptionOptions;
using lib::number_util::get_int;
using lib::number_util::get_number;

namespace {

constexpr std::int64_t LARGEST_SECOND_STAMP = 999999999999;

// The numeric fields of the short form, in key order, buy half then sell half.
using NumberField = grid_common::NumberField<CacheOrder>;
using grid_common::put_numbers;
using grid_common::read_int;
using grid_common::read_numbers;
using grid_common::text_or;
constexpr NumberField BID_NUMBERS[] = {
    {"bp", &CacheOrder::bid_price},         {"ba", &CacheOrder::bid_amount},
    {"bc", &CacheOrder::bid_trade},         {"bfa", &CacheOrder::bid_finish_amount},
    {"bfc", &CacheOrder::bid_finish_trade}, {"br", &CacheOrder::bid_rebate},
    {"bf", &CacheOrder::bid_fee},           {"bcf", &CacheOrder::bid_cal_fee},
    {"bla", &CacheOrder::bid_left_amount},  {"blc", &CacheOrder::bid_left_trade},
};
constexpr NumberField ASK_NUMBERS[] = {
    {"ap", &CacheOrder::ask_price},         {"aa", &CacheOrder::ask_amount},
    {"afa", &CacheOrder::ask_finish_amount}, {"aft", &CacheOrder::ask_finish_trade},
    {"ar", &CacheOrder::ask_rebate},        {"af", &CacheOrder::ask_fee},
    {"acf", &CacheOrder::ask_cal_fee},      {"ala", &CacheOrder::ask_left_amount},
    {"alc", &CacheOrder::ask_left_trade},
};


using grid_common::as_text;
using grid_common::is_sent;
using grid_common::is_text;
using grid_common::param;

}  // namespace

// ---- the level record ----

Json CacheOrder::get_json() const {
  Json out = Json::object();
  if (id) out["id"] = *id;
  if (!bid_order_id.empty()) out["bid"] = bid_order_id;
  put_numbers(out, *this, BID_NUMBERS);
  if (bid_time != 0) out["bt"] = bid_time;
  if (!ask_order_id.empty()) out["aid"] = ask_order_id;
  put_numbers(out, *this, ASK_NUMBERS);
  if (ask_time != 0) out["at"] = ask_time;
  if (left_coin != 0) out["lc"] = left_coin;
  if (first != "0") out["f"] = first;
  out["i"] = init;
  out["s"] = state;
  return out;
}

void CacheOrder::parse(const Json& data) {
  if (!data.is_object()) throw std::invalid_argument("a grid level must be a map");
  const auto found_id = data.find("id");
  if (found_id == data.end() || found_id->is_null()) {
    id.reset();
  } else {
    id = as_text(*found_id);
  }
  bid_order_id = text_or(data, "bid", "");
  read_numbers(data, *this, BID_NUMBERS);
  bid_time = read_int(data, "bt");
  ask_order_id = text_or(data, "aid", "");
  read_numbers(data, *this, ASK_NUMBERS);
  ask_time = read_int(data, "at");
  const auto found_lc = data.find("lc");
  left_coin = found_lc == data.end() ? 0.0 : get_number(*found_lc, 0.0).value_or(0.0);
  first = text_or(data, "f", "0");
  state = text_or(data, "s", "0");
  init = text_or(data, "i", "0");
}

// ---- construction ----

SpotGrid::SpotGrid(Json params_, std::weak_ptr<StrategyMaster> master_, Json strategy_id_)
    : SpotGrid(std::make_shared<const spot_grid_account::SpotAccount>(), std::move(params_), std::move(master_),
               std::move(strategy_id_)) {}

SpotGrid::SpotGrid(spot_grid_account::AccountPtr account_, Json params_, std::weak_ptr<StrategyMaster> master_,
                   Json strategy_id_)
    : account(std::move(account_)),
      master(std::move(master_)),
      engine_context(exceptions::strategy_contract::master_context(master)),
      params(std::move(params_)),
      strategy_id(std::move(strategy_id_)),
      request_origin(conf::process_config::ProcessConfig::grid_order_request_origin) {
  const double now = core.clocks.wall();
  exceed_up_time = static_cast<std::int64_t>(now);
  exceed_down_time = static_cast<std::int64_t>(now);
  check_code_list = grid_common::key_error_codes();
}

// ---- initialisation ----

std::optional<std::int64_t> SpotGrid::to_seconds(std::optional<std::int64_t> time) {
  if (!time) return time;
  std::int64_t t = *time;
  for (int count = 0; t > LARGEST_SECOND_STAMP && count < 10; ++count) t /= 1000;
  return t;
}

void SpotGrid::restore_order_list(const std::string& text) {
  const Json decoded = lib::json_util::decode(text, Json::object());
  if (!decoded.is_object()) throw std::invalid_argument("the saved grid levels are no map");
  for (const auto& [key, value] : decoded.items()) {
    auto level = std::make_shared<CacheOrder>();
    level->parse(value);
    // Filed under the id inside the record; the outer key is only a label.
    // The key is read before the level is handed over.
    std::string id = level->id.value_or(std::string(lib::value_text::str(nullptr)));
    order_list.set(std::move(id), std::move(level));
  }
}

std::string SpotGrid::order_list_text() const {
  Json all = Json::object();
  for (const auto& [id, level] : order_list) all[id] = level->get_json();
  return lib::json_util::encode(all, std::string("{}"));
}

asio::awaitable<void> SpotGrid::init(bool /*is_continue*/) {
  std::exception_ptr failure;
  try {
    co_await grid_common::open_init(*this, true);

    const Json& key_value = param(params, "api_key_id");
    if (key_value.is_null()) param_error("api_key_id");
    api_key_id = as_text(key_value);

    const bool positive_bounds = account->rules().positive_bounds;
    max_price = get_number(param(params, "maxPrice"));
    if (!max_price || (positive_bounds && *max_price <= 0)) param_error("maxPrice");
    min_price = get_number(param(params, "minPrice"));
    if (!min_price || (positive_bounds && *min_price <= 0)) param_error("minPrice");
    init_max_price = get_number(param(params, "initMaxPrice"), 0.0);
    init_min_price = get_number(param(params, "initMinPrice"), 0.0);
    if (init_max_price.value_or(0) <= 0) init_max_price = max_price;
    if (init_min_price.value_or(0) <= 0) init_min_price = min_price;
    multi_trade = get_number(param(params, "multiTrade"), 1.0).value_or(1.0);
    // No investment or size factor of 0 or less can lay out a grid.
    if (multi_trade <= 0) param_error("multiTrade");
    number = get_int(param(params, "gridNumber"), 0);
    if (number.value_or(0) <= 0) param_error("gridNumber");
    init_number = get_int(param(params, "initNumber"), 0);
    if (init_number.value_or(0) <= 0) init_number = number;

    const Json& grid_type = param(params, "gridType");
    if (!is_text(grid_type, "1") && !is_text(grid_type, "2")) param_error("gridType");
    type = grid_type.get<std::string>();

    const Json& sell_value = param(params, "sellWhenStopped");
    if (sell_value.is_null()) {
      sell_when_stopped = "0";
    } else if (is_text(sell_value, "0") || is_text(sell_value, "1")) {
      sell_when_stopped = sell_value.get<std::string>();
    } else {
      param_error("sellWhenStopped");
    }

    init_currency = get_number(param(params, "initCurrency"));
    if (!init_currency || *init_currency <= 0) param_error("initCurrency");
    original_currency = get_number(param(params, "originalCurrency"), 0.0);
    if (original_currency.value_or(0) <= 0) original_currency = init_currency;
    now_currency = get_number(param(params, "nowCurrency"), 0.0);
    now_coin = get_number(param(params, "nowCoin"), 0.0);
    left_coin = get_number(param(params, "leftCoin"), 0.0);
    left_currency = get_number(param(params, "leftCurrency"), 0.0);
    currency_used = get_number(param(params, "currencyUsed"), 0.0);
    open_number = get_int(param(params, "openNumber"), 0).value_or(0);
    finish_number = get_int(param(params, "finishNumber"), 0).value_or(0);

    create_time = get_int(param(params, "createTime"));
    start_time = get_int(param(params, "startTime"));
    start_time = to_seconds(start_time);
    create_time = to_seconds(create_time);
    stop_time = to_seconds(get_int(param(params, "stopTime")));

    const Json& equal_value = param(params, "isEqualAmount");
    is_equal_amount = is_text(equal_value, "0") ? "0" : "1";
    open_amount = get_number(param(params, "gridOpenAmount"), 0.0);
    grid_record::restore_progress(*this, params);
    if (!create_time) create_time = core.clocks.wall_seconds();

    const Json& init_value = param(params, "isInit");
    if (init_value.is_null()) {
      is_init = "1";
    } else if (is_text(init_value, "0") || is_text(init_value, "1")) {
      is_init = init_value.get<std::string>();
    } else {
      param_error("isInit");
    }

    move_up_price = get_number(param(params, "trailingUp"), 0.0).value_or(0);
    if (move_up_price < 0 || (move_up_price > 0 && move_up_price <= *max_price)) param_error("trailingUp");
    if (move_up_price <= 0) {
      move_up_state = "1";
    } else {
      const Json& state_value = param(params, "moveUpState");
      move_up_state = is_text(state_value, "1") ? "1" : "0";
    }
    move_down_price = get_number(param(params, "trailingDown"), 0.0).value_or(0);
    if (move_down_price < 0 || move_down_price >= *min_price) param_error("trailingDown");
    if (move_down_price <= 0) {
      move_down_state = "1";
    } else {
      const Json& state_value = param(params, "moveDownState");
      move_down_state = is_text(state_value, "1") ? "1" : "0";
    }
    const Json& move_value = param(params, "canMove");
    can_move = move_value.is_null() ? std::string("0") : as_text(move_value);

    const Json& finish_value = param(params, "finishTimeList");
    if (is_sent(finish_value)) {
      const Json decoded =
          finish_value.is_string() ? lib::json_util::decode(finish_value.get<std::string>(), Json::array()) : finish_value;
      finish_time_list = decoded.is_array() ? decoded : Json::array();
    }

    if (!(*min_price < *max_price)) {
      CommonExceptionOptions options;
      options.message = std::string(GRID_PRICE_LIMIT_ERROR_MSG);
      options.code = conf::log_code::GRID_PRICE_LIMIT_ERROR;
      options.log_key = std::string(conf::log_key::GRID_PRICE_LIMIT_ERROR);
      options.params = nullptr;
      options.strategy_status = strategy_status;
      throw CommonException(options);
    }

    const Json& trigger_value = param(params, "triggerType");
    is_triggered = is_text(param(params, "isTriggered"), "1") ? "1" : "0";
    if (!is_text(trigger_value, "") && !is_text(trigger_value, "lt") && !is_text(trigger_value, "gt")) {
      param_error("triggerType");
    }
    trigger_type = trigger_value.get<std::string>();
    if (trigger_type.empty()) {
      trigger_price = 0;
      is_triggered = "1";
    } else {
      trigger_price = get_number(param(params, "triggerPrice"), 0.0).value_or(0);
      if (trigger_price <= 0) param_error("triggerPrice");
    }

    const Json& list_value = param(params, "orderList");
    if (is_sent(list_value)) {
      if (!list_value.is_string()) throw std::invalid_argument("the saved grid levels are no text");
      restore_order_list(list_value.get<std::string>());
    }
    const Json& win_value = param(params, "winPercentList");
    if (is_sent(win_value)) {
      const Json decoded =
          win_value.is_string() ? lib::json_util::decode(win_value.get<std::string>(), Json::array()) : win_value;
      win_percent_list = decoded.is_array() ? decoded : Json::array();
    }

    std::weak_ptr<void> self = weak_from_this();
    one_order = co_await dao_v2::common::order_base::OrderBase::get_order_by_params(
        engine_context, self, conn_dao, account->order_params(params), request_origin, true, order_factory);
    one_dao = one_order->dao;
    co_await one_order->init_account_conf();

    cal_price_interval();

    const int price_digits = static_cast<int>(one_order->price_precision.value_or(0));
    profit_price = get_number(param(params, "profitPrice"));
    if (profit_price) profit_price = get_number(lib::number_util::digits_round(*profit_price, price_digits));
    loss_price = get_number(param(params, "lossPrice"));
    if (loss_price) loss_price = get_number(lib::number_util::digits_round(*loss_price, price_digits));
    if (profit_price && loss_price && !(*loss_price < *profit_price)) {
      CommonExceptionOptions options;
      options.message = std::string(GRID_PROFIT_LESS_THAN_LOSS_MSG);
      options.code = conf::log_code::GRID_PROFIT_LESS_THAN_LOSS_ERROR;
      options.log_key = std::string(conf::log_key::GRID_PROFIT_LESS_THAN_LOSS_ERROR);
      options.params = nullptr;
      options.strategy_status = strategy_status;
      throw CommonException(options);
    }

    if (now_currency.value_or(0) == 0 && now_coin.value_or(0) == 0 && order_list.empty()) {
      const Json free_currency = co_await one_dao->get_currency_free_balance(true);
      lib::log_util::info(lib::pyformat(FREE_BALANCE_LOG, free_currency, *init_currency));
      const std::optional<double> free_value = get_number(free_currency);
      if (free_value) {
        const Json diff = lib::number_util::digits_round(*free_value - *init_currency, asset_precision);
        if (get_number(diff, 0.0).value_or(0) < 0) {
          const Json shown_free = lib::number_util::format_number(free_currency);
          const Json shown_investment = lib::number_util::format_number(*init_currency);
          CommonExceptionOptions options;
          options.message = lib::pyformat(INSUFFICIENT_ASSETS_MSG, shown_investment, shown_free);
          options.code = conf::log_code::INSUFFICIENT_ASSETS;
          options.log_key = std::string(conf::log_key::INSUFFICIENT_ASSETS);
          options.params = Json{{"currency", one_order->currency_name ? Json(*one_order->currency_name) : Json()},
                                {"investment", shown_investment},
                                {"free", shown_free}};
          options.strategy_status = strategy_status;
          throw CommonException(options);
        }
      }
    }

    limit_order_number = get_int(param(params, "limitOrderNumber"), 0).value_or(0);
    if (limit_order_number > 0) {
      const std::int64_t half = std::max<std::int64_t>(limit_order_number / 2, 1);
      min_order_number = half;
      max_order_number = half;
    }

    co_await init_strategy_status();
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  const std::exception_ptr error = co_await grid_common::init_failure(*this, failure);
  std::rethrow_exception(error);
}

}  // namespace dao_v2::strategy::grid::spot_grid
