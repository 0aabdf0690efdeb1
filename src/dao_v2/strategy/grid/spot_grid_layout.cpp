// The arithmetic of the grid's levels: the step, the ladder of buy and sell
// prices, the sizing of the levels from the investment and the pair's
// minimums, the amounts still open at a level, the open-order counts, and
// the price caps that keep a limit order from crossing far into the market.
#include <cmath>

#include "conf/log_key.h"
#include "conf/strategy_status_constant.h"
#include "dao_v2/strategy/grid/spot_grid.h"
#include "lib/decimal.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::grid::spot_grid {

namespace status = conf::strategy_status_constant;
using lib::decimal_util::Value;
namespace nu = lib::number_util;

namespace {

// Orders are never placed more than this factor through the last price.
constexpr double ORDER_PRICE_LIMIT = 1.002;
// The margin the least set of orders keeps above the pair's minimums.
constexpr double MINIMUM_MARGIN = 2.01;

double plain_value_or_zero(const Value& value) {
  if (value.is_absent()) return 0;
  return value.to_double();
}
// Ordinary rounding through the numeric utilities (their default mode).
double ordinary_round(double value, std::int64_t digits) {
  return nu::get_number(nu::digits_round(Json(value), Json(digits))).value_or(0);
}

}  // namespace

std::optional<double> SpotGrid::price_interval_of(double max_price_, double min_price_, std::int64_t number_) const {
  if (number_ <= 0) return std::nullopt;
  if (type == "1") {
    const int digits = static_cast<int>(one_order->price_precision.value_or(0)) + 2;
    if (account->rules().decimal_steps) {
      // A double quotient a hair below the step would lose a digit to the floor.
      const lib::Decimal span = lib::Decimal::from_double(max_price_) - lib::Decimal::from_double(min_price_);
      return nu::digits_down(span / lib::Decimal(number_), digits);
    }
    return nu::digits_down((max_price_ - min_price_) / static_cast<double>(number_), digits);
  }
  if (type == "2") {
    if (min_price_ <= 0) return std::nullopt;
    return nu::plain_round(std::pow(max_price_ / min_price_, 1.0 / static_cast<double>(number_)), 8);
  }
  return std::nullopt;
}

void SpotGrid::cal_price_interval() {
  if (price_interval) return;
  if (!init_max_price || !init_min_price || !init_number) return;
  price_interval = price_interval_of(*init_max_price, *init_min_price, *init_number);
}

std::optional<double> SpotGrid::ladder_bid_price(double min_price_, std::int64_t k, double interval) const {
  const std::int64_t digits = one_order->price_precision.value_or(0);
  if (type == "1") return ordinary_round(min_price_ + static_cast<double>(k) * interval, digits);
  if (type == "2") return nu::plain_round(min_price_ * std::pow(interval, static_cast<double>(k)), digits);
  return std::nullopt;
}

std::optional<double> SpotGrid::ask_price_of(double bid_price) const {
  if (!price_interval) return std::nullopt;
  const int digits = static_cast<int>(one_order->price_precision.value_or(0));
  if (account->rules().decimal_steps) {
    // 110 × 1.1 is 121.00000000000001 in doubles, which the ceiling would sell at 121.01.
    const lib::Decimal bid = lib::Decimal::from_double(bid_price);
    const lib::Decimal step = lib::Decimal::from_double(*price_interval);
    if (type == "1") return nu::digits_up(bid + step, digits);
    if (type == "2") return nu::digits_up(bid * step, digits);
    return std::nullopt;
  }
  if (type == "1") return nu::digits_up(bid_price + *price_interval, digits);
  if (type == "2") return nu::digits_up(bid_price * *price_interval, digits);
  return std::nullopt;
}

asio::awaitable<std::optional<double>> SpotGrid::get_ask_price(double bid_price) {
  // A parameter change clears the step; whoever reads it next recomputes it.
  cal_price_interval();
  co_return ask_price_of(bid_price);
}

double SpotGrid::size_ratio(std::int64_t steps) const {
  return nu::plain_round(std::pow(multi_trade, static_cast<double>(steps)), ratio_precision);
}

double SpotGrid::level_bid_amount(double bid_price, double ratio) const {
  const std::int64_t amount_digits = one_order->amount_precision.value_or(0);
  if (is_equal_amount == "1") return nu::digits_down(open_amount.value_or(0) * ratio, amount_digits);
  const double trade = nu::digits_down(open_trade * ratio, asset_precision);
  return plain_value_or_zero(one_order->cal_sheet(bid_price, nullptr, trade, true));
}

std::pair<double, double> SpotGrid::get_min_data(double one_price) const {
  const Value one_min_sheet = one_order->get_min_sheet(one_price, false);
  const Value one_min_trade = one_order->get_min_trade(one_price, false);
  const Value one_min_trade_for_sheet = one_order->cal_trade(one_price, one_min_sheet, nullptr, true);
  const Value one_min_sheet_for_trade = one_order->cal_sheet(one_price, nullptr, one_min_trade, false, true);
  return {std::max(plain_value_or_zero(one_min_sheet), plain_value_or_zero(one_min_sheet_for_trade)),
          std::max(plain_value_or_zero(one_min_trade), plain_value_or_zero(one_min_trade_for_sheet))};
}

OpenParams SpotGrid::calculate_open_params(double max_price_, double min_price_, std::int64_t grid_number,
                                           std::optional<double> interval, std::optional<double> investment) const {
  (void)max_price_;
  if (!investment) investment = init_currency;
  if ((type != "1" && type != "2") || !interval) return {0, std::nullopt, "1", 0};
  const std::int64_t amount_digits = one_order->amount_precision.value_or(0);

  // Levels counted from the top: the top has ratio 1.
  struct Level {
    double price;
    double ratio;
  };
  std::vector<Level> levels;
  levels.reserve(static_cast<std::size_t>(std::max<std::int64_t>(grid_number, 0)));
  for (std::int64_t i = 0; i < grid_number; ++i) {
    const double price = ladder_bid_price(min_price_, grid_number - 1 - i, *interval).value_or(0);
    levels.push_back({price, size_ratio(i)});
  }

  double tmp_open_amount = 0;
  double tmp_open_trade = 0;
  for (const Level& level : levels) {
    if (level.ratio <= 0) continue;
    const auto [min_amount, min_trade] = get_min_data(level.price);
    tmp_open_amount = std::max(tmp_open_amount, nu::digits_up(min_amount / level.ratio, amount_digits));
    tmp_open_trade = std::max(tmp_open_trade, nu::digits_up(min_trade / level.ratio, asset_precision));
  }
  const double base_amount = nu::digits_up(tmp_open_amount * MINIMUM_MARGIN, amount_digits);
  const double base_trade = nu::digits_up(tmp_open_trade * MINIMUM_MARGIN, asset_precision);

  double check_amount_min_balance = 0;
  double check_trade_min_balance = 0;
  // The least set is priced on sizes floored in decimal: a binary floor reads
  // 0.0003 as 0.00029999... and loses a step, which under-prices the set and
  // sizes every level beyond the investment.
  for (const Level& level : levels) {
    const double amount =
        nu::digits_down(lib::Decimal::from_double(base_amount * level.ratio), static_cast<int>(amount_digits));
    const double value = plain_value_or_zero(one_order->cal_trade(level.price, nullptr, amount));
    check_amount_min_balance = nu::plain_round(check_amount_min_balance + value, asset_precision);
    const double trade =
        nu::digits_down(lib::Decimal::from_double(base_trade * level.ratio), static_cast<int>(asset_precision));
    check_trade_min_balance = nu::plain_round(check_trade_min_balance + trade, asset_precision);
  }

  const double money = investment.value_or(0);
  // The cheaper way wins; amount sizing on a tie.
  if (check_trade_min_balance > 0 && check_trade_min_balance < check_amount_min_balance) {
    return {0, nu::digits_down(base_trade * money / check_trade_min_balance, asset_precision), "0",
            check_trade_min_balance};
  }
  if (check_amount_min_balance > 0) {
    return {nu::digits_down(base_amount * money / check_amount_min_balance, amount_digits), 0.0, "1",
            check_amount_min_balance};
  }
  return {0, 0.0, "1", min_check_trade};
}

asio::awaitable<void> SpotGrid::check_balance() {
  cal_price_interval();
  const OpenParams sizing =
      calculate_open_params(max_price.value_or(0), min_price.value_or(0), number.value_or(0), price_interval);
  if (sizing.check_min_balance <= 0) {
    process_fail(std::string(conf::log_key::GRID_TYPE_ERROR), std::string(GRID_TYPE_ERROR_MSG));
    strategy_status = std::string(status::INIT_FAILED);
    co_return;
  }
  is_equal_amount = sizing.is_equal_amount;
  if (is_equal_amount == "1") {
    open_amount = sizing.final_open_amount;
  } else {
    open_trade = sizing.final_open_trade.value_or(0);
  }
  if (init_currency.value_or(0) < sizing.check_min_balance) {
    process_fail(std::string(conf::log_key::GRID_BALANCE_ERROR),
                 lib::pyformat(GRID_BALANCE_ERROR_MSG, sizing.check_min_balance),
                 Json{{"balance", sizing.check_min_balance}});
    strategy_status = std::string(status::INIT_FAILED);
    co_return;
  }
  now_currency = init_currency;
}

asio::awaitable<void> SpotGrid::init_order() {
  if (!order_list.empty()) co_return;
  cal_price_interval();
  if ((type != "1" && type != "2") || !price_interval) {
    process_fail(std::string(conf::log_key::GRID_TYPE_ERROR), std::string(GRID_TYPE_ERROR_MSG));
    strategy_status = std::string(status::INIT_FAILED);
    co_return;
  }
  const std::int64_t levels = number.value_or(0);
  for (std::int64_t i = 0; i < levels; ++i) {
    const double ratio = size_ratio(levels - i - 1);
    const double bid_price = ladder_bid_price(min_price.value_or(0), i, *price_interval).value_or(0);
    auto level = std::make_shared<CacheOrder>();
    level->bid_price = bid_price;
    level->bid_amount = level_bid_amount(bid_price, ratio);
    level->ask_price = ask_price_of(bid_price).value_or(0);
    level->init = "0";
    level->first = is_init == "1" ? "1" : "0";
    level->id = std::to_string(order_index);
    order_list.set(*level->id, level);
    ++order_index;
  }
  must_send_info = true;
}

std::int64_t SpotGrid::get_bid_order_number() const {
  std::int64_t count = 0;
  for (const auto& [id, level] : order_list) {
    if (!core.run_state || is_cancel_all) break;
    if (level && level->state == "0" && !level->bid_order_id.empty()) ++count;
  }
  return count;
}

std::int64_t SpotGrid::get_ask_order_number() const {
  std::int64_t count = 0;
  for (const auto& [id, level] : order_list) {
    if (!core.run_state || is_cancel_all) break;
    if (level && level->state == "1" && !level->ask_order_id.empty()) ++count;
  }
  return count;
}

double SpotGrid::get_bid_amount(const CacheOrder& cache_order) const {
  return ordinary_round(cache_order.bid_amount - cache_order.bid_finish_amount - cache_order.ask_left_amount,
                  one_order->amount_precision.value_or(0));
}

double SpotGrid::get_ask_amount(const CacheOrder& cache_order) const {
  return ordinary_round(cache_order.ask_amount - cache_order.ask_finish_amount,
                        one_order->amount_precision.value_or(0));
}

double SpotGrid::get_order_bid_price(double bid_price) const {
  if (last_price <= 0) return bid_price;
  const double check_price = ordinary_round(last_price * ORDER_PRICE_LIMIT, one_order->price_precision.value_or(0));
  return bid_price > check_price ? check_price : bid_price;
}

double SpotGrid::get_order_ask_price(double ask_price) const {
  if (last_price <= 0) return ask_price;
  const double check_price = ordinary_round(last_price / ORDER_PRICE_LIMIT, one_order->price_precision.value_or(0));
  return ask_price < check_price ? check_price : ask_price;
}

}  // namespace dao_v2::strategy::grid::spot_grid
