// The end of a level's cycle: once its closing half is done the level books
// the cycle's profit, keeps what was not closed as a remainder for the next
// cycle, turns back to its opening half and is filed under a fresh key, so
// each cycle is reported as an order record of its own.
//
// A long level opens with its bid half and closes with its ask half; a short
// level the other way round. A remainder keeps the value at which it was
// opened (the buy price of a long level, the sell price of a short one), so
// over successive cycles every sheet is counted once.
#include <cstdint>
#include <string>
#include <utility>

#include "dao_v2/strategy/grid/future_grid.h"
#include "dao_v2/strategy/grid/grid_levels.h"
#include "lib/decimal_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::grid::future_grid {

namespace {

namespace nu = lib::number_util;
using lib::decimal_util::Value;


// The fields of one half that a completion reads and resets.
struct FinishedHalf {
  std::string& order_id;
  double& price;
  double& amount;
  double& finish_trade;
  double& finish_amount;
  double& left_amount;
  double& left_trade;
  std::int64_t& time;
};

FinishedHalf finished_half_of(CacheOrder& level, bool is_bid) {
  if (is_bid) {
    return {level.bid_order_id,      level.bid_price,       level.bid_amount,     level.bid_finish_trade,
            level.bid_finish_amount, level.bid_left_amount, level.bid_left_trade, level.bid_time};
  }
  return {level.ask_order_id,      level.ask_price,       level.ask_amount,     level.ask_finish_trade,
          level.ask_finish_amount, level.ask_left_amount, level.ask_left_trade, level.ask_time};
}

// A half's fee: what the exchange reported, else the estimate.
double with_fee(double win, double fee, double rebate, double cal_fee, int places) {
  if (fee != 0 || rebate != 0) return nu::plain_round(win + fee + rebate, places);
  return nu::plain_round(win + cal_fee, places);
}

asio::awaitable<void> complete_level(FutureGrid& grid, std::string cache_id, LevelPtr cache_order,
                                     bool long_level) {
  CacheOrder& level = *cache_order;
  const int places = grid.asset_precision;
  const std::int64_t amount_places = grid.one_order->amount_precision.value_or(0);
  const FinishedHalf opening = finished_half_of(level, long_level);
  const FinishedHalf closing = finished_half_of(level, !long_level);

  // What the opening half traded this cycle plus the value of the remainder carried in.
  const double held = nu::plain_round(opening.finish_trade + closing.left_trade, places);
  // The sheets of the closing amount that were not closed.
  const std::int64_t left_places = long_level ? places : amount_places;
  const double left_amount =
      nu::plain_round(closing.amount - closing.finish_amount + closing.left_amount, left_places);
  const Value left_value =
      grid.margin->contract_value(*grid.one_order, Value(opening.price), Value(left_amount));
  const double left_currency = left_value.is_absent() ? 0 : left_value.to_double();

  double win = grid.margin->cycle_profit(long_level, held, closing.finish_trade, left_currency, places);
  win = with_fee(win, level.bid_fee, level.bid_rebate, level.bid_cal_fee, places);
  win = with_fee(win, level.ask_fee, level.ask_rebate, level.ask_cal_fee, places);

  grid.now_win = nu::plain_round(win + grid.now_win, places);
  grid.now_currency = nu::plain_round(grid.now_currency.value_or(0) + win, places);
  grid.finish_number += 1;
  level.state = "0";
  level.order_side = long_level ? "0" : "1";
  grid.log_info(lib::pyformat("%s 网格完成，盈利为 %s, 当前仓位 %s", cache_id, win, grid.now_position), true, true);

  const std::int64_t finish_time = closing.time;
  co_await grid.add_finish_time(finish_time, cache_order, win, cache_id);

  closing.amount = 0;
  closing.left_trade = left_currency;
  closing.left_amount = left_amount;
  closing.order_id.clear();
  grid.must_send_info = true;
}

}  // namespace

asio::awaitable<void> FutureGrid::update_ask_finish(std::string cache_id, LevelPtr cache_order) {
  const auto self = shared_from_this();
  co_await complete_level(*this, std::move(cache_id), std::move(cache_order), true);
}

asio::awaitable<void> FutureGrid::update_bid_finish(std::string cache_id, LevelPtr cache_order) {
  const auto self = shared_from_this();
  co_await complete_level(*this, std::move(cache_id), std::move(cache_order), false);
}

asio::awaitable<void> FutureGrid::add_finish_time(std::int64_t finish_time, LevelPtr cache_order, double win,
                                                     std::string cache_id) {
  const auto self = shared_from_this();
  grid_levels::record_finish(finish_time_list, finish_time, core.clocks.wall_seconds());

  lib::log_util::info("发送订单数据");
  // The finished cycle is reported under the key it ran under.
  co_await send_order_info(cache_order, win);

  // A level parked by trailing stays parked: it is re-filed in the table that holds it.
  OrderList* table = &order_list;
  if (order_list.find(cache_id) != cache_order && cache_order_list.find(cache_id) == cache_order) {
    table = &cache_order_list;
  }
  const std::string key = grid_levels::free_key(order_index, order_list, cache_order_list);
  table->erase(cache_id);
  cache_order->id = key;
  table->set(key, cache_order);

  cache_order->clear_round();
  cache_order->bid_cache_amount = 0;
  cache_order->ask_cache_amount = 0;
}

}  // namespace dao_v2::strategy::grid::future_grid
