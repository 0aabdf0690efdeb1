// Trailing: when the price has left the grid, the grid follows it by one
// level. The outermost level on the far side is dropped and a level is added
// beyond the near edge; the first version re-prices the dropped level in
// place, the second parks a level of the other kind and restores a parked
// level that covers the new price, or adds a new one. Every shift ends by
// recomputing the investment the levels need.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

#include "dao_v2/strategy/grid/future_grid.h"
#include "dao_v2/strategy/grid/grid_levels.h"
#include "lib/number_util.h"

namespace dao_v2::strategy::grid::future_grid {

namespace {

namespace nu = lib::number_util;
using lib::decimal_util::Value;

using grid_common::value_or_zero;

bool covers(const CacheOrder& level, double price) { return level.ask_price >= price && price >= level.bid_price; }

}  // namespace

std::optional<double> FutureGrid::shift_price(double price, bool up) const {
  if (!price_interval) return std::nullopt;
  return grid_levels::step_price(type, price_interval, one_order->price_precision.value_or(0), price, up);
}

// ---- dispatch ------------------------------------------------------------------------

asio::awaitable<void> FutureGrid::move_up_order(double max_price_) {
  auto self = shared_from_this();
  if (!max_price || !min_price) co_return;
  const std::optional<double> now_max_price = shift_price(*max_price, true);
  const std::optional<double> now_min_price = shift_price(*min_price, true);
  if (!now_max_price || !now_min_price) co_return;
  // The caller's bound is stale when the grid moved meanwhile.
  if (*now_max_price > max_price_) co_return;

  const grid_levels::Edges bids = grid_levels::edges(order_list, &CacheOrder::bid_price);
  // Without a level there is nothing to extend.
  if (!bids.lowest_id || !bids.highest) co_return;
  const std::string min_bid_index = *bids.lowest_id;
  const std::optional<double> add_bid_price = shift_price(*bids.highest, true);
  if (!add_bid_price) co_return;

  if (move_version == "v1" && order_type == "long") {
    co_await move_up_order_v1(*add_bid_price, min_bid_index, *now_max_price, *now_min_price);
  } else {
    co_await move_up_order_v2(*add_bid_price, min_bid_index, *now_max_price, *now_min_price);
  }
}

asio::awaitable<void> FutureGrid::move_down_order(double min_price_) {
  auto self = shared_from_this();
  if (!max_price || !min_price) co_return;
  const std::optional<double> now_max_price = shift_price(*max_price, false);
  const std::optional<double> now_min_price = shift_price(*min_price, false);
  if (!now_max_price || !now_min_price) co_return;
  if (*now_min_price < min_price_) co_return;

  const grid_levels::Edges asks = grid_levels::edges(order_list, &CacheOrder::ask_price);
  if (!asks.highest_id || !asks.lowest) co_return;
  const std::string max_ask_index = *asks.highest_id;
  const std::optional<double> add_ask_price = shift_price(*asks.lowest, false);
  if (!add_ask_price) co_return;

  if (move_version == "v1" && order_type == "short") {
    co_await move_down_order_v1(*add_ask_price, max_ask_index, *now_max_price, *now_min_price);
  } else {
    co_await move_down_order_v2(*add_ask_price, max_ask_index, *now_max_price, *now_min_price);
  }
}

// ---- first version: the dropped level is re-priced in place ---------------------------

asio::awaitable<void> FutureGrid::move_up_order_v1(double add_bid_price, std::string min_bid_index,
                                                      double now_max_price, double now_min_price) {
  auto self = shared_from_this();
  const Value min_sheet = one_order->get_min_sheet(add_bid_price, false);
  if (min_sheet.is_absent()) co_return;
  co_await cancel_bid(min_bid_index);
  // Completing while its cancel was booked re-keys a level; without it under
  // this id the grid stays as it is and a later pass moves it afresh.
  const LevelPtr level = order_list.find(min_bid_index);
  if (!level) co_return;
  const Value total_trade = margin->contract_value(*one_order, level->bid_price, level->bid_amount);
  double sheet = value_or_zero(margin->contracts_for_value(*one_order, add_bid_price, total_trade));
  const double least = value_or_zero(min_sheet);
  if (sheet < least) sheet = least;

  const std::int64_t precision = one_order->price_precision.value_or(0);
  const double step = price_interval.value_or(0);
  level->bid_price = add_bid_price;
  level->bid_amount = sheet;
  level->ask_price = nu::digits_up(type == "1" ? level->bid_price + step : level->bid_price * step, precision);

  max_price = now_max_price;
  min_price = now_min_price;
  if (loss_price) loss_price = shift_price(*loss_price, true).value_or(*loss_price);
  co_await _cal_balance();
}

asio::awaitable<void> FutureGrid::move_down_order_v1(double add_ask_price, std::string max_ask_index,
                                                        double now_max_price, double now_min_price) {
  auto self = shared_from_this();
  const Value min_sheet = one_order->get_min_sheet(add_ask_price, false);
  if (min_sheet.is_absent()) co_return;
  co_await cancel_ask(max_ask_index);
  const LevelPtr level = order_list.find(max_ask_index);
  if (!level) co_return;
  const Value total_trade = margin->contract_value(*one_order, level->ask_price, level->ask_amount);
  double sheet = value_or_zero(margin->contracts_for_value(*one_order, add_ask_price, total_trade));
  const double least = value_or_zero(min_sheet);
  if (sheet < least) sheet = least;

  const std::int64_t precision = one_order->price_precision.value_or(0);
  const double step = price_interval.value_or(0);
  level->ask_price = add_ask_price;
  level->ask_amount = sheet;
  if (type == "1") {
    level->bid_price = nu::digits_down(level->ask_price - step, precision);
  } else if (step > 0) {
    level->bid_price = nu::digits_down(level->ask_price / step, precision);
  }

  max_price = now_max_price;
  min_price = now_min_price;
  if (loss_price) loss_price = shift_price(*loss_price, false).value_or(*loss_price);
  co_await _cal_balance();
}

// ---- second version: levels of the other kind are parked --------------------------------

double FutureGrid::trailed_sheet(double price) const {
  const std::int64_t amount_precision = one_order->amount_precision.value_or(0);
  const double least = nu::plain_round(value_or_zero(one_order->get_min_sheet(price, false)) * move_coeff,
                                       amount_precision);
  double sheet = 0;
  if (is_equal_amount == "1") {
    sheet = open_sheet.value_or(0);
  } else {
    sheet = value_or_zero(margin->contracts_for_value(*one_order, price, open_trade));
  }
  return sheet < least ? least : sheet;
}

LevelPtr FutureGrid::parked_level_covering(double first_price, double second_price) const {
  for (const std::string& cache_id : cache_order_list.ids()) {
    const LevelPtr level = cache_order_list.find(cache_id);
    if (!level) continue;
    if (covers(*level, first_price) || covers(*level, second_price)) return level;
  }
  return nullptr;
}

void FutureGrid::swap_in_level(const LevelPtr& incoming, const std::string& outgoing_id,
                                  const LevelPtr& outgoing) {
  // Each level keeps its id; an id sits in one table at a time.
  const std::string incoming_id = incoming->id.value_or("");
  cache_order_list.erase(incoming_id);
  order_list.set(incoming_id, incoming);
  order_list.erase(outgoing_id);
  cache_order_list.set(outgoing->id.value_or(outgoing_id), outgoing);
}

asio::awaitable<void> FutureGrid::move_up_order_v2(double add_bid_price, std::string min_bid_index,
                                                      double now_max_price, double now_min_price) {
  auto self = shared_from_this();
  if (one_order->get_min_sheet(add_bid_price, false).is_absent()) co_return;
  const std::int64_t precision = one_order->price_precision.value_or(0);
  const double step = price_interval.value_or(0);
  const double add_ask_price =
      nu::digits_up(type == "1" ? add_bid_price + step : add_bid_price * step, precision);
  const double one_open_sheet = trailed_sheet(add_bid_price);

  co_await cancel_bid(min_bid_index);
  const LevelPtr min_cache = order_list.find(min_bid_index);
  // Re-keyed while its cancel was booked: nothing to park, so nothing moves.
  if (!min_cache) co_return;
  if (min_cache->order_type == "l") {
    min_cache->bid_price = add_bid_price;
    min_cache->bid_amount = one_open_sheet;
    min_cache->ask_price = add_ask_price;
  } else if (const LevelPtr cache_order = parked_level_covering(add_bid_price, add_ask_price)) {
    swap_in_level(cache_order, min_bid_index, min_cache);
  } else {
    order_index += 1;
    auto level = std::make_shared<CacheOrder>();
    level->bid_price = add_bid_price;
    level->bid_amount = one_open_sheet;
    level->ask_price = add_ask_price;
    level->init = "0";
    level->first = "0";
    level->order_side = "0";
    level->order_type = "l";
    level->id = std::to_string(order_index);
    order_list.set(*level->id, level);
    order_list.erase(min_bid_index);
    cache_order_list.set(min_cache->id.value_or(min_bid_index), min_cache);
  }
  max_price = now_max_price;
  min_price = now_min_price;
  co_await _cal_balance();
}

asio::awaitable<void> FutureGrid::move_down_order_v2(double add_ask_price, std::string max_ask_index,
                                                        double now_max_price, double now_min_price) {
  auto self = shared_from_this();
  if (one_order->get_min_sheet(add_ask_price, false).is_absent()) co_return;
  const std::int64_t precision = one_order->price_precision.value_or(0);
  const double step = price_interval.value_or(0);
  double add_bid_price = 0;
  if (type == "1") {
    add_bid_price = nu::digits_down(add_ask_price - step, precision);
  } else if (step > 0) {
    add_bid_price = nu::digits_down(add_ask_price / step, precision);
  }
  const double one_open_sheet = trailed_sheet(add_ask_price);

  co_await cancel_ask(max_ask_index);
  const LevelPtr max_cache = order_list.find(max_ask_index);
  if (!max_cache) co_return;
  if (max_cache->order_type == "s") {
    max_cache->ask_price = add_ask_price;
    max_cache->ask_amount = one_open_sheet;
    max_cache->bid_price = add_bid_price;
  } else if (const LevelPtr cache_order = parked_level_covering(add_ask_price, add_bid_price)) {
    swap_in_level(cache_order, max_ask_index, max_cache);
  } else {
    order_index += 1;
    auto level = std::make_shared<CacheOrder>();
    level->ask_price = add_ask_price;
    level->ask_amount = one_open_sheet;
    level->bid_price = add_bid_price;
    level->init = "0";
    level->first = "0";
    level->order_side = "1";
    level->order_type = "s";
    level->id = std::to_string(order_index);
    order_list.set(*level->id, level);
    order_list.erase(max_ask_index);
    cache_order_list.set(max_cache->id.value_or(max_ask_index), max_cache);
  }
  max_price = now_max_price;
  min_price = now_min_price;
  co_await _cal_balance();
}

// ---- investment ------------------------------------------------------------------------

asio::awaitable<void> FutureGrid::_cal_balance() {
  double total_init_currency = 0;
  for (const std::string& cache_id : order_list.ids()) {
    const LevelPtr level = order_list.find(cache_id);
    if (!level) continue;
    const double one_trade = value_or_zero(margin->contract_value(*one_order, level->bid_price, level->bid_amount));
    total_init_currency = nu::plain_round(total_init_currency + one_trade, asset_precision);
  }
  // A leverage of 0 or less is refused at intake; here it counts as none.
  if (leverage > 0) total_init_currency = nu::plain_round(total_init_currency / leverage, asset_precision);
  // The investment only grows, and the funds grow with it.
  const double before = init_currency.value_or(0);
  if (total_init_currency > before) {
    now_currency = nu::plain_round(now_currency.value_or(0) + total_init_currency - before, asset_precision);
    init_currency = total_init_currency;
  }
  must_send_info = true;
  co_return;
}

}  // namespace dao_v2::strategy::grid::future_grid
