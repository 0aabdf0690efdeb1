// The grid's decisions by price: the start trigger, the take-profit and the
// stop-loss, and the trailing that shifts the grid one step up or down when
// the market leaves its range.
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "conf/strategy_status_constant.h"
#include "dao_v2/strategy/grid/grid_levels.h"
#include "dao_v2/strategy/grid/spot_grid.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::grid::spot_grid {

namespace {

namespace status = conf::strategy_status_constant;
using lib::decimal_util::Value;

// A price of 0 or less is no price: it never meets a condition.
using grid_common::candle_number;
using grid_common::usable;
using grid_common::value_or_zero;

// The bound `key` ("high" or "low") of the last candle that meets `reached`;
// with `since`, candles dated before it (or undated) are skipped.
template <class Reached>
std::optional<double> candle_price(const Json& candles, const char* key, std::optional<std::int64_t> since,
                                   Reached reached) {
  std::optional<double> one_price;
  if (!candles.is_array()) return one_price;
  for (const Json& candle : candles) {
    if (!candle.is_object()) continue;
    if (since) {
      const std::optional<double> check_time = candle_number(candle, "check_time");
      if (!check_time || *check_time < static_cast<double>(*since)) continue;
    }
    const std::optional<double> bound = usable(candle_number(candle, key));
    if (bound && reached(*bound)) one_price = bound;
  }
  return one_price;
}


}  // namespace

// ---- start trigger, take-profit, stop-loss -------------------------------------------

bool SpotGrid::trigger_idle() const {
  // A run waiting for its start trigger looks at it; a take-profit or a
  // stop-loss that the price has not reached looks at the candles.
  return is_triggered == "1" && !usable(profit_price) && !usable(loss_price);
}

asio::awaitable<void> SpotGrid::check_trigger(std::optional<double> last_price_, std::optional<double> min_price_,
                                              std::optional<double> max_price_, double last_time) {
  auto self = shared_from_this();
  last_price_ = usable(last_price_);
  min_price_ = usable(min_price_);
  max_price_ = usable(max_price_);

  if (is_triggered != "1" && (trigger_type == "lt" || trigger_type == "gt")) {
    const bool falling = trigger_type == "lt";
    const double target = trigger_price;
    auto reached = [&](double price) { return falling ? price <= target : price >= target; };
    const std::int64_t since = create_time.value_or(0);
    std::optional<double> one_price;
    if (last_time > static_cast<double>(since)) {
      const std::optional<double> extreme = falling ? min_price_ : max_price_;
      if (last_price_ && reached(*last_price_)) {
        one_price = last_price_;
      } else if (extreme && reached(*extreme)) {
        one_price = extreme;
      }
    }
    if (!one_price) {
      const Json candles = co_await get_last_kline();
      one_price = candle_price(candles, falling ? "low" : "high", since, reached);
    }
    if (one_price) {
      is_triggered = "1";
      strategy_status = status::RUNNING;
      const char* text = falling ? "%s 当前价格 %s 小于等于触发价 %s" : "%s 当前价格 %s 大于等于触发价 %s";
      lib::log_util::info(lib::pyformat(text, log_data(), *one_price, trigger_price), true, true);
      must_send_info = true;
      co_await send_trigger_warn();
      co_await send_start_response();
    }
  }

  if (is_triggered != "1" || !core.run_state) co_return;
  // Both are looked at in turn; a take-profit that stopped the grid leaves
  // the stop-loss unchecked.
  const std::optional<double> profit = usable(profit_price);
  if (profit) {
    co_await stop_at_price(*profit, true, last_price_, max_price_, std::string(status::PROFIT_SUCCESS),
                           "%s 当前价格 %s 大于等于止盈价格 %s");
  }
  const std::optional<double> loss = usable(loss_price);
  if (core.run_state && loss) {
    co_await stop_at_price(*loss, false, last_price_, min_price_, std::string(status::LOSS_SUCCESS),
                           "%s 当前价格 %s 小于等于止损价格 %s");
  }
}

asio::awaitable<void> SpotGrid::stop_at_price(double target, bool rising, std::optional<double> last_price_,
                                              std::optional<double> extreme, std::string stop_status,
                                              std::string text) {
  auto reached = [&](double price) { return rising ? price >= target : price <= target; };
  std::optional<double> one_price;
  if (last_price_ && reached(*last_price_)) {
    one_price = last_price_;
  } else if (extreme && reached(*extreme)) {
    one_price = extreme;
  } else {
    // No time bound here: a candle of the relay's latest list counts at any age.
    const Json candles = co_await get_last_kline();
    one_price = candle_price(candles, rising ? "high" : "low", std::nullopt, reached);
  }
  if (!one_price) co_return;
  strategy_status = stop_status;
  lib::log_util::info(lib::pyformat(text, log_data(), *one_price, target), true, true);
  must_send_info = true;
  co_await close_process(nullptr, true);
  // The stop has replaced the status; the reason stays the price reached.
  strategy_status = stop_status;
  stop_by_self = true;
}

// ---- trailing -----------------------------------------------------------------------

std::optional<double> SpotGrid::grid_step_price(double price, bool up) {
  // A parameter change clears the step; the next reader computes it again.
  cal_price_interval();
  return grid_levels::step_price(type, price_interval, one_order->price_precision.value_or(0), price, up);
}

void SpotGrid::retotal_investment() {
  double total = 0;
  for (const std::string& cache_id : order_list.ids()) {
    const LevelPtr level = order_list.find(cache_id);
    if (!level) continue;
    const double trade = value_or_zero(one_order->cal_trade(level->bid_price, level->bid_amount));
    total = lib::number_util::plain_round(total + trade, asset_precision);
  }
  // The investment only grows, and the quote it holds grows with it.
  if (!init_currency || total > *init_currency) {
    const double before = init_currency.value_or(0);
    now_currency = lib::number_util::plain_round(now_currency.value_or(0) + total - before, asset_precision);
    init_currency = total;
  }
}

asio::awaitable<void> SpotGrid::move_up_order(double max_price_) {
  auto self = shared_from_this();
  if (!max_price || !min_price) co_return;
  const std::optional<double> new_top = grid_step_price(*max_price, true);
  const std::optional<double> new_bottom = grid_step_price(*min_price, true);
  if (!new_top || !new_bottom) co_return;
  if (*new_top > max_price_) co_return;

  const grid_levels::Edges bids = grid_levels::edges(order_list, &CacheOrder::bid_price);
  const std::optional<std::string> lowest_id = bids.lowest_id;
  const std::optional<double> highest_price = bids.highest;
  if (!lowest_id || !highest_price) co_return;
  // Only a level waiting to buy moves: one holding coin must first sell it
  // one step above what it paid, and a later pass moves it then.
  if (order_list.find(*lowest_id)->state != "0") co_return;
  const std::optional<double> new_bid_price = grid_step_price(*highest_price, true);
  if (!new_bid_price) co_return;

  co_await cancel_bid(*lowest_id);
  const LevelPtr level = order_list.find(*lowest_id);
  // Moved only once its buy is gone and nothing of it was bought meanwhile.
  if (!level || level->state != "0" || !level->bid_order_id.empty()) co_return;
  const Value total_trade = one_order->cal_trade(level->bid_price, level->bid_amount);
  const Value min_sheet = one_order->get_min_sheet(*new_bid_price, false);
  if (min_sheet.is_absent()) co_return;
  const std::int64_t amount_precision = one_order->amount_precision.value_or(0);
  const double min_amount = lib::number_util::digits_up(value_or_zero(min_sheet) * 1.002, amount_precision);
  double new_amount = value_or_zero(one_order->cal_sheet(*new_bid_price, nullptr, total_trade, true));
  if (new_amount < min_amount) new_amount = min_amount;

  level->bid_price = *new_bid_price;
  level->bid_amount = new_amount;
  const double bid_price = level->bid_price;
  const std::optional<double> ask_price = co_await get_ask_price(bid_price);
  level->ask_price = ask_price.value_or(0);

  max_price = *new_top;
  min_price = *new_bottom;
  if (loss_price && *loss_price > 0) loss_price = grid_step_price(*loss_price, true);
  retotal_investment();
  if (move_down_price > 0) {
    const std::optional<double> moved = grid_step_price(move_down_price, true);
    if (moved) move_down_price = *moved;
  }
  must_send_info = true;
}

asio::awaitable<void> SpotGrid::move_down_order(double min_price_) {
  auto self = shared_from_this();
  if (!min_price) co_return;
  const std::optional<double> candidate = grid_step_price(*min_price, false);
  if (!candidate) co_return;
  if (*candidate < min_price_) co_return;

  // The new bottom level continues the layout's progression of sizes.
  const double ratio =
      lib::number_util::plain_round(std::pow(multi_trade, static_cast<double>(number.value_or(0))), ratio_precision);
  const std::int64_t amount_precision = one_order->amount_precision.value_or(0);
  double amount = 0;
  if (is_equal_amount == "1") {
    amount = lib::number_util::digits_down(open_amount.value_or(0) * ratio, amount_precision);
  } else {
    const double trade = lib::number_util::digits_down(open_trade * ratio, asset_precision);
    amount = value_or_zero(one_order->cal_sheet(*candidate, nullptr, trade, true));
  }
  // Raises the pair-limit error before anything has changed.
  one_order->check_open_order(*candidate, amount);

  min_price = *candidate;
  auto level = std::make_shared<CacheOrder>();
  level->bid_price = *candidate;
  level->bid_amount = amount;
  level->init = "0";
  level->first = is_init == "1" ? "1" : "0";
  const double bid_price = level->bid_price;
  const std::optional<double> ask_price = co_await get_ask_price(bid_price);
  level->ask_price = ask_price.value_or(0);
  order_index += 1;
  level->id = std::to_string(order_index);
  order_list.set(*level->id, level);
  number = number.value_or(0) + 1;
  retotal_investment();
  must_send_info = true;
}

}  // namespace dao_v2::strategy::grid::spot_grid
