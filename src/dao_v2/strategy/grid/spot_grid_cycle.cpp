// The cycle of one grid level: the buy half places and books the level's buy
// until its planned amount is bought, then turns the level to its sell half;
// the sell half sells that coin one step up and, once nothing more can be
// sold, books the level's profit, gives the level a new id and turns it back
// to buying.
//
// Work on one level is exclusive through `all_order_lock`: a routine that
// finds the level's entry taken returns at once (a later check picks the work
// up), and every routine lets go of the entry before it hands the level on.
#include <cmath>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/grid/grid_common.h"
#include "dao_v2/strategy/grid/grid_levels.h"
#include "dao_v2/strategy/grid/spot_grid.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

// GCC 12 misreads asio's recycling frame allocator in the coroutines below
// that return a value; the allocation and release do match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace dao_v2::strategy::grid::spot_grid {

namespace {

namespace nu = lib::number_util;
using grid_common::LevelLock;
using grid_common::order_id_text;
using lib::decimal_util::Value;

// Placements that gave no order id block the level's next attempt this long.
constexpr std::int64_t PLACE_RETRY_WAIT = 30;



double figure(const Json& data, const char* key) {
  if (!data.is_object()) return 0;
  return nu::get_number(data.value(key, Json(0)), 0).value_or(0);
}

// The figures of a finished order that a level books, from the order object's summary.
struct FillFigures {
  double price, amount, use, fee, rebate;
  // The fee in quote: `reported` when the exchange reported a fee or rebate,
  // else the estimate at the pair's fee rate for an order that filled.
  double cal_fee(double reported, const Json& data) const {
    if (fee != 0 || rebate != 0) return reported;
    if (amount > 0 && use > 0) return figure(data, "cal_currency");
    return 0;
  }
};
FillFigures fill_figures(const Json& data) {
  return {figure(data, "price"), figure(data, "amount"), figure(data, "use"), figure(data, "fee"),
          figure(data, "rebate")};
}

double number_or_zero(const Value& value) {
  if (value.is_absent()) return 0;
  return value.to_double();
}

// `body` run under the level's entry in all_order_lock; none, and `body`
// never started, when another routine holds the level.
template <class T>
asio::awaitable<std::optional<T>> under_level_lock(std::set<std::string>& locks, std::string cache_id,
                                                   asio::awaitable<T> body) {
  if (locks.count(cache_id) != 0) co_return std::nullopt;
  LevelLock lock(locks, std::move(cache_id));
  co_return co_await std::move(body);
}

// The quote a buy in flight has reserved, released once it is booked or gave up.
class InFlight {
 public:
  InFlight(std::unordered_map<std::string, double>& flights, std::string id, double trade)
      : flights_(flights), id_(std::move(id)) {
    flights_[id_] = trade;
  }
  ~InFlight() { flights_.erase(id_); }
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;

 private:
  std::unordered_map<std::string, double>& flights_;
  std::string id_;
};

// A finished order's finish time in whole seconds, else `now`.
std::int64_t finish_seconds(const Order& order, std::int64_t now) {
  const auto finish_time = nu::get_int(order.finish_time, 0).value_or(0);
  if (finish_time > 0) return finish_time / 1000;
  return now;
}

}  // namespace

asio::awaitable<Json> SpotGrid::placed_order_id(PlacementAnswer answer) {
  co_await check_response_code(answer.code);
  std::optional<Order> order;
  if (auto* with_message = std::get_if<dao_v2::exchange::base::OrderWithMessage>(&answer.result)) {
    order = std::move(with_message->order);
    fail_message = with_message->message;
  } else {
    order = dao_v2::exchange::base::placed_order(answer.result);
  }
  dao_v2::common::order_base::ResolvePlan search;
  search.confirm = false;
  const dao_v2::common::order_base::PlacementOutcome resolved =
      co_await one_order->resolve_answer(std::move(order), answer.code, std::string(), std::move(search));
  co_return resolved.placed() ? resolved.order_id : Json(nullptr);
}

bool SpotGrid::is_orderable(double price, double sheet) const {
  // A remainder of 0 or less is done whatever limits the pair sets.
  if (!(sheet > 0)) return false;
  try {
    one_order->check_open_order(price, sheet);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

// ---- buy half -------------------------------------------------------------------

asio::awaitable<void> SpotGrid::update_bid(std::string cache_id) {
  const auto self = shared_from_this();
  const auto update_cache_id = co_await under_level_lock(all_order_lock, cache_id, update_bid_locked(cache_id));
  if (update_cache_id && *update_cache_id) co_await update_ask(**update_cache_id);
}

asio::awaitable<std::optional<std::string>> SpotGrid::update_bid_locked(std::string cache_id) {
  if (!core.run_state) co_return std::nullopt;
  LevelPtr level = order_list.find(cache_id);
  if (!level || !level->bid_order_id.empty()) co_return std::nullopt;
  const double bid_amount = get_bid_amount(*level);
  if (is_orderable(level->bid_price, bid_amount)) {
    co_await place_bid(cache_id, level, bid_amount);
    co_return std::nullopt;
  }
  // Nothing bought this round and nothing carried that a sell could take:
  // turning to sell would close an empty cycle, and the next buy would fail
  // the same way, so the level waits instead.
  const double carried = nu::plain_round(level->ask_left_amount, one_order->amount_precision.value_or(0));
  if (level->bid_finish_amount <= 0 && !is_orderable(level->ask_price, carried)) {
    if (!level->parked) {
      log_info(lib::pyformat("%s 网格挂单数量 %s 不满足交易对下单限制，暂停该网格", cache_id, bid_amount), true, true);
    }
    level->parked = true;
    co_return std::nullopt;
  }
  level->parked = false;
  const bool hand_on = co_await turn_to_sell(level);
  if (hand_on) co_return cache_id;
  co_return std::nullopt;
}

asio::awaitable<void> SpotGrid::place_bid(std::string cache_id, LevelPtr level, double bid_amount) {
  const std::int64_t amount_precision = one_order->amount_precision.value_or(0);
  const double bid_price = level->bid_price;
  if (grid_common::within(core.clocks, level->bid_create_time, PLACE_RETRY_WAIT)) co_return;

  // The budget: what the levels hold booked, plus buys of other levels still in flight.
  double used = 0;
  for (const auto& [id, one] : order_list) {
    used = nu::plain_round(one->bid_trade + one->bid_finish_trade + one->ask_left_trade + used, asset_precision);
  }
  for (const auto& [id, trade] : bid_in_flight) {
    if (id != cache_id) used = nu::plain_round(used + trade, asset_precision);
  }
  const double investment = init_currency.value_or(0);
  const double left = nu::plain_round(investment - used, asset_precision);
  lib::log_util::info(lib::pyformat("剩余金额 %s %s %s", investment, used, left));
  if (left < 0) co_return;
  const double check_amount = number_or_zero(one_order->cal_sheet(bid_price, nullptr, left, true));
  if (nu::plain_round(check_amount - bid_amount, amount_precision) < 0) bid_amount = check_amount;
  if (!is_orderable(bid_price, bid_amount)) co_return;

  const double use_trade = number_or_zero(one_order->cal_trade(bid_price, bid_amount));
  InFlight in_flight(bid_in_flight, cache_id, use_trade);
  const Json currency_free_json = co_await one_dao->get_currency_free_balance();
  // An unknown free balance skips the check, as the sell side does.
  const auto currency_free = nu::get_number(currency_free_json);
  if (currency_free && use_trade > *currency_free) {
    if (!alter_currency_enough) {
      const std::string currency = one_order->currency_name.value_or("");
      log_info(lib::pyformat("余额不足，挂单买入需要 %s %s， 当前剩余余额 %s %s", use_trade, currency, *currency_free,
                             currency),
               true, true);
    }
    alter_currency_enough = true;
    co_return;
  }

  const double open_price = get_order_bid_price(bid_price);
  log_info(lib::pyformat("%s 在 %s 挂单买入 %s, 需挂单价格 %s", cache_id, open_price, bid_amount, bid_price), true,
           true);
  auto answer = co_await one_dao->taker_open_long_return_code(Json(open_price), Json(bid_amount), false, false, true);
  const Json order_id = co_await placed_order_id(std::move(answer));
  if (order_id.is_null()) {
    level->bid_create_time = core.clocks.steady_seconds();
    co_return;
  }
  level->bid_create_time.reset();
  level->bid_order_id = order_id_text(order_id);
  level->bid_time = core.clocks.wall_seconds();
  level->bid_placed = core.clocks.steady_seconds();
  level->bid_trade = number_or_zero(one_order->cal_trade(bid_price, bid_amount));
  currency_used = nu::plain_round(currency_used.value_or(0) + level->bid_trade, asset_precision);
  level->init = "1";
  must_send_info = true;
  log_info(lib::pyformat("%s 在 %s 挂单订单id %s", cache_id, bid_price, level->bid_order_id), false, true);
  log_info(lib::pyformat("订单 %s", level->get_json()), false, true);
}

asio::awaitable<bool> SpotGrid::turn_to_sell(LevelPtr level) {
  co_await sync_balance();
  const std::int64_t amount_precision = one_order->amount_precision.value_or(0);
  if (level->ask_price == 0) {
    const auto ask_price = co_await get_ask_price(level->bid_price);
    level->ask_price = ask_price.value_or(0);
  }

  const double pool_coin = left_coin.value_or(0);
  double ask_amount = 0;
  double now_left_coin = pool_coin;
  if (level->bid_fee == 0) {
    ask_amount = nu::plain_round(level->bid_finish_amount + level->bid_fee + level->ask_left_amount, amount_precision);
  } else {
    // A coin fee leaves a dust remainder: the pool makes up or takes it, and its cost moves with it.
    const double total_amount = nu::plain_round(
        level->bid_finish_amount + pool_coin + level->bid_fee + level->ask_left_amount, asset_precision);
    ask_amount = nu::digits_down(total_amount, amount_precision);
    now_left_coin = nu::plain_round(total_amount - ask_amount, asset_precision);
    const double left_coin_change = nu::plain_round(now_left_coin - pool_coin, asset_precision);
    const double pool_currency = left_currency.value_or(0);
    if (left_coin_change > 0 && pool_coin > 0) {
      std::optional<double> value;
      if (level->bid_finish_amount > 0) {
        value = level->bid_finish_trade * (left_coin_change / level->bid_finish_amount);
      } else if (level->ask_left_amount > 0) {
        value = level->ask_left_trade * (left_coin_change / level->ask_left_amount);
      }
      if (value) {
        const double moved = nu::plain_round(*value, asset_precision);
        left_currency = nu::plain_round(pool_currency + moved, asset_precision);
        level->ask_left_trade = nu::plain_round(level->ask_left_trade - moved, asset_precision);
        level->left_coin = left_coin_change;
      }
    } else if (left_coin_change < 0 && pool_coin > 0) {
      const double moved = nu::plain_round(pool_currency * left_coin_change / pool_coin, asset_precision);
      left_currency = nu::plain_round(pool_currency + moved, asset_precision);
      level->ask_left_trade = nu::plain_round(level->ask_left_trade - moved, asset_precision);
    }
  }
  left_coin = now_left_coin;
  level->ask_amount = ask_amount;
  level->ask_left_amount = 0;
  level->state = "1";
  open_number += 1;
  if (level->bid_rebate == 0 && level->bid_fee == 0) {
    now_currency = nu::plain_round(now_currency.value_or(0) + level->bid_cal_fee, asset_precision);
  }
  log_info("发送订单数据");
  co_await send_order_info(level);
  co_return get_ask_order_number() <= max_order_number;
}

asio::awaitable<void> SpotGrid::check_bid(std::string cache_id, std::optional<Order> order, bool is_cancel,
                                          Json check_init) {
  if (!order) co_return;
  const auto self = shared_from_this();
  const auto booked =
      co_await under_level_lock(all_order_lock, cache_id, check_bid_locked(cache_id, std::move(*order), check_init));
  if (!booked.value_or(false) || is_cancel) co_return;

  const LevelPtr level = order_list.find(cache_id);
  if (!level) co_return;
  const double last_currency =
      nu::plain_round(now_coin.value_or(0) * level->bid_price + now_currency.value_or(0), asset_precision);
  const double float_win = nu::plain_round(last_currency - init_currency.value_or(0), asset_precision);
  log_info(lib::pyformat("%s 买入订单成交, 价格为 %s, 当前币种总量 %s, 当前余额 %s, 总盈利情况 %s, 当前浮盈 %s", cache_id,
                         level->bid_price, now_coin, now_currency, now_win, float_win),
           true, true);
  log_info(lib::pyformat("订单 %s", level->get_json()), false, true);
  co_await update_bid(cache_id);
}

asio::awaitable<bool> SpotGrid::check_bid_locked(std::string cache_id, Order order, Json check_init) {
  const LevelPtr level = order_list.find(cache_id);
  if (!level || level->bid_order_id != order_id_text(order.order_id)) co_return false;
  if (!one_order->check_order_finish(order, grid_common::order_time(*level, true))) co_return false;

  const Json order_data = co_await one_order->cal_order_by_trade(order, Json(level->bid_price));
  log_info(lib::pyformat("买入订单成交，成交数据 %s", order_data), true, true);
  const FillFigures fill = fill_figures(order_data);
  const auto [average, amount, use, fee, rebate] = fill;
  const double cal_fee = fill.cal_fee(nu::plain_round(fee * average + rebate, asset_precision), order_data);

  level->bid_finish_amount = nu::plain_round(level->bid_finish_amount + amount, asset_precision);
  level->bid_finish_trade = nu::plain_round(level->bid_finish_trade + use, asset_precision);
  level->bid_fee = nu::plain_round(level->bid_fee + fee, asset_precision);
  level->bid_rebate = nu::plain_round(level->bid_rebate + rebate, asset_precision);
  level->bid_cal_fee = nu::plain_round(level->bid_cal_fee + cal_fee, asset_precision);
  level->bid_time = finish_seconds(order, core.clocks.wall_seconds());
  const bool counts_init = check_init.is_boolean() ? check_init.get<bool>() : nu::is_not_empty(check_init);
  if (counts_init && level->first == "1") {
    if (!init_price) init_price = average;
    init_position = nu::plain_round(init_position + amount, one_order->amount_precision.value_or(0));
  }
  // The reservation of the order gives way to what it spent.
  currency_used = nu::plain_round(nu::plain_round(currency_used.value_or(0) - level->bid_trade, asset_precision) + use,
                           asset_precision);
  level->bid_trade = 0;
  level->bid_order_id.clear();
  now_coin = nu::plain_round(now_coin.value_or(0) + amount + fee, asset_precision);
  now_currency = nu::plain_round(now_currency.value_or(0) - use + rebate, asset_precision);
  co_return true;
}

// ---- sell half and the close of the cycle ---------------------------------------

asio::awaitable<void> SpotGrid::update_ask(std::string cache_id) {
  const auto self = shared_from_this();
  const auto update_cache_id = co_await under_level_lock(all_order_lock, cache_id, update_ask_locked(cache_id));
  if (update_cache_id && *update_cache_id) co_await update_bid(**update_cache_id);
}

asio::awaitable<std::optional<std::string>> SpotGrid::update_ask_locked(std::string cache_id) {
  if (!core.run_state) co_return std::nullopt;
  const LevelPtr level = order_list.find(cache_id);
  if (!level || !level->ask_order_id.empty()) co_return std::nullopt;
  const double ask_price = level->ask_price;
  const double ask_amount = get_ask_amount(*level);
  const bool is_order = is_orderable(ask_price, ask_amount);
  log_info(lib::pyformat("剩余可卖出数量 %s 是否继续卖出 %s", ask_amount, is_order));
  if (!is_order) {
    co_await update_ask_finish(cache_id, level);
    if (get_bid_order_number() <= max_order_number && level->id) co_return *level->id;
    co_return std::nullopt;
  }
  if (grid_common::within(core.clocks, level->ask_create_time, PLACE_RETRY_WAIT)) co_return std::nullopt;

  const Json coin_free_json = co_await one_dao->get_coin_free_balance();
  const auto coin_free = nu::get_number(coin_free_json);
  if (coin_free && ask_amount > *coin_free) {
    if (!alter_coin_enough) {
      const std::string coin = one_order->coin_name.value_or("");
      log_info(lib::pyformat("余额不足，挂单卖出需要 %s %s， 当前剩余余额 %s %s", ask_amount, coin, *coin_free, coin),
               true, true);
    }
    alter_coin_enough = true;
    co_return std::nullopt;
  }

  const double close_price = get_order_ask_price(ask_price);
  log_info(lib::pyformat("%s 在 %s 挂单卖出 %s 需要挂单价格 %s", cache_id, close_price, ask_amount, ask_price), true,
           true);
  auto answer = co_await one_dao->taker_close_long_return_code(Json(close_price), Json(ask_amount), false, false, true);
  const Json order_id = co_await placed_order_id(std::move(answer));
  if (order_id.is_null()) {
    level->ask_create_time = core.clocks.steady_seconds();
    co_return std::nullopt;
  }
  level->ask_create_time.reset();
  level->ask_order_id = order_id_text(order_id);
  level->ask_time = core.clocks.wall_seconds();
  level->ask_placed = core.clocks.steady_seconds();
  must_send_info = true;
  log_info(lib::pyformat("%s 在 %s 挂单订单id %s", cache_id, ask_price, level->ask_order_id), false, true);
  log_info(lib::pyformat("订单 %s", level->get_json()), false, true);
  co_return std::nullopt;
}

asio::awaitable<void> SpotGrid::check_ask(std::string cache_id, std::optional<Order> order, bool is_cancel) {
  if (!order) co_return;
  const auto self = shared_from_this();
  const auto booked = co_await under_level_lock(all_order_lock, cache_id, check_ask_locked(cache_id, std::move(*order)));
  if (!booked.value_or(false) || is_cancel) co_return;

  const LevelPtr level = order_list.find(cache_id);
  if (!level) co_return;
  lib::log_util::info(lib::pyformat("%s %s 卖出订单成交, 价格为 %s", log_data(), cache_id, level->ask_price), true,
                      true);
  lib::log_util::info(lib::pyformat("%s 订单 %s", log_data(), level->get_json()), false, true);
  co_await update_ask(cache_id);
}

asio::awaitable<bool> SpotGrid::check_ask_locked(std::string cache_id, Order order) {
  const LevelPtr level = order_list.find(cache_id);
  if (!level || level->ask_order_id != order_id_text(order.order_id)) co_return false;
  if (!one_order->check_order_finish(order, grid_common::order_time(*level, false))) co_return false;

  const Json order_data = co_await one_order->cal_order_by_trade(order, Json(level->ask_price));
  const FillFigures fill = fill_figures(order_data);
  const auto [average, amount, use, fee, rebate] = fill;
  const double cal_fee = fill.cal_fee(fee, order_data);

  level->ask_finish_amount = nu::plain_round(level->ask_finish_amount + amount, asset_precision);
  level->ask_finish_trade = nu::plain_round(level->ask_finish_trade + use, asset_precision);
  level->ask_fee = nu::plain_round(level->ask_fee + fee, asset_precision);
  level->ask_rebate = nu::plain_round(level->ask_rebate + rebate, asset_precision);
  level->ask_cal_fee = nu::plain_round(level->ask_cal_fee + cal_fee, asset_precision);
  level->ask_time = finish_seconds(order, core.clocks.wall_seconds());
  level->ask_order_id.clear();
  now_coin = nu::plain_round(now_coin.value_or(0) - amount + rebate, asset_precision);
  now_currency = nu::plain_round(now_currency.value_or(0) + use + fee, asset_precision);
  co_return true;
}

asio::awaitable<void> SpotGrid::update_ask_finish(std::string cache_id, LevelPtr cache_order) {
  CacheOrder& level = *cache_order;
  const int places = asset_precision;
  const std::int64_t amount_precision = one_order->amount_precision.value_or(0);

  const double bid_trade = nu::plain_round(level.bid_finish_trade + level.ask_left_trade, places);
  const double total_left_amount =
      nu::plain_round(level.ask_amount - level.ask_finish_amount + level.ask_left_amount, places);
  const double left_amount = nu::digits_down(total_left_amount, amount_precision);
  const double left_coin_change = nu::plain_round(total_left_amount - left_amount, places);
  // Unsold coin below the amount step joins the pool at its cost.
  double loose_currency = 0;
  if (left_coin_change > 0) {
    left_coin = nu::plain_round(left_coin.value_or(0) + left_coin_change, places);
    loose_currency = nu::plain_round(level.bid_price * left_coin_change, places);
    left_currency = nu::plain_round(left_currency.value_or(0) + loose_currency, places);
  }
  const double left_trade = nu::plain_round(level.bid_price * left_amount, places);

  double win = nu::plain_round(level.ask_finish_trade - bid_trade + left_trade + loose_currency, places);
  win = nu::plain_round(win + level.ask_fee + level.bid_rebate, places);
  if (level.bid_rebate == 0 && level.bid_fee == 0) win = nu::plain_round(win + level.bid_cal_fee, places);
  if (level.ask_fee == 0 && level.ask_rebate == 0) {
    // The estimated sell fee has not been taken from the holdings yet.
    win = nu::plain_round(win + level.ask_cal_fee, places);
    now_currency = nu::plain_round(now_currency.value_or(0) + level.ask_cal_fee, places);
  }

  left_coin = nu::plain_round(left_coin.value_or(0) + level.ask_rebate, places);
  now_win = nu::plain_round(now_win + win, places);
  currency_used = nu::plain_round(currency_used.value_or(0) - bid_trade + left_trade, places);
  finish_number += 1;
  level.state = "0";

  grid_levels::record_finish(finish_time_list, level.ask_time, core.clocks.wall_seconds());

  // The closed cycle is reported under the id it ran under.
  co_await send_order_info(cache_order, win);

  const std::string cache_key = grid_levels::free_key(order_index, order_list);
  if (!order_list.erase(cache_id)) {
    throw std::out_of_range(cache_id);
  }
  level.id = cache_key;
  order_list.set(cache_key, cache_order);

  level.clear_round();
  level.ask_amount = 0;
  level.ask_left_trade = left_trade;
  level.ask_left_amount = left_amount;
  level.left_coin = 0;
  level.ask_order_id.clear();
  must_send_info = true;

  const double last_currency =
      nu::plain_round(now_coin.value_or(0) * level.ask_price + now_currency.value_or(0), places);
  const double float_win = nu::plain_round(last_currency - init_currency.value_or(0), places);
  log_info(lib::pyformat("%s 网格完成, 盈利为 %s, 当前币种总量 %s, 当前余额 %s, 总盈利情况 %s, 当前浮盈 %s", cache_key,
                         win, now_coin, now_currency, now_win, float_win),
           true, true);
}

}  // namespace dao_v2::strategy::grid::spot_grid
