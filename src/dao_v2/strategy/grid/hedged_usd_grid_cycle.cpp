// The hedged grid's level cycle: the order-check pass over both legs, the
// order windows of each side, a level's buy and sell split between the legs
// (the buy-back of the short when funding is negative or the currency runs
// short, the opening of a short when funding is positive), the booking of
// their fills into the level and the legs' running totals, and the
// completion of a cycle.
#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/grid/grid_levels.h"
#include "dao_v2/strategy/grid/hedged_usd_grid.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::grid::hedged_usd_grid {

namespace {

using dao_v2::common::order_base::PlacementOutcome;
using dao_v2::common::order_base::ResolvePlan;
using lib::decimal_util::Value;
using lib::number_util::digits_down;
using lib::number_util::get_number;
using lib::number_util::plain_round;

// Seconds a leg waits after a placement that left no order.
constexpr std::int64_t PLACE_RETRY_WAIT = 30;
// Seconds a level's order poll is spaced by while the price stands away from it.
constexpr std::int64_t POLL_SPACING = 120;

std::int64_t amount_places(const OrderPtr& order) { return order->amount_precision.value_or(8); }

bool fits(const OrderPtr& order, double price, double sheet) {
  try {
    order->check_open_order(Value(price), Value(sheet));
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

// The half of a leg: its order id, placement time and wait, and the lost answer it waits on.
struct Half {
  std::string& order_id;
  std::int64_t& time;
  std::int64_t& hold;
  std::optional<std::int64_t>& placed;
  std::optional<std::string>& client_id;
};
Half half_of(LegHalves& leg, bool is_bid) {
  if (is_bid) return {leg.bid_order_id, leg.bid_time, leg.bid_hold, leg.bid_placed, leg.bid_client_id};
  return {leg.ask_order_id, leg.ask_time, leg.ask_hold, leg.ask_placed, leg.ask_client_id};
}

// A fill's time in whole seconds: its finish time (ms) when the exchange gave one, else now.
std::int64_t fill_time(const std::optional<Order>& order, std::int64_t now) {
  const std::optional<double> finish = order ? get_number(order->finish_time) : std::nullopt;
  if (finish && *finish > 0) return static_cast<std::int64_t>(*finish / 1000);
  return now;
}

double figure(const Json& data, const char* key) { return num(data.value(key, Json(0))); }

// The fill summary of a leg's half whose order `fill` has ended; none when
// the order is no longer the half's or still works.
asio::awaitable<std::optional<Json>> ended_fill(const OrderPtr& order, const std::optional<Order>& fill,
                                                const LegHalves& leg, bool is_bid, const char* log_text) {
  const std::string& order_id = is_bid ? leg.bid_order_id : leg.ask_order_id;
  if (grid_common::order_id_text(fill->order_id) != order_id) co_return std::nullopt;
  const dao_v2::common::handler_order::OrderTime created{Json(is_bid ? leg.bid_time : leg.ask_time),
                                                         is_bid ? leg.bid_placed : leg.ask_placed};
  if (!order->check_order_finish(fill, created)) co_return std::nullopt;
  const Json level_price(is_bid ? leg.bid_price : leg.ask_price);
  Json data = co_await order->cal_order_by_trade(fill, level_price);
  lib::log_util::info(lib::pyformat(log_text, data));
  co_return data;
}

}  // namespace

// ---- counting ----

std::int64_t HedgedUsdGrid::get_bid_order_number() const {
  std::int64_t count = 0;
  for (const auto& [id, level] : order_list) {
    if (!core.run_state || is_cancel_all) break;
    if (level && level->state == "0" && (!level->bid_order_id.empty() || !level->perp.bid_order_id.empty())) ++count;
  }
  return count;
}

std::int64_t HedgedUsdGrid::get_ask_order_number() const {
  std::int64_t count = 0;
  for (const auto& [id, level] : order_list) {
    if (!core.run_state || is_cancel_all) break;
    if (level && level->state == "1" && (!level->ask_order_id.empty() || !level->perp.ask_order_id.empty())) ++count;
  }
  return count;
}

// ---- placing ----

namespace {

// Where a placement of one leg's half went: the exchange's answer resolved
// through the order object. A definite refusal starts the leg's wait; an
// unknown outcome keeps the client id, and the half places nothing until the
// exchange tells it.
asio::awaitable<std::optional<std::string>> resolve_placement(
    HedgedUsdGrid& g, const OrderPtr& order, Half half,
    dao_v2::exchange::base::ReturnCodeResult<dao_v2::exchange::base::PlacementResult> answer) {
  std::optional<Order> placed;
  if (auto* with_message = std::get_if<dao_v2::exchange::base::OrderWithMessage>(&answer.result)) {
    placed = std::move(with_message->order);
    g.fail_message = with_message->message;
  } else {
    placed = std::get<std::optional<Order>>(answer.result);
  }
  ResolvePlan plan;
  plan.confirm = false;
  const PlacementOutcome outcome = co_await order->resolve_answer(std::move(placed), answer.code, std::string(), plan);
  if (outcome.placed()) co_return grid_common::order_id_text(outcome.order_id);
  half.hold = g.core.clocks.wall_seconds();
  if (outcome.unknown() && outcome.client_id) half.client_id = outcome.client_id;
  co_return std::nullopt;
}

// The half holds its placed order from now.
void take_order(HedgedUsdGrid& g, Half half, const std::string& order_id) {
  half.hold = 0;
  half.order_id = order_id;
  half.time = g.core.clocks.wall_seconds();
  half.placed = g.core.clocks.steady_seconds();
  half.client_id.reset();
}

}  // namespace

asio::awaitable<bool> HedgedUsdGrid::settle_lost_placement(LevelPtr level, bool perp, bool is_bid) {
  LegHalves& leg = perp ? level->perp : static_cast<LegHalves&>(*level);
  const Half half = half_of(leg, is_bid);
  if (!half.client_id) co_return false;
  const OrderPtr& order = perp ? future_order : one_order;
  const std::string client_id = *half.client_id;
  const PlacementOutcome asked = co_await order->resolve_client_id(client_id, ResolvePlan::recheck());
  if (asked.unknown()) co_return true;
  half.client_id.reset();
  if (!asked.placed()) co_return false;
  // The lost answer's order stands: the level follows it as if the answer had come.
  take_order(*this, half, grid_common::order_id_text(asked.order_id));
  co_return true;
}

asio::awaitable<void> HedgedUsdGrid::update_bid(std::string cache_id) {
  if (all_order_lock.count(cache_id)) co_return;
  auto self = shared_from_this();
  std::optional<std::string> next_ask;
  {
    grid_common::LevelLock lock(all_order_lock, cache_id);
    if (!core.run_state) co_return;
    const LevelPtr level = order_list.find(cache_id);
    if (!level || !level->bid_order_id.empty() || !level->perp.bid_order_id.empty()) co_return;
    if (co_await settle_lost_placement(level, false, true)) co_return;
    if (co_await settle_lost_placement(level, true, true)) co_return;
    const std::int64_t ap = amount_places(one_order);
    const double bid_price = level->bid_price;
    const double bid_amount = get_bid_amount(*level);
    if (fits(one_order, bid_price, bid_amount)) {
      const std::int64_t now = core.clocks.wall_seconds();
      if (now - std::max(level->bid_hold, level->perp.bid_hold) < PLACE_RETRY_WAIT) co_return;
      calculate_used_currency();
      const double left_currency = plain_round(*init_currency - num(currency_used), asset_precision);
      const double open_trade_value = value_of(one_order->cal_trade(bid_price, nullptr, bid_amount));
      double close_sheet = 0;
      double open_spot = bid_amount;
      if (funding_rate.value_or(0) < 0 || left_currency < open_trade_value) {
        const double future_left = plain_round(leg_figure(future_config, "open_amount") -
                                                   leg_figure(future_config, "used_amount"), ap);
        const std::optional<double> free_position = get_number(co_await future_dao->get_short_free_position(true));
        if (free_position && *free_position > 0) {
          const double free_amount = value_of(future_order->cal_amount(bid_price, *free_position));
          if (future_left >= bid_amount && free_amount >= bid_amount) {
            close_sheet = value_of(future_order->cal_sheet(bid_price, bid_amount));
            open_spot = 0;
          } else {
            const Value min_sheet = future_order->get_min_sheet(bid_price, false);
            // The short's remainder is in coins, the pair's minimum in contracts.
            const double min_coins = min_sheet.is_absent() ? 0 : value_of(future_order->cal_amount(bid_price, min_sheet));
            if (!min_sheet.is_absent() && *free_position >= min_sheet.to_double() && future_left >= min_coins) {
              const double usable = std::min(future_left, free_amount);
              close_sheet = value_of(future_order->cal_sheet(bid_price, usable));
              open_spot = plain_round(bid_amount - usable, ap);
            }
          }
        }
      }
      if (close_sheet > 0) {
        const double close_price = get_future_bid_price(bid_price);
        log_info(lib::pyformat("%s 在 %s 挂单买入平空 %s, 需挂单价格 %s", cache_id, close_price, close_sheet, bid_price),
                 true, true);
        auto answer = co_await future_dao->taker_close_short_return_code(Json(close_price), Json(close_sheet), false,
                                                                         false, true);
        co_await check_response_code(answer.code, false, future_order, std::string("short"));
        const Half half = half_of(level->perp, true);
        const std::optional<std::string> order_id = co_await resolve_placement(*this, future_order, half, std::move(answer));
        if (!order_id) co_return;
        take_order(*this, half, *order_id);
        const double close_amount = value_of(future_order->cal_amount(bid_price, close_sheet));
        const double close_trade = value_of(future_order->cal_trade(bid_price, close_sheet));
        level->perp.bid_amount = plain_round(level->perp.bid_amount + close_amount, ap);
        level->perp.bid_trade = plain_round(level->perp.bid_trade + close_trade, asset_precision);
        level->init = "1";
        future_config["used_amount"] = plain_round(leg_figure(future_config, "used_amount") + close_amount, ap);
        must_send_info = true;
        log_info(lib::pyformat("%s 在 %s 挂单平空订单id %s", cache_id, bid_price, *order_id), false, true);
      }
      if (!(open_spot > 0) || !fits(one_order, bid_price, open_spot)) co_return;
      const double spot_trade = value_of(one_order->cal_trade(bid_price, nullptr, open_spot));
      if (left_currency < spot_trade) co_return;
      const std::optional<double> currency_free = get_number(co_await one_dao->get_currency_free_balance());
      if (currency_free && spot_trade > *currency_free) {
        if (!alter_currency_enough) {
          const Json currency = grid_common::held(one_order->currency_name);
          log_info(lib::pyformat("余额不足，挂单买入需要 %s %s， 当前剩余余额 %s %s", spot_trade, currency, *currency_free,
                                 currency),
                   true, true);
        }
        alter_currency_enough = true;
        co_return;
      }
      const double open_price = get_spot_bid_price(bid_price);
      log_info(lib::pyformat("%s 在 %s 挂单买入 %s, 需挂单价格 %s", cache_id, open_price, open_spot, bid_price), true, true);
      auto answer = co_await one_dao->taker_open_long_return_code(Json(open_price), Json(open_spot), false, false, true);
      co_await check_response_code(answer.code);
      const Half half = half_of(*level, true);
      const std::optional<std::string> order_id = co_await resolve_placement(*this, one_order, half, std::move(answer));
      if (!order_id) co_return;
      take_order(*this, half, *order_id);
      level->bid_trade = plain_round(level->bid_trade + spot_trade, asset_precision);
      level->init = "1";
      must_send_info = true;
      log_info(lib::pyformat("%s 在 %s 挂单买入订单id %s", cache_id, bid_price, *order_id), false, true);
      co_return;
    }
    // Nothing left to buy: the level turns to selling what both legs bought.
    if (level->ask_price == 0) level->ask_price = get_ask_price(level->bid_price);
    level->ask_amount = plain_round(level->bid_finish_amount + level->perp.bid_finish_amount, ap);
    level->state = "1";
    open_number += 1;
    co_await send_order_info(level);
    if (get_ask_order_number() <= max_order_number) next_ask = cache_id;
  }
  if (next_ask) co_await update_ask(*next_ask);
}

asio::awaitable<void> HedgedUsdGrid::update_ask(std::string cache_id) {
  if (all_order_lock.count(cache_id)) co_return;
  auto self = shared_from_this();
  std::optional<std::string> next_bid;
  {
    grid_common::LevelLock lock(all_order_lock, cache_id);
    if (!core.run_state) co_return;
    const LevelPtr level = order_list.find(cache_id);
    if (!level || !level->ask_order_id.empty() || !level->perp.ask_order_id.empty()) co_return;
    if (co_await settle_lost_placement(level, false, false)) co_return;
    if (co_await settle_lost_placement(level, true, false)) co_return;
    const std::int64_t ap = amount_places(one_order);
    const double ask_price = level->ask_price;
    const double coin_ratio = leg_figure(spot_config, "coin_ratio");
    const double close_amount =
        plain_round(level->ask_amount - level->perp.ask_finish_amount - level->ask_finish_bought, asset_precision);
    const double close_fee = plain_round(close_amount * coin_ratio, asset_precision);
    const double close_sheet = plain_round(close_amount + close_fee, asset_precision);
    const double left_close_sheet = digits_down(close_sheet + level->ask_left_amount, ap);
    const bool shorts = funding_rate.value_or(0) > 0;
    const double need_sheet = value_of(future_order->cal_sheet(ask_price, close_amount));
    // Only the legs the split may use are asked whether they can take the remainder.
    const bool spot_takes = fits(one_order, ask_price, left_close_sheet);
    const bool perp_takes = shorts && fits(future_order, ask_price, need_sheet);
    if (spot_takes || perp_takes) {
      const std::int64_t now = core.clocks.wall_seconds();
      if (now - std::max(level->ask_hold, level->perp.ask_hold) < PLACE_RETRY_WAIT) co_return;
      double spot_sell = close_amount;
      double open_sheet = 0;
      if (shorts) {
        const Json leverage(future_leverage);
        const Value max_open_sheet = co_await future_order->get_max_free_sheet(Value(ask_price), false, false, true, leverage);
        const std::optional<double> max_open =
            max_open_sheet.is_absent() ? std::nullopt : std::optional<double>(max_open_sheet.to_double());
        calculate_used_currency();
        const double left_currency = plain_round(*init_currency - num(currency_used), asset_precision);
        const double max_left =
            value_of(future_order->cal_sheet(ask_price, nullptr, left_currency * future_leverage, true));
        if (max_open && *max_open > 0 && max_left > 0) {
          if (max_left >= need_sheet && *max_open >= need_sheet) {
            open_sheet = need_sheet;
            spot_sell = 0;
          } else {
            open_sheet = std::min(max_left, *max_open);
            const double open_coins = value_of(future_order->cal_amount(ask_price, open_sheet));
            spot_sell = plain_round(close_amount - open_coins, ap);
          }
        }
      }
      if (open_sheet > 0 && !fits(future_order, ask_price, open_sheet)) {
        open_sheet = 0;
        spot_sell = close_amount;
      }
      if (open_sheet > 0) {
        const double short_price = get_future_ask_price(ask_price);
        log_info(lib::pyformat("%s 在 %s 挂单卖出开空 %s, 需挂单价格 %s", cache_id, short_price, open_sheet, ask_price),
                 true, true);
        auto answer =
            co_await future_dao->taker_open_short_return_code(Json(short_price), Json(open_sheet), false, false, true);
        co_await check_response_code(answer.code, false, future_order, std::string("short"));
        const Half half = half_of(level->perp, false);
        const std::optional<std::string> order_id = co_await resolve_placement(*this, future_order, half, std::move(answer));
        if (!order_id) co_return;
        take_order(*this, half, *order_id);
        level->perp.ask_amount = value_of(future_order->cal_amount(ask_price, open_sheet));
        level->perp.ask_trade = value_of(future_order->cal_trade(ask_price, open_sheet));
        must_send_info = true;
        log_info(lib::pyformat("%s 在 %s 挂单开空订单id %s", cache_id, ask_price, *order_id), true, true);
      }
      if (!(spot_sell > 0)) co_return;
      const double sell_fee = plain_round(spot_sell * coin_ratio, asset_precision);
      double real_sell = digits_down(spot_sell + sell_fee, asset_precision);
      real_sell = digits_down(real_sell + level->ask_left_amount, ap);
      if (!fits(one_order, ask_price, real_sell)) co_return;
      const std::optional<double> coin_free = get_number(co_await one_dao->get_coin_free_balance(true));
      if (coin_free && real_sell > *coin_free) co_return;
      const double sell_price = get_spot_ask_price(ask_price);
      log_info(lib::pyformat("%s 在 %s 挂单卖出 %s, 需挂单价格 %s", cache_id, sell_price, real_sell, ask_price), true, true);
      auto answer = co_await one_dao->taker_open_short_return_code(Json(sell_price), Json(real_sell), false, false, true);
      co_await check_response_code(answer.code);
      const Half half = half_of(*level, false);
      const std::optional<std::string> order_id = co_await resolve_placement(*this, one_order, half, std::move(answer));
      if (!order_id) co_return;
      take_order(*this, half, *order_id);
      level->ask_bought_fee = sell_fee;
      level->ask_bought = spot_sell;
      must_send_info = true;
      log_info(lib::pyformat("%s 在 %s 挂单卖出订单id %s", cache_id, ask_price, *order_id), false, true);
      co_return;
    }
    // No usable leg can take what is left: the cycle completes and carries it.
    // Bought coin a sell left unsold is carried whole, in the spot leg's step,
    // so the next buy takes that much less and the next sell takes it along.
    if (close_amount > 0 && left_close_sheet > level->ask_left_amount) level->ask_left_amount = left_close_sheet;
    co_await update_ask_finish(cache_id, level);
    if (get_bid_order_number() <= max_order_number) next_bid = level->id;
  }
  if (next_bid) co_await update_bid(*next_bid);
}

// ---- booking fills ----

asio::awaitable<void> HedgedUsdGrid::check_bid(std::string cache_id, std::optional<Order> spot_fill,
                                               std::optional<Order> future_fill, bool is_cancel, bool check_init) {
  if (all_order_lock.count(cache_id)) co_return;
  auto self = shared_from_this();
  {
    grid_common::LevelLock lock(all_order_lock, cache_id);
    const LevelPtr level = order_list.find(cache_id);
    if (!level) co_return;
    const std::int64_t ap = amount_places(one_order);
    const int places = asset_precision;
    const auto r8 = [places](double x) { return plain_round(x, places); };
    const auto cut = [places](double x) { return digits_down(x, places); };
    if (spot_fill) {
      const std::optional<Json> ended = co_await ended_fill(one_order, spot_fill, *level, true, "买入订单成交，成交数据 %s");
      if (!ended) co_return;
      const Json& data = *ended;
      const double amount = figure(data, "amount");
      const double coin = figure(data, "coin");
      const double currency_fee = coin == 0 ? figure(data, "cal_currency") : figure(data, "currency");
      level->bid_finish_amount = r8(level->bid_finish_amount + amount);
      level->bid_finish_trade = r8(level->bid_finish_trade + figure(data, "use"));
      level->bid_coin_fee = cut(level->bid_coin_fee + coin);
      level->bid_fee = cut(level->bid_fee + figure(data, "currency"));
      level->bid_cal_fee = r8(level->bid_cal_fee + currency_fee);
      level->bid_time = fill_time(spot_fill, core.clocks.wall_seconds());
      if (check_init && level->first == "1") {
        if (init_price.is_null()) init_price = figure(data, "price");
        init_position = plain_round(num(init_position) + amount, ap);
      }
      level->bid_trade = 0;
      level->bid_order_id.clear();
      const double open_amount_now = plain_round(leg_figure(spot_config, "open_amount") + amount, ap);
      const double coin_fee_now = cut(leg_figure(spot_config, "coin_fee") + coin);
      spot_config["open_amount"] = open_amount_now;
      spot_config["open_trade"] = r8(leg_figure(spot_config, "open_trade") + figure(data, "use"));
      spot_config["coin_fee"] = coin_fee_now;
      spot_config["currency_fee"] = cut(leg_figure(spot_config, "currency_fee") + currency_fee);
      if (open_amount_now > 0) spot_config["coin_ratio"] = plain_round(coin_fee_now / open_amount_now, ratio_precision);
    }
    if (future_fill) {
      const std::optional<Json> ended =
          co_await ended_fill(future_order, future_fill, level->perp, true, "买入平空订单成交，成交数据 %s");
      if (!ended) co_return;
      const Json& data = *ended;
      const double amount = figure(data, "amount");
      const double use = figure(data, "use");
      const double fee = figure(data, "cal_currency");
      level->perp.bid_finish_amount = r8(level->perp.bid_finish_amount + amount);
      level->perp.bid_finish_trade = r8(level->perp.bid_finish_trade + use);
      level->perp.bid_cal_fee = r8(level->perp.bid_cal_fee + fee);
      level->perp.bid_fee = r8(level->perp.bid_fee + fee);
      level->perp.bid_time = fill_time(future_fill, core.clocks.wall_seconds());
      level->perp.bid_order_id.clear();
      const double open_amount_now = leg_figure(future_config, "open_amount");
      const double open_trade_now = leg_figure(future_config, "open_trade");
      const double open_fee = leg_figure(future_config, "fee");
      const double used_trade = open_amount_now > 0 ? r8(open_trade_now * amount / open_amount_now) : 0;
      const double used_fee = open_amount_now > 0 ? r8(open_fee * amount / open_amount_now) : 0;
      const double one_profit = r8(used_trade - use + used_fee + fee);
      future_profit = r8(num(future_profit) + one_profit);
      log_info(lib::pyformat("合约平空盈利：开空成交额 %s - 平空成交额 %s + 开空手续费 %s + 平空手续费 %s = %s", used_trade,
                             use, used_fee, fee, one_profit));
      future_config["open_amount"] = r8(open_amount_now - amount);
      future_config["open_trade"] = r8(open_trade_now - used_trade);
      future_config["fee"] = r8(open_fee - used_fee);
      future_config["used_amount"] = plain_round(leg_figure(future_config, "used_amount") - level->perp.bid_amount, ap);
      level->perp.bid_amount = 0;
    }
    must_send_info = true;
  }
  if (!is_cancel) co_await update_bid(cache_id);
}

asio::awaitable<void> HedgedUsdGrid::check_ask(std::string cache_id, std::optional<Order> spot_fill,
                                               std::optional<Order> future_fill, bool is_cancel) {
  if (all_order_lock.count(cache_id)) co_return;
  auto self = shared_from_this();
  {
    grid_common::LevelLock lock(all_order_lock, cache_id);
    const LevelPtr level = order_list.find(cache_id);
    if (!level) co_return;
    const std::int64_t ap = amount_places(one_order);
    const int places = asset_precision;
    const auto r8 = [places](double x) { return plain_round(x, places); };
    const auto cut = [places](double x) { return digits_down(x, places); };
    if (spot_fill) {
      const std::optional<Json> ended = co_await ended_fill(one_order, spot_fill, *level, false, "卖出订单成交，成交数据 %s");
      if (!ended) co_return;
      const Json& data = *ended;
      const double amount = figure(data, "amount");
      const double use = figure(data, "use");
      const double coin = figure(data, "coin");
      const double sell_fee = coin == 0 ? figure(data, "cal_currency") : figure(data, "currency");
      level->ask_finish_amount = r8(level->ask_finish_amount + amount);
      level->ask_finish_trade = r8(level->ask_finish_trade + use);
      level->ask_coin_fee = cut(level->ask_coin_fee + coin);
      level->ask_fee = cut(level->ask_fee + figure(data, "currency"));
      level->ask_cal_fee = r8(level->ask_cal_fee + sell_fee);
      level->ask_time = fill_time(spot_fill, core.clocks.wall_seconds());
      level->ask_order_id.clear();
      // What the fill released of the bought coin, and the coin fee that goes with it.
      double one_coin_fee = level->ask_bought_fee;
      const double sell_sheet = digits_down(level->ask_bought + one_coin_fee, ap);
      double used_bought = 0;
      if (r8(amount - sell_sheet) >= 0) {
        used_bought = level->ask_bought;
        const double left_coin = r8(r8(used_bought + one_coin_fee) - amount);
        level->ask_left_amount = r8(level->ask_left_amount + left_coin);
        if (level->ask_left_amount < 0) {
          one_coin_fee = r8(one_coin_fee + level->ask_left_amount);
          level->ask_left_amount = 0;
        }
      } else {
        used_bought = sell_sheet > 0 ? plain_round(level->ask_bought * amount / sell_sheet, ap) : 0;
        const double used_fee = sell_sheet > 0 ? r8(one_coin_fee * amount / sell_sheet) : 0;
        const double left_coin = r8(r8(used_bought + used_fee) - amount);
        level->ask_left_amount = r8(level->ask_left_amount + left_coin);
        one_coin_fee = used_fee;
        if (level->ask_left_amount < 0) {
          one_coin_fee = r8(used_fee + level->ask_left_amount);
          level->ask_left_amount = 0;
        }
      }
      level->ask_finish_bought = plain_round(level->ask_finish_bought + used_bought, ap);
      level->ask_bought_fee = 0;
      level->ask_bought = 0;
      const double open_amount_now = leg_figure(spot_config, "open_amount");
      const double open_trade_now = leg_figure(spot_config, "open_trade");
      const double coin_fee_now = leg_figure(spot_config, "coin_fee");
      const double currency_fee_now = leg_figure(spot_config, "currency_fee");
      const double use_trade = open_amount_now > 0 ? r8(open_trade_now * used_bought / open_amount_now) : 0;
      const double bought_fee = open_amount_now > 0 ? r8(currency_fee_now * used_bought / open_amount_now) : 0;
      const double one_profit = r8(use - use_trade + sell_fee + bought_fee);
      spot_profit = r8(num(spot_profit) + one_profit);
      log_info(lib::pyformat("现货卖出盈利：卖出成交额 %s - 买入成本 %s + 卖出手续费 %s = %s (卖出数量 %s, 对应买入数量 %s)", use,
                             use_trade, sell_fee, one_profit, amount, used_bought));
      const double left_amount = plain_round(open_amount_now - used_bought, ap);
      const double left_trade = r8(open_trade_now - use_trade);
      spot_config["open_amount"] = left_amount;
      spot_config["open_trade"] = left_trade;
      spot_config["coin_fee"] = r8(coin_fee_now - one_coin_fee);
      spot_config["currency_fee"] = r8(currency_fee_now - bought_fee);
      if (left_amount <= 0 || left_trade <= 0) {
        spot_config["open_amount"] = 0;
        spot_config["open_trade"] = 0;
        spot_config["coin_fee"] = 0;
      }
    }
    if (future_fill) {
      const std::optional<Json> ended =
          co_await ended_fill(future_order, future_fill, level->perp, false, "卖出开空订单成交，成交数据 %s");
      if (!ended) co_return;
      const Json& data = *ended;
      const double amount = figure(data, "amount");
      const double use = figure(data, "use");
      const double fee = figure(data, "cal_currency");
      level->perp.ask_finish_amount = r8(level->perp.ask_finish_amount + amount);
      level->perp.ask_finish_trade = r8(level->perp.ask_finish_trade + use);
      level->perp.ask_fee = r8(level->perp.ask_fee + fee);
      level->perp.ask_cal_fee = r8(level->perp.ask_cal_fee + fee);
      level->perp.ask_time = fill_time(future_fill, core.clocks.wall_seconds());
      level->perp.ask_order_id.clear();
      level->perp.ask_trade = 0;
      future_config["open_amount"] = r8(leg_figure(future_config, "open_amount") + amount);
      future_config["open_trade"] = r8(leg_figure(future_config, "open_trade") + use);
      future_config["fee"] = r8(leg_figure(future_config, "fee") + fee);
    }
    must_send_info = true;
  }
  if (!is_cancel) co_await update_ask(cache_id);
}

asio::awaitable<void> HedgedUsdGrid::update_ask_finish(std::string cache_id, LevelPtr level) {
  auto self = shared_from_this();
  const int places = asset_precision;
  const auto r8 = [places](double x) { return plain_round(x, places); };
  const double bid_trade = r8(r8(level->bid_finish_trade + level->ask_left_trade) + level->perp.bid_finish_trade);
  const double left_trade = r8(level->bid_price * level->ask_left_amount);
  const double spot_fee = r8(level->bid_cal_fee + level->ask_cal_fee);
  const double future_fee = r8(level->perp.bid_cal_fee + level->perp.ask_cal_fee);
  const double total_fee = r8(spot_fee + future_fee);
  const double cycle_win =
      r8(r8(r8(r8(level->ask_finish_trade + level->perp.ask_finish_trade) - bid_trade) + left_trade) + total_fee);
  win = r8(num(win) + cycle_win);
  level->state = "0";
  level->ask_left_trade = left_trade;
  const std::int64_t now = core.clocks.wall_seconds();
  std::int64_t finish_time = now;
  if (level->ask_time > 0) {
    finish_time = level->ask_time;
  } else if (level->perp.ask_time > 0) {
    finish_time = level->perp.ask_time;
  }
  grid_levels::record_finish(finish_time_list, finish_time, now);
  finish_number += 1;
  co_await send_order_info(level, cycle_win);
  // The counter moves on first, so the new key always differs from the old
  // one, which is still filed while the search runs.
  const std::string new_id = grid_levels::free_key(order_index, order_list);
  level->id = new_id;
  order_list.erase(cache_id);
  order_list.set(new_id, level);
  // The finished cycle's fills go; the prices, the planned amount and the carried coin stay.
  level->clear_round();
  level->bid_coin_fee = 0;
  level->ask_bought_fee = level->ask_bought = level->ask_finish_bought = 0;
  level->ask_amount = 0;
  level->ask_coin_fee = 0;
  level->ask_order_id.clear();
  LegHalves& perp = level->perp;
  perp.bid_amount = perp.bid_trade = 0;
  perp.bid_finish_amount = perp.bid_finish_trade = perp.bid_fee = perp.bid_cal_fee = 0;
  perp.bid_time = 0;
  perp.ask_amount = perp.ask_trade = 0;
  perp.ask_finish_amount = perp.ask_finish_trade = perp.ask_fee = perp.ask_cal_fee = 0;
  perp.ask_time = 0;
  perp.ask_order_id.clear();
  must_send_info = true;
  log_info(lib::pyformat("%s 网格完成, 盈利为 %s, 当前币种总量 %s, 当前合约持仓量 %s, 总盈利情况 %s, 当前浮盈 %s", new_id, cycle_win,
                         r8(leg_figure(spot_config, "open_amount") + leg_figure(spot_config, "coin_fee")),
                         leg_figure(future_config, "open_amount"), win, float_profit),
           true, true);
}

// ---- the order-check pass ----

asio::awaitable<void> HedgedUsdGrid::check_bid_number(grid_common::SideList bid_sort_list) {
  auto self = shared_from_this();
  const std::int64_t cache_number = get_bid_order_number();
  std::int64_t count = 0;
  for (const auto& [id, price] : bid_sort_list) {
    if (!core.run_state || is_cancel_all) break;
    const LevelPtr level = order_list.find(id);
    if (!level) continue;
    if (!level->bid_order_id.empty() || !level->perp.bid_order_id.empty()) {
      count += 1;
      if (count > max_order_number) co_await cancel_bid(id);
      continue;
    }
    if (count >= max_order_number) {
      count += 1;
      continue;
    }
    const bool wanted = is_init != "0" || level->init == "1" || (last_price > 0 && last_price >= level->bid_price);
    if (!wanted) continue;
    if (cache_number > 0 && get_bid_order_number() > max_order_number) {
      count += 1;
      continue;
    }
    co_await update_bid(id);
    co_await core.sleep(0.1);
    const LevelPtr after = order_list.find(id);
    if (after && (!after->bid_order_id.empty() || !after->perp.bid_order_id.empty())) {
      if (last_price > after->bid_price) count += 1;
    } else {
      count += 1;
      co_await core.sleep(1);
    }
  }
}

asio::awaitable<void> HedgedUsdGrid::check_ask_number(grid_common::SideList ask_sort_list) {
  auto self = shared_from_this();
  std::int64_t count = 0;
  for (const auto& [id, price] : ask_sort_list) {
    if (!core.run_state || is_cancel_all) break;
    const LevelPtr level = order_list.find(id);
    if (!level) continue;
    if (!level->ask_order_id.empty() || !level->perp.ask_order_id.empty()) {
      count += 1;
      if (count > max_order_number) co_await cancel_ask(id);
      continue;
    }
    if (count >= max_order_number) {
      count += 1;
      continue;
    }
    co_await update_ask(id);
    co_await core.sleep(0.1);
    const LevelPtr after = order_list.find(id);
    if (after && (!after->ask_order_id.empty() || !after->perp.ask_order_id.empty())) {
      if (last_price < after->ask_price) count += 1;
    } else {
      count += 1;
      co_await core.sleep(1);
    }
  }
}

namespace {

// One side's walk of a pass: the levels nearest the market first, each
// polled on one leg (spot while it holds an order there), until an order
// that has not ended or a level the price stands away from and that was
// polled less than POLL_SPACING ago.
asio::awaitable<void> walk_side(HedgedUsdGrid& g, const grid_common::SideList& side, bool is_bid, bool check_init) {
  bool filled = false;
  for (const auto& [id, price] : side) {
    if (!g.core.run_state || g.is_cancel_all) break;
    const LevelPtr level = g.order_list.find(id);
    if (!level) continue;
    const bool on_spot = !(is_bid ? level->bid_order_id : level->ask_order_id).empty();
    const bool on_perp = !(is_bid ? level->perp.bid_order_id : level->perp.ask_order_id).empty();
    if (!on_spot && !on_perp) continue;
    LegHalves& leg = on_spot ? static_cast<LegHalves&>(*level) : level->perp;
    const double level_price = is_bid ? leg.bid_price : leg.ask_price;
    if (!filled) {
      const double now = static_cast<double>(g.core.clocks.wall_seconds());
      const double kline_time = on_spot ? g.last_kline_time : g.future_kline_time;
      const double ticker_time = on_spot ? g.last_ticker_time : g.future_ticker_time;
      const double ticker = on_spot ? g.last_price : g.future_ticker_price;
      bool away = false;
      if (kline_time > now - POLL_SPACING) {
        const double low = on_spot ? g.last_kline_min_price : g.future_kline_min_price;
        const double high = on_spot ? g.last_kline_max_price : g.future_kline_max_price;
        away = is_bid ? (low > 0 && low > level_price) : high < level_price;
      } else if (ticker_time > now - POLL_SPACING && ticker > 0) {
        away = is_bid ? ticker > level_price : ticker < level_price;
      }
      // A price seen since the last pass that reached the level outweighs where it stands now.
      const bool reached = is_bid ? (g.seen_low && *g.seen_low <= level_price)
                                  : (g.seen_high && *g.seen_high >= level_price);
      if (reached) away = false;
      if (away && grid_common::within(g.core.clocks, level->last_check_time, POLL_SPACING)) break;
    }
    level->last_check_time = g.core.clocks.steady_seconds();
    const DaoPtr& dao = on_spot ? g.one_dao : g.future_dao;
    const OrderPtr& order = on_spot ? g.one_order : g.future_order;
    const Json order_id(is_bid ? leg.bid_order_id : leg.ask_order_id);
    auto answer = co_await dao->get_order_return_code(order_id, false, false, true);
    co_await g.check_response_code(answer.code);
    const dao_v2::common::handler_order::OrderTime created =
        is_bid ? dao_v2::common::handler_order::OrderTime{Json(leg.bid_time), leg.bid_placed}
               : dao_v2::common::handler_order::OrderTime{Json(leg.ask_time), leg.ask_placed};
    if (!order->check_order_finish(answer.result, created)) break;
    filled = true;
    std::optional<Order> spot_fill;
    std::optional<Order> future_fill;
    if (on_spot) {
      spot_fill = std::move(answer.result);
    } else {
      future_fill = std::move(answer.result);
    }
    if (is_bid) {
      co_await g.check_bid(id, std::move(spot_fill), std::move(future_fill), false, check_init);
    } else {
      co_await g.check_ask(id, std::move(spot_fill), std::move(future_fill), false);
    }
  }
}

}  // namespace

asio::awaitable<void> HedgedUsdGrid::check_order_process(std::optional<double>, std::optional<double>,
                                                         std::optional<double>, std::optional<double>) {
  if (check_order_lock) co_return;
  auto self = shared_from_this();
  const grid_common::FlagHold hold(check_order_lock);
  std::exception_ptr failure;
  try {
    if (is_triggered == "1" && is_check_state && core.run_state && !is_cancel_all && !order_list.empty()) {
      // Both legs' newest candles: a level the price reached within the
      // minute is polled even when the price has moved away since.
      co_await get_last_kline();
      co_await update_future_price();
      if (grid_common::usable(last_price)) {
        const grid_common::SideSplit split = grid_common::split_sides(*this, &CacheOrder::state);
        co_await check_bid_number(split.bids);
        co_await check_ask_number(split.asks);
        co_await walk_side(*this, split.bids, true, split.check_init);
        if (num(init_price) == 0) init_price = last_price;
        if (split.check_init) {
          for (const std::string& id : order_list.ids()) {
            if (const LevelPtr level = order_list.find(id)) level->first = "0";
          }
        }
        co_await walk_side(*this, split.asks, false, false);
        // The next pass looks at the prices seen from now on.
        seen_low = grid_common::usable(last_price);
        seen_high = seen_low;
      }
    }
    if (must_send_info) {
      must_send_info = false;
      post_send_info(true);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) grid_common::report_failure(*this, failure);
}

}  // namespace dao_v2::strategy::grid::hedged_usd_grid
