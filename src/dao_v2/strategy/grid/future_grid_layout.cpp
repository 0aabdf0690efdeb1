// The grid's arithmetic before it trades: the step between levels, the
// level prices and size ratios, the smallest sizes the pair allows, the
// choice between equal sheets and equal value per level scaled to the
// investment, the minimum-investment check, and the layout of a fresh level
// table (long, short, or neutral split around the current price).
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "conf/constant_config.h"
#include "conf/log_key.h"
#include "conf/strategy_status_constant.h"
#include "dao_v2/strategy/grid/future_grid.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::grid::future_grid {

namespace {

namespace status = conf::strategy_status_constant;
namespace nu = lib::number_util;
using lib::decimal_util::Value;

using grid_common::value_or_zero;

}  // namespace

// ---- step and level prices ---------------------------------------------------------

void FutureGrid::cal_price_interval() {
  if (price_interval) return;
  if (!init_max_price || !init_min_price || !init_number || *init_number <= 0) return;
  const double levels = static_cast<double>(*init_number);
  if (type == "1") {
    const std::int64_t digits = one_order->price_precision.value_or(0) + 2;
    price_interval = nu::digits_down((*init_max_price - *init_min_price) / levels, digits);
  } else if (type == "2") {
    // A lower price of 0 has no ratio to the upper one.
    if (*init_min_price <= 0) return;
    price_interval = nu::plain_round(std::pow(*init_max_price / *init_min_price, 1.0 / levels), 8);
  }
}

std::optional<std::string> FutureGrid::unusable_geometry() const {
  const bool geometric = type == "2";
  if (!price_interval || (geometric && *price_interval <= 0)) {
    if (!init_number || *init_number <= 0) return std::string("gridNumber");
    if (!init_max_price) return std::string("maxPrice");
    return std::string("minPrice");
  }
  if (order_type == conf::constant_config::ORDER_LONG) {
    if (!min_price || (geometric && *min_price <= 0)) return std::string("minPrice");
  } else if (!max_price || (geometric && *max_price <= 0)) {
    return std::string("maxPrice");
  }
  return std::nullopt;
}

void FutureGrid::fail_geometry(const std::string& key) {
  process_fail(std::string(conf::log_key::PARAMS_ERROR), lib::pyformat(base_strategy::PARAMS_ERROR_MSG, key),
               Json{{"param", key}});
  strategy_status = std::string(status::INIT_FAILED);
}

double FutureGrid::level_ratio(std::int64_t power) const {
  return nu::plain_round(std::pow(multi_trade, static_cast<double>(power)), ratio_precision);
}

// Index i of these is level number - 1 - i of the layout, so both see a level
// at the same price with the same ratio.
PriceFunc FutureGrid::level_price_func(bool long_side, bool geometric) const {
  return [this, long_side, geometric](std::int64_t i) {
    const std::int64_t precision = one_order->price_precision.value_or(0);
    const double k = static_cast<double>(number.value_or(0) - i - 1);
    const double step = price_interval.value_or(0);
    double price = 0;
    if (long_side) {
      price = geometric ? min_price.value_or(0) * std::pow(step, k) : min_price.value_or(0) + k * step;
    } else {
      price = geometric ? max_price.value_or(0) / std::pow(step, k) : max_price.value_or(0) - k * step;
    }
    return nu::plain_round(price, precision);
  };
}

// ---- sizing --------------------------------------------------------------------------

asio::awaitable<std::optional<double>> FutureGrid::_calculate_min_trade() {
  if (type != "1" && type != "2") {
    process_fail(std::string(conf::log_key::GRID_TYPE_ERROR), std::string(GRID_TYPE_ERROR_MSG));
    strategy_status = std::string(status::INIT_FAILED);
    co_return std::nullopt;
  }
  // The intake refuses such parameters; a grid that has them anyway stops
  // here instead of dividing by them.
  if (const std::optional<std::string> key = unusable_geometry()) {
    fail_geometry(*key);
    co_return std::nullopt;
  }
  if (type == "1") co_return co_await _calculate_arithmetic_min_trade();
  co_return co_await _calculate_geometric_min_trade();
}

asio::awaitable<std::optional<double>> FutureGrid::_calculate_arithmetic_min_trade() {
  if (order_type == conf::constant_config::ORDER_LONG) co_return co_await _calculate_long_arithmetic();
  co_return co_await _calculate_short_arithmetic();
}

asio::awaitable<std::optional<double>> FutureGrid::_calculate_geometric_min_trade() {
  if (order_type == conf::constant_config::ORDER_LONG) co_return co_await _calculate_long_geometric();
  co_return co_await _calculate_short_geometric();
}

asio::awaitable<std::optional<double>> FutureGrid::_calculate_long_arithmetic() {
  PriceFunc price_func = level_price_func(true, false);
  co_return co_await _calculate_grid_min_trade(std::move(price_func));
}

asio::awaitable<std::optional<double>> FutureGrid::_calculate_short_arithmetic() {
  PriceFunc price_func = level_price_func(false, false);
  co_return co_await _calculate_grid_min_trade(std::move(price_func));
}

asio::awaitable<std::optional<double>> FutureGrid::_calculate_long_geometric() {
  PriceFunc price_func = level_price_func(true, true);
  co_return co_await _calculate_grid_min_trade(std::move(price_func));
}

asio::awaitable<std::optional<double>> FutureGrid::_calculate_short_geometric() {
  PriceFunc price_func = level_price_func(false, true);
  co_return co_await _calculate_grid_min_trade(std::move(price_func));
}

std::pair<double, double> FutureGrid::get_min_data(double one_price) const {
  const Value one_min_sheet = one_order->get_min_sheet(one_price, false);
  const Value one_min_trade = one_order->get_min_trade(one_price, false);
  const Value one_min_trade_for_sheet = one_order->cal_trade(one_price, one_min_sheet, nullptr, true);
  const Value one_min_sheet_for_trade = one_order->cal_sheet(one_price, nullptr, one_min_trade, false, true);
  return {std::max(value_or_zero(one_min_sheet), value_or_zero(one_min_sheet_for_trade)),
          std::max(value_or_zero(one_min_trade), value_or_zero(one_min_trade_for_sheet))};
}

asio::awaitable<std::pair<double, double>> FutureGrid::_calculate_min_data(PriceFunc price_func) {
  const std::int64_t amount_precision = one_order->amount_precision.value_or(0);
  double tmp_open_sheet = 0;
  double tmp_open_trade = 0;
  const std::int64_t levels = number.value_or(0);
  for (std::int64_t i = 0; i < levels; ++i) {
    const double one_ratio = level_ratio(i);
    // A multiplier that rounds a ratio to 0 (or below) leaves that level no
    // size to scale; it sets no minimum.
    if (!(one_ratio > 0)) continue;
    const double one_price = price_func(i);
    auto [one_min_sheet, one_min_trade] = get_min_data(one_price);
    one_min_sheet = nu::plain_round(one_min_sheet * move_coeff, amount_precision);
    one_min_trade = nu::plain_round(one_min_trade * move_coeff, asset_precision);
    const double one_tmp_sheet = nu::digits_up(one_min_sheet / one_ratio, amount_precision);
    if (one_tmp_sheet > tmp_open_sheet) tmp_open_sheet = one_tmp_sheet;
    const double one_tmp_trade = nu::digits_up(one_min_trade / one_ratio, asset_precision);
    if (one_tmp_trade > tmp_open_trade) tmp_open_trade = one_tmp_trade;
  }
  co_return std::pair{tmp_open_sheet, tmp_open_trade};
}

asio::awaitable<std::pair<double, double>> FutureGrid::_calculate_balance_data(double open_sheet_,
                                                                                   double open_trade_,
                                                                                   PriceFunc price_func) {
  const std::int64_t amount_precision = one_order->amount_precision.value_or(0);
  double check_amount_min_balance = 0;
  double check_trade_min_balance = 0;
  const std::int64_t levels = number.value_or(0);
  for (std::int64_t i = 0; i < levels; ++i) {
    const double one_ratio = level_ratio(i);
    if (!(one_ratio > 0)) continue;
    const double one_price = price_func(i);
    const double one_open_sheet = nu::digits_down(open_sheet_ * one_ratio, amount_precision);
    const double value = value_or_zero(margin->contract_value(*one_order, one_price, one_open_sheet));
    check_amount_min_balance = nu::plain_round(check_amount_min_balance + value, asset_precision);
    const double one_open_trade = nu::digits_down(open_trade_ * one_ratio, asset_precision);
    check_trade_min_balance = nu::plain_round(check_trade_min_balance + one_open_trade, asset_precision);
  }
  co_return std::pair{check_amount_min_balance, check_trade_min_balance};
}

asio::awaitable<std::optional<double>> FutureGrid::_calculate_grid_min_trade(PriceFunc price_func) {
  const std::int64_t amount_precision = one_order->amount_precision.value_or(0);
  const auto [tmp_open_sheet, tmp_open_trade] = co_await _calculate_min_data(price_func);
  const double base_sheet = nu::digits_up(tmp_open_sheet, amount_precision);
  const double base_trade = nu::digits_up(tmp_open_trade, asset_precision);
  const auto [check_amount_min_balance, check_trade_min_balance] =
      co_await _calculate_balance_data(base_sheet, base_trade, price_func);
  const double investment = init_currency.value_or(0);
  // Equal value only when strictly cheaper; a tie keeps equal sheets.
  if (margin->sizes_by_value() && check_trade_min_balance > 0 && check_trade_min_balance < check_amount_min_balance) {
    is_equal_amount = "0";
    open_trade = nu::digits_down(base_trade * investment * leverage / check_trade_min_balance, asset_precision);
    co_return check_trade_min_balance;
  }
  is_equal_amount = "1";
  if (check_amount_min_balance > 0) {
    open_sheet = nu::digits_down(base_sheet * investment * leverage / check_amount_min_balance, amount_precision);
    co_return check_amount_min_balance;
  }
  co_return min_check_trade;
}

asio::awaitable<void> FutureGrid::_check_min_balance(double check_min_trade) {
  const std::optional<double> least = margin->missing_investment(init_currency.value_or(0), leverage, check_min_trade);
  if (!least) co_return;
  const Json send_min_balance = nu::format_number(Json(*least), true);
  process_fail(std::string(conf::log_key::GRID_BALANCE_ERROR), lib::pyformat(GRID_BALANCE_ERROR_MSG, send_min_balance),
               Json{{"balance", send_min_balance}});
  strategy_status = std::string(status::INIT_FAILED);
}

// ---- layout --------------------------------------------------------------------------

asio::awaitable<void> FutureGrid::init_order() {
  if (!(last_price > 0) || !order_list.empty()) co_return;
  cal_price_interval();
  const std::int64_t levels = number.value_or(0);
  if (levels <= 0) {
    must_send_info = true;
    co_return;
  }
  if (type != "1" && type != "2") {
    process_fail(std::string(conf::log_key::GRID_TYPE_ERROR), std::string(GRID_TYPE_ERROR_MSG));
    strategy_status = std::string(status::INIT_FAILED);
    co_return;
  }
  if (const std::optional<std::string> key = unusable_geometry()) {
    fail_geometry(*key);
    co_return;
  }

  const bool geometric = type == "2";
  const bool long_grid = order_type == conf::constant_config::ORDER_LONG;
  const bool neutral = order_type == conf::constant_config::ORDER_NEUTRAL;
  const std::int64_t price_precision = one_order->price_precision.value_or(0);
  const std::int64_t amount_precision = one_order->amount_precision.value_or(0);
  const double step = *price_interval;
  for (std::int64_t i = 0; i < levels; ++i) {
    const double one_ratio = level_ratio(levels - i - 1);
    const double steps = static_cast<double>(i);
    double bid_price = 0;
    double ask_price = 0;
    double cal_price = 0;
    std::string order_side;
    std::string level_type;
    if (long_grid) {
      const double anchor = *min_price;
      bid_price = nu::plain_round(geometric ? anchor * std::pow(step, steps) : anchor + steps * step, price_precision);
      ask_price = nu::digits_up(geometric ? bid_price * step : bid_price + step, price_precision);
      cal_price = bid_price;
      order_side = "0";
      level_type = "l";
    } else {
      const double anchor = *max_price;
      ask_price = nu::plain_round(geometric ? anchor / std::pow(step, steps) : anchor - steps * step, price_precision);
      bid_price = nu::digits_down(geometric ? ask_price / step : ask_price - step, price_precision);
      cal_price = ask_price;
      order_side = "1";
      level_type = "s";
    }
    // A neutral grid holds long levels below the current price.
    if (neutral && bid_price < last_price) {
      order_side = "0";
      level_type = "l";
      cal_price = bid_price;
    }
    double size = 0;
    if (one_ratio > 0) {
      if (is_equal_amount == "1") {
        size = nu::digits_down(open_sheet.value_or(0) * one_ratio, amount_precision);
      } else {
        const double one_open_trade = nu::digits_down(open_trade * one_ratio, asset_precision);
        size = value_or_zero(margin->contracts_for_value(*one_order, cal_price, one_open_trade));
      }
    }
    auto level = std::make_shared<CacheOrder>();
    level->bid_price = bid_price;
    level->bid_amount = size;
    level->ask_price = ask_price;
    level->ask_amount = size;
    level->init = "0";
    level->order_side = order_side;
    level->order_type = level_type;
    level->first = is_init == "1" && !neutral ? "1" : "0";
    level->id = std::to_string(order_index);
    order_list.set(*level->id, level);
    order_index += 1;
  }
  find_inner_levels();
  must_send_info = true;
}

void FutureGrid::find_inner_levels() {
  neutral_max_buy_index.reset();
  neutral_min_sell_index.reset();
  std::optional<double> max_buy;
  std::optional<double> min_sell;
  for (const auto& [cache_id, level] : order_list) {
    if (!level) continue;
    if (level->order_type == "l" && (!max_buy || level->bid_price > *max_buy)) {
      max_buy = level->bid_price;
      neutral_max_buy_index = cache_id;
    } else if (level->order_type == "s" && (!min_sell || level->ask_price < *min_sell)) {
      min_sell = level->ask_price;
      neutral_min_sell_index = cache_id;
    }
  }
}

}  // namespace dao_v2::strategy::grid::future_grid
