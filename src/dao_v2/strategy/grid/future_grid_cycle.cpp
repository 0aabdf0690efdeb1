// A level's order cycle on the exchange: placing the order of the half its
// `order_side` names, and booking that order once the exchange has finished
// it. Whether an order opens or closes follows from the level's `state`
// alone: "1" means the level holds what its opening half filled, so the next
// order closes it.
//
// Work on one level is exclusive through `all_order_lock`: placement and the
// checks of both halves return at once when they find the level's entry
// taken, and each lets go of the entry before it hands the level on.
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "conf/constant_config.h"
#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/grid/future_grid.h"
#include "lib/decimal_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

// GCC 12 misreads asio's recycling frame allocator in the coroutines below
// that return a value; the allocation and release do match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace dao_v2::strategy::grid::future_grid {

namespace {

namespace nu = lib::number_util;
using grid_common::LevelLock;
using grid_common::order_id_text;
using lib::decimal_util::Value;

// A placement that gave no order id holds the half back this long.
constexpr std::int64_t PLACE_RETRY_WAIT = 30;
constexpr std::string_view UNPLACEABLE_LEVEL_LOG =
    "%s the opening order breaks the pair's limits at price %s for %s sheets; the level is held back";
std::int64_t amount_places(const FutureGrid& grid) { return grid.one_order->amount_precision.value_or(0); }

// A size or value from the order object; none when it has none or it is no number.
std::optional<double> value_number(const Value& value) {
  if (value.is_absent()) return std::nullopt;
  try {
    return value.to_double();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

double figure(const Json& data, const char* key) {
  if (!data.is_object()) return 0;
  return nu::get_number(data.value(key, Json(0)), 0).value_or(0);
}

const char* side_flag(bool is_bid) { return is_bid ? "0" : "1"; }

// The fields of one half of a level, so both halves run through one routine.
struct Half {
  std::string& order_id;
  double& price;
  double& amount;
  double& trade;
  double& finish_amount;
  double& finish_trade;
  double& cache_amount;
  double& rebate;
  double& fee;
  double& cal_fee;
  double& left_amount;
  std::int64_t& time;
  std::optional<std::int64_t>& create_time;
  std::optional<std::int64_t>& placed;
  std::optional<std::string>& client_id;
};

Half half_of(CacheOrder& level, bool is_bid) {
  if (is_bid) {
    return {level.bid_order_id,   level.bid_price,        level.bid_amount, level.bid_trade, level.bid_finish_amount,
            level.bid_finish_trade, level.bid_cache_amount, level.bid_rebate, level.bid_fee, level.bid_cal_fee,
            level.bid_left_amount, level.bid_time,        level.bid_create_time, level.bid_placed,
            level.bid_client_id};
  }
  return {level.ask_order_id,   level.ask_price,        level.ask_amount, level.ask_trade, level.ask_finish_amount,
          level.ask_finish_trade, level.ask_cache_amount, level.ask_rebate, level.ask_fee, level.ask_cal_fee,
          level.ask_left_amount, level.ask_time,        level.ask_create_time, level.ask_placed,
          level.ask_client_id};
}

// ---- placement ------------------------------------------------------------------

// Files a placed order of `sheet` sheets on its half.
void take_placed(FutureGrid& grid, const std::string& cache_id, CacheOrder& level, bool is_bid, const Json& order_id,
                 double sheet) {
  const Half half = half_of(level, is_bid);
  half.create_time.reset();
  half.client_id.reset();
  half.order_id = order_id_text(order_id);
  half.time = grid.core.clocks.wall_seconds();
  half.placed = grid.core.clocks.steady_seconds();
  // Valued at the level's own price, not the capped order price.
  const Value placed_value = grid.margin->contract_value(*grid.one_order, Value(half.price), Value(sheet));
  half.trade = value_number(placed_value).value_or(0);
  level.init = "1";
  grid.must_send_info = true;
  grid.log_info(lib::pyformat("%s 在 %s 挂单订单id %s", cache_id, half.price, half.order_id), false, true);
  grid.log_info(lib::pyformat("订单 %s", level.get_json()), false, true);
}

// A half whose size the pair's limits refuse: a closing half is done and the
// level's cycle completes; an opening half is opened with what it filled.
// The id of the level to hand to the other side, when that side's window
// has room.
asio::awaitable<std::optional<std::string>> settle_unplaceable(FutureGrid& grid, std::string cache_id,
                                                               LevelPtr level, bool is_bid, bool closing) {
  const Half half = half_of(*level, is_bid);
  const Half other = half_of(*level, !is_bid);
  if (grid.hold_back_empty_openings && !closing &&
      nu::plain_round(half.finish_amount + other.left_amount, amount_places(grid)) <= 0) {
    // Nothing to open with: opening it would complete an empty cycle on
    // every pass. The level is held out of the cycle, its counters untouched.
    if (!level->unplaceable) {
      level->unplaceable = true;
      grid.log_info(lib::pyformat(UNPLACEABLE_LEVEL_LOG, cache_id, half.price, half.amount), true, true);
    }
    co_return std::nullopt;
  }
  if (closing) {
    if (is_bid) {
      co_await grid.update_bid_finish(cache_id, level);
    } else {
      co_await grid.update_ask_finish(cache_id, level);
    }
  } else {
    other.amount = nu::plain_round(half.finish_amount + other.left_amount, amount_places(grid));
    other.left_amount = 0;
    level->state = "1";
    level->order_side = side_flag(!is_bid);
    grid.open_number += 1;
    grid.log_info("发送订单数据", true, true);
    co_await grid.send_order_info(level);
  }
  std::int64_t other_orders = 0;
  if (is_bid) {
    other_orders = grid.get_ask_order_number();
  } else {
    other_orders = grid.get_bid_order_number();
  }
  if (static_cast<double>(other_orders) > grid.max_order_number) co_return std::nullopt;
  // A completion has moved the level to a new key.
  if (closing) co_return level->id;
  co_return cache_id;
}

// The placement of one half while the level is held; the id to hand to the
// other side, if any.
asio::awaitable<std::optional<std::string>> place_locked(FutureGrid& grid, std::string cache_id, bool is_bid) {
  if (!grid.core.run_state) co_return std::nullopt;
  const LevelPtr level = grid.order_list.find(cache_id);
  if (!level) co_return std::nullopt;
  const Half half = half_of(*level, is_bid);
  if (!half.order_id.empty() || level->order_side != side_flag(is_bid) || level->unplaceable) {
    co_return std::nullopt;
  }

  const double price = half.price;
  double sheet = 0;
  if (is_bid) {
    sheet = grid.get_bid_sheet(*level);
  } else {
    sheet = grid.get_ask_sheet(*level);
  }
  const bool closing = level->state == "1";
  if (half.client_id) {
    if (grid_common::within(grid.core.clocks, half.create_time, PLACE_RETRY_WAIT)) co_return std::nullopt;
    if (co_await grid.settle_unknown_placement(cache_id, is_bid)) co_return std::nullopt;
  }
  bool placeable = true;
  try {
    grid.one_order->check_open_order(Value(price), Value(sheet), closing);
  } catch (const std::exception&) {
    placeable = false;
  }
  if (!placeable) co_return co_await settle_unplaceable(grid, cache_id, level, is_bid, closing);

  if (grid_common::within(grid.core.clocks, half.create_time, PLACE_RETRY_WAIT)) co_return std::nullopt;

  // Refused quietly: the next window pass tries again.
  if (closing) {
    const std::optional<std::string> mode = co_await grid.one_dao->get_position_mode_str();
    if (mode && *mode == conf::constant_config::POSITION_MODE_DUAL) {
      Json free_position;
      if (is_bid) {
        free_position = co_await grid.one_dao->get_short_free_position();
      } else {
        free_position = co_await grid.one_dao->get_long_free_position();
      }
      const std::optional<double> free_sheet = nu::get_number(free_position);
      if (free_sheet && *free_sheet < sheet) co_return std::nullopt;
    }
  } else {
    const Json leverage(grid.leverage);
    const Value price_value(price);
    const Value max_sheet = co_await grid.one_order->get_max_free_sheet(price_value, is_bid, false, true, leverage);
    const std::optional<double> max_free = value_number(max_sheet);
    if (max_free && sheet > *max_free) co_return std::nullopt;
  }

  double order_price = 0;
  if (is_bid) {
    order_price = grid.get_bid_price(price);
  } else {
    order_price = grid.get_ask_price(price);
  }
  const char* text = nullptr;
  if (is_bid) {
    text = closing ? "%s 在 %s 挂单买入平仓 %s, 需挂单价格 %s" : "%s 在 %s 挂单买入开仓 %s, 需挂单价格 %s";
  } else {
    text = closing ? "%s 在 %s 挂单卖出平仓 %s 需挂单价格 %s" : "%s 在 %s 挂单卖出开仓 %s 需挂单价格 %s";
  }
  grid.log_info(lib::pyformat(text, cache_id, order_price, sheet, price), true, true);

  const Json order_price_json(order_price);
  const Json sheet_json(sheet);
  dao_v2::exchange::base::ReturnCodeResult<dao_v2::exchange::base::PlacementResult> answer;
  if (closing && is_bid) {
    answer = co_await grid.one_order->taker_close_short_no_reduce_only_return_code(order_price_json, sheet_json,
                                                                                    false, false, true);
  } else if (closing) {
    answer = co_await grid.one_order->taker_close_long_no_reduce_only_return_code(order_price_json, sheet_json,
                                                                                   false, false, true);
  } else if (is_bid) {
    answer = co_await grid.one_dao->taker_open_long_return_code(order_price_json, sheet_json, false, false, true);
  } else {
    answer = co_await grid.one_dao->taker_open_short_return_code(order_price_json, sheet_json, false, false, true);
  }
  // A buy closes a short or opens a long; a sell closes a long or opens a short.
  const std::optional<std::string> side = std::string(is_bid == closing ? "short" : "long");
  co_await grid.check_response_code(answer.code, false, grid.one_order, side);

  std::optional<Order> order;
  if (auto* with_message = std::get_if<dao_v2::exchange::base::OrderWithMessage>(&answer.result)) {
    order = std::move(with_message->order);
    grid.fail_message = with_message->message;
  }
  dao_v2::common::order_base::ResolvePlan search;
  search.confirm = false;
  const dao_v2::common::order_base::PlacementOutcome resolved =
      co_await grid.one_order->resolve_answer(std::move(order), answer.code, std::string(), std::move(search));
  if (!resolved.placed()) {
    half.create_time = grid.core.clocks.steady_seconds();
    // The order may stand under its client id: it is asked for before the half places again.
    if (resolved.unknown() && resolved.client_id) half.client_id = resolved.client_id;
    co_return std::nullopt;
  }
  take_placed(grid, cache_id, *level, is_bid, resolved.order_id, sheet);
  co_return std::nullopt;
}

// One half's placement. A level handed to the other side is handed on with
// `may_hand_over` false, so a chain moves a level across at most once: two
// halves that both fail the pair's limits would otherwise pass the level
// back and forth, one nested call deeper each time. The next window pass
// picks such a level up.
asio::awaitable<void> place_half(FutureGrid& grid, std::string cache_id, bool is_bid, bool may_hand_over) {
  if (grid.all_order_lock.count(cache_id) != 0) co_return;
  std::optional<std::string> target;
  {
    const LevelLock lock(grid.all_order_lock, cache_id);
    target = co_await place_locked(grid, cache_id, is_bid);
  }
  if (!target || !may_hand_over) co_return;
  const std::string target_id = *target;
  co_await place_half(grid, target_id, !is_bid, false);
}

// ---- checks ---------------------------------------------------------------------

// Books a finished order onto its half while the level is held; the level
// when it was booked, null when the order was not for it or not finished.
asio::awaitable<LevelPtr> check_locked(FutureGrid& grid, std::string cache_id, Order order, bool is_bid,
                                       bool check_init) {
  const LevelPtr level = grid.order_list.find(cache_id);
  if (!level) co_return nullptr;
  const Half half = half_of(*level, is_bid);
  // An order of an earlier round of the level.
  if (half.order_id != order_id_text(order.order_id)) co_return nullptr;
  const std::optional<Order> finished = order;
  if (!grid.one_order->check_order_finish(finished, grid_common::order_time(*level, is_bid))) co_return nullptr;

  grid.log_info(lib::pyformat("订单缓存数据 完成订单id %s %s", order.order_id, level->get_json()), false, true);
  const Json price_json(half.price);
  const Json data = co_await grid.one_order->cal_order_by_trade(finished, price_json);
  if (is_bid) grid.log_info(lib::pyformat("买入订单成交，成交数量 %s", data), true, true);

  const int places = grid.asset_precision;
  const double sheet = figure(data, "sheet");
  const margin_policy::FillFigures figures = grid.margin->fill_figures();
  const double use = figure(data, figures.value);
  const double fee = figure(data, "fee");
  const double rebate = figure(data, "rebate");
  // The exchange's own figures win; the estimate at the pair's fee rate serves an order that filled.
  double order_fee = 0;
  if (fee != 0 || rebate != 0) {
    order_fee = nu::plain_round(fee + rebate, places);
  } else if (sheet > 0 && use > 0) {
    order_fee = nu::plain_round(figure(data, figures.estimated_fee), places);
  }
  half.finish_amount = nu::plain_round(half.finish_amount + sheet, places);
  half.finish_trade = nu::plain_round(half.finish_trade + use, places);
  half.fee = nu::plain_round(half.fee + fee, places);
  half.rebate = nu::plain_round(half.rebate + rebate, places);
  half.cal_fee = nu::plain_round(half.cal_fee + order_fee, places);

  // An order without a finish time keeps the time the half already has.
  const std::int64_t finish_ms = nu::get_int(order.finish_time, 0).value_or(0);
  if (finish_ms > 0) {
    half.time = finish_ms / 1000;
  } else if (half.time <= 0) {
    half.time = grid.core.clocks.wall_seconds();
  }

  if (check_init && level->first == "1") {
    if (!grid.init_price) grid.init_price = figure(data, "price");
    grid.init_position = nu::plain_round(grid.init_position + sheet, amount_places(grid));
  }
  half.trade = 0;
  level->check_number = 0;
  half.order_id.clear();
  half.cache_amount = half.finish_amount;
  co_await grid.update_now_position();
  co_return level;
}

asio::awaitable<void> check_half(FutureGrid& grid, std::string cache_id, std::optional<Order> order, bool is_bid,
                                 bool is_cancel, bool check_init) {
  if (grid.all_order_lock.count(cache_id) != 0 || !order) co_return;
  LevelPtr level;
  {
    const LevelLock lock(grid.all_order_lock, cache_id);
    level = co_await check_locked(grid, cache_id, std::move(*order), is_bid, check_init);
  }
  // The grid cancelled the order itself: booked, and nothing placed in its stead.
  if (!level || is_cancel) co_return;

  if (is_bid) {
    grid.log_info(lib::pyformat("%s 买入订单成交, 价格为 %s, 当前持仓量 %s, 总盈利情况 %s", cache_id, level->bid_price,
                                grid.now_position, grid.now_win),
                  true, true);
    grid.log_info(lib::pyformat("订单 %s", level->get_json()), false, true);
    co_await grid.update_bid(cache_id);
  } else {
    lib::log_util::info(lib::pyformat("%s %s 卖出订单成交, 价格为 %s", grid.log_data(), cache_id, level->ask_price),
                        true, true);
    lib::log_util::info(lib::pyformat("%s 订单 %s", grid.log_data(), level->get_json()), false, true);
    co_await grid.update_ask(cache_id);
  }
}

}  // namespace

// ---- sizes and prices -----------------------------------------------------------

double FutureGrid::get_bid_sheet(const CacheOrder& cache_order) const {
  return nu::plain_round(cache_order.bid_amount - cache_order.bid_finish_amount - cache_order.ask_left_amount,
                  amount_places(*this));
}

double FutureGrid::get_ask_sheet(const CacheOrder& cache_order) const {
  return nu::plain_round(cache_order.ask_amount - cache_order.ask_finish_amount - cache_order.bid_left_amount,
                  amount_places(*this));
}

double FutureGrid::get_bid_price(double bid_price) const {
  if (!(last_price > 0)) return bid_price;
  const std::int64_t places = one_order->price_precision.value_or(0);
  const double cap = nu::plain_round(last_price * margin->order_price_bound(), places);
  if (bid_price > cap) return cap;
  return bid_price;
}

double FutureGrid::get_ask_price(double ask_price) const {
  if (!(last_price > 0)) return ask_price;
  const std::int64_t places = one_order->price_precision.value_or(0);
  const double floor = nu::plain_round(last_price / margin->order_price_bound(), places);
  if (ask_price < floor) return floor;
  return ask_price;
}

// ---- placement and checks -------------------------------------------------------

asio::awaitable<void> FutureGrid::update_bid(std::string cache_id) {
  const auto self = shared_from_this();
  co_await place_half(*this, std::move(cache_id), true, true);
}

asio::awaitable<void> FutureGrid::update_ask(std::string cache_id) {
  const auto self = shared_from_this();
  co_await place_half(*this, std::move(cache_id), false, true);
}

asio::awaitable<bool> FutureGrid::settle_unknown_placement(std::string cache_id, bool is_bid) {
  const auto self = shared_from_this();
  const LevelPtr level = order_list.find(cache_id);
  if (!level) co_return false;
  const Half half = half_of(*level, is_bid);
  if (!half.client_id) co_return false;
  const std::string client_id = *half.client_id;
  const dao_v2::common::order_base::PlacementOutcome asked =
      co_await one_order->resolve_client_id(client_id, dao_v2::common::order_base::ResolvePlan::recheck());
  if (asked.unknown()) {
    half.create_time = core.clocks.steady_seconds();
    co_return true;
  }
  half.client_id.reset();
  if (!asked.placed()) co_return false;
  const double sheet = is_bid ? get_bid_sheet(*level) : get_ask_sheet(*level);
  take_placed(*this, cache_id, *level, is_bid, asked.order_id, sheet);
  co_return true;
}

asio::awaitable<void> FutureGrid::check_bid(std::string cache_id, std::optional<Order> order, bool is_cancel,
                                               bool check_init) {
  const auto self = shared_from_this();
  co_await check_half(*this, std::move(cache_id), std::move(order), true, is_cancel, check_init);
}

asio::awaitable<void> FutureGrid::check_ask(std::string cache_id, std::optional<Order> order, bool is_cancel,
                                               bool check_init) {
  const auto self = shared_from_this();
  co_await check_half(*this, std::move(cache_id), std::move(order), false, is_cancel, check_init);
}

}  // namespace dao_v2::strategy::grid::future_grid
