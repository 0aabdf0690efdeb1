// The hedged grid's ladder: the step, the level prices valid on both legs,
// the opening layout, the per-level amount sized against both legs'
// minimums, the currency the levels tie up, and the prices and amounts of a
// level's next orders.
#include <cmath>
#include <stdexcept>

#include "conf/log_key.h"
#include "conf/strategy_status_constant.h"
#include "dao_v2/strategy/grid/hedged_usd_grid.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::grid::hedged_usd_grid {

namespace {

using lib::number_util::digits_down;
using lib::number_util::digits_up;
using lib::number_util::plain_round;

constexpr std::string_view BALANCE_SHORT_MSG = "对冲网格总资金不足，需要至少 %s，当前总资金 %s";
// A pair whose configuration sizes no order, or an investment too small for a
// single step of the perpetual: the grid would trade nothing.
constexpr std::string_view NO_AMOUNT_MSG = "对冲网格每格下单数量为0，交易对%s";

// A buy is placed at most this factor above the last price, a sell at most this factor below it.
constexpr double BID_CAP = 1.002;
constexpr double ASK_CAP = 0.998;

std::int64_t precision_of(const OrderPtr& order, const char* what) {
  if (!order) throw std::logic_error("the grid has no order object");
  const std::optional<std::int64_t>& precision =
      std::string_view(what) == "price" ? order->price_precision : order->amount_precision;
  if (!precision) throw std::logic_error(std::string("the pair has no ") + what + " precision");
  return *precision;
}

std::optional<double> limit_of(const lib::decimal_util::Value& value) {
  if (value.is_absent()) return std::nullopt;
  return value.to_double();
}

// The pair a refusal names: the identifier of its leg record.
std::string pair_name(const Json& config) {
  const auto found = config.find("identifier");
  if (found == config.end() || found->is_null()) return "None";
  return found->is_string() ? found->get<std::string>() : found->dump();
}

// A buy capped at `factor` × last above the market, a sell at `factor` × last below it.
double capped(double price, const std::optional<double>& last, double factor, std::int64_t precision, bool is_bid) {
  if (!last) return price;
  const double check_price = plain_round(*last * factor, precision);
  if (is_bid ? price > check_price : price < check_price) return check_price;
  return price;
}

}  // namespace

void HedgedUsdGrid::cal_price_interval() {
  if (type == "1") {
    price_interval =
        digits_down((*init_max_price - *init_min_price) / static_cast<double>(*init_number),
                    precision_of(one_order, "price") + 2);
  } else if (type == "2") {
    price_interval =
        plain_round(std::pow(*init_max_price / *init_min_price, 1.0 / static_cast<double>(*init_number)), 8);
  }
}

double HedgedUsdGrid::level_price(std::int64_t i) const {
  const std::int64_t pp = precision_of(one_order, "price");
  if (type == "1") return plain_round(*min_price + static_cast<double>(i) * price_interval, pp);
  return plain_round(*min_price * std::pow(price_interval, static_cast<double>(i)), pp);
}

double HedgedUsdGrid::get_ask_price(double bid_price) const {
  double ask_price = 0;
  if (type == "1") {
    ask_price = digits_up(bid_price + price_interval, precision_of(one_order, "price"));
  } else if (type == "2") {
    ask_price = digits_up(bid_price * price_interval, precision_of(one_order, "price"));
  } else {
    return 0;
  }
  // Rounded up at both legs' precisions: one price both can place.
  return digits_up(ask_price, precision_of(future_order, "price"));
}

asio::awaitable<void> HedgedUsdGrid::init_order() {
  if (!order_list.empty() || !grid_common::usable(last_price)) co_return;
  auto self = shared_from_this();
  cal_price_interval();
  if (type == "1" || type == "2") {
    const double amount = num(open_amount);
    // A resumed grid sized at nothing would lay out levels that never trade.
    if (!(amount > 0)) {
      process_fail(std::string(conf::log_key::GRID_BALANCE_ERROR), lib::pyformat(NO_AMOUNT_MSG, pair_name(future_config)),
                   Json{{"balance", open_amount}});
      strategy_status = conf::strategy_status_constant::INIT_FAILED;
      co_return;
    }
    const std::int64_t future_pp = precision_of(future_order, "price");
    for (std::int64_t i = 0; i < number.value_or(0); ++i) {
      const double bid_price = plain_round(level_price(i), future_pp);
      auto level = std::make_shared<CacheOrder>();
      level->bid_price = bid_price;
      level->bid_amount = amount;
      level->ask_price = get_ask_price(bid_price);
      level->perp.bid_price = bid_price;
      level->perp.ask_price = level->ask_price;
      level->init = "0";
      level->first = is_init == "1" ? "1" : "0";
      level->id = std::to_string(order_index);
      order_list.set(*level->id, level);
      order_index += 1;
    }
  }
  must_send_info = true;
}

asio::awaitable<void> HedgedUsdGrid::check_balance() {
  cal_price_interval();
  const std::int64_t spot_ap = precision_of(one_order, "amount");
  const std::int64_t levels = number.value_or(0);
  double tmp_open_amount = 0;
  for (std::int64_t i = 0; i < levels; ++i) {
    const double one_price = level_price(i);
    const std::optional<double> spot_min = limit_of(one_order->get_min_amount(one_price, false));
    const std::optional<double> future_min = limit_of(future_order->get_min_amount(one_price, false));
    // A leg without a minimum takes the other's; with neither the grid cannot be sized.
    if (!spot_min && !future_min) {
      process_fail(std::string(conf::log_key::GRID_BALANCE_ERROR),
                   lib::pyformat(grid_common::TRADING_CONF_ERROR_MSG, pair_name(spot_config)), nullptr);
      strategy_status = conf::strategy_status_constant::INIT_FAILED;
      co_return;
    }
    const double min_amount = std::max(spot_min.value_or(*future_min), future_min.value_or(*spot_min));
    if (min_amount > tmp_open_amount) tmp_open_amount = min_amount;
  }
  const double trial = digits_up(tmp_open_amount * 2, spot_ap);
  Json requirement = 0.0;
  double last_level_price = 0;
  for (std::int64_t i = 0; i < levels; ++i) {
    last_level_price = level_price(i);
    const double one_trade = value_of(one_order->cal_trade(last_level_price, nullptr, trial));
    requirement = plain_round(num(requirement) + one_trade, asset_precision);
  }
  if (num(requirement) <= 0) requirement = static_cast<std::int64_t>(min_check_trade);
  if (*init_currency < num(requirement)) {
    process_fail(std::string(conf::log_key::GRID_BALANCE_ERROR),
                 lib::pyformat(BALANCE_SHORT_MSG, requirement, *init_currency), Json{{"balance", requirement}});
    strategy_status = conf::strategy_status_constant::INIT_FAILED;
    co_return;
  }
  const double spot_amount = digits_down(trial * *init_currency / num(requirement), spot_ap);
  const auto future_sheet = future_order->cal_sheet(last_level_price, spot_amount, nullptr, true);
  const double future_amount = value_of(future_order->cal_amount(last_level_price, future_sheet));
  // Aligned to the perpetual's step an amount can come to nothing: no level could trade.
  if (!(future_amount > 0)) {
    process_fail(std::string(conf::log_key::GRID_BALANCE_ERROR), lib::pyformat(NO_AMOUNT_MSG, pair_name(future_config)),
                 Json{{"balance", requirement}});
    strategy_status = conf::strategy_status_constant::INIT_FAILED;
    co_return;
  }
  open_amount = future_amount;
  now_currency = *init_currency;
}

double HedgedUsdGrid::calculate_used_currency() {
  double used = 0;
  const auto add = [this, &used](double value) { used = plain_round(used + value, asset_precision); };
  for (const auto& [id, level] : order_list) {
    if (!level) continue;
    if (!level->bid_order_id.empty()) add(level->bid_trade);
    if (level->bid_finish_trade > 0) add(level->bid_finish_trade);
    if (level->ask_left_trade > 0) add(level->ask_left_trade);
    if (level->state == "1" && !level->perp.ask_order_id.empty()) add(level->perp.ask_trade / future_leverage);
    if (level->state == "1" && level->perp.ask_finish_trade > 0) add(level->perp.ask_finish_trade / future_leverage);
  }
  const double future_margin = plain_round(leg_figure(future_config, "open_trade") / future_leverage, 8);
  const double positions = plain_round(leg_figure(spot_config, "open_trade") + future_margin, 8);
  const double result = std::max(used, positions);
  currency_used = result;
  return result;
}

double HedgedUsdGrid::get_bid_amount(const CacheOrder& level) const {
  const double left = level.bid_amount - level.bid_finish_amount - level.ask_left_amount - level.perp.bid_finish_amount;
  return plain_round(left, precision_of(one_order, "amount"));
}

double HedgedUsdGrid::get_spot_bid_price(double bid_price) const {
  return capped(bid_price, grid_common::usable(last_price), BID_CAP, precision_of(one_order, "price"), true);
}

double HedgedUsdGrid::get_future_bid_price(double bid_price) const {
  return capped(bid_price, grid_common::usable(last_price), BID_CAP, precision_of(future_order, "price"), true);
}

double HedgedUsdGrid::get_spot_ask_price(double ask_price) const {
  return capped(ask_price, grid_common::usable(last_price), ASK_CAP, precision_of(one_order, "price"), false);
}

double HedgedUsdGrid::get_future_ask_price(double ask_price) const {
  return capped(ask_price, grid_common::usable(last_price), ASK_CAP, precision_of(future_order, "price"), false);
}

}  // namespace dao_v2::strategy::grid::hedged_usd_grid
