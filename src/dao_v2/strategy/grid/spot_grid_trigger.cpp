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
  // A candle of the relay's latest list counts for the exits at any age.
  const grid_common::TriggerPrices prices{trigger_price, usable(profit_price), usable(loss_price), std::nullopt};
  co_await grid_common::check_trigger(*this, prices, last_price_, min_price_, max_price_, last_time);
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
