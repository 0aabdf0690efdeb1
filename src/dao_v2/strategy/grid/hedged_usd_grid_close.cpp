// The hedged grid's way out and its funding: the cancel of every level's
// orders on both legs, the close-out of a stop (the spot sale and the
// short's buy-back run at once, then the levels are booked against them),
// and the funding watch that keeps the contract orders on the leg the
// funding sign favours and books the short's funding income.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "conf/log_key.h"
#include "conf/process_config.h"
#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/grid/grid_levels.h"
#include "dao_v2/strategy/grid/hedged_usd_grid.h"
#include "lib/event.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::grid::hedged_usd_grid {

namespace {

using lib::decimal_util::Value;
using lib::number_util::digits_down;
using lib::number_util::get_int;
using lib::number_util::get_number;
using lib::number_util::plain_round;

std::vector<Json> code_list(const Json& codes) {
  std::vector<Json> out;
  for (const Json& code : codes) out.push_back(code);
  return out;
}

// One leg's side of a cancel: the order id (cleared nowhere here), its times, and the fill it ended with.
asio::awaitable<std::optional<Order>> cancel_leg(HedgedUsdGrid& g, const OrderPtr& order, const LegHalves& leg,
                                                 bool is_bid, Json mot, const std::string& text) {
  const std::string& order_id = is_bid ? leg.bid_order_id : leg.ask_order_id;
  if (order_id.empty() || !order) co_return std::nullopt;
  g.log_info(lib::pyformat(text, g.log_data(), is_bid ? leg.bid_price : leg.ask_price), true, true);
  const dao_v2::common::handler_order::OrderTime created{Json(is_bid ? leg.bid_time : leg.ask_time),
                                                         is_bid ? leg.bid_placed : leg.ask_placed};
  std::optional<double> limit;
  if (!mot.is_null()) limit = get_number(mot);
  auto answer = co_await order->cancel_one_order_by_check_code(Json(order_id), true, code_list(g.check_code_list),
                                                                created, limit);
  co_await g.check_response_code(answer.code);
  co_return std::move(answer.result);
}

}  // namespace

// ---- cancelling ----

asio::awaitable<void> HedgedUsdGrid::cancel_bid(std::string cache_id, Json mot) {
  auto self = shared_from_this();
  const LevelPtr level = order_list.find(cache_id);
  if (!level) co_return;
  std::optional<Order> spot_fill = co_await cancel_leg(*this, one_order, *level, true, mot, "%s 现货买入撤单 %s");
  std::optional<Order> future_fill = co_await cancel_leg(*this, future_order, level->perp, true, mot, "%s 合约买入撤单 %s");
  co_await check_bid(cache_id, std::move(spot_fill), std::move(future_fill), true);
}

asio::awaitable<void> HedgedUsdGrid::cancel_ask(std::string cache_id, Json mot) {
  auto self = shared_from_this();
  const LevelPtr level = order_list.find(cache_id);
  if (!level) co_return;
  std::optional<Order> spot_fill = co_await cancel_leg(*this, one_order, *level, false, mot, "%s 现货卖出撤单 %s");
  std::optional<Order> future_fill = co_await cancel_leg(*this, future_order, level->perp, false, mot, "%s 合约卖出撤单 %s");
  co_await check_ask(cache_id, std::move(spot_fill), std::move(future_fill), true);
}

asio::awaitable<void> HedgedUsdGrid::cancel_all() {
  if (is_cancel_all || !is_exit) co_return;
  auto self = shared_from_this();
  const grid_common::FlagHold hold(is_cancel_all);
  std::exception_ptr failure;
  try {
    co_await check_order_state.ended();
    lib::log_util::info(lib::pyformat("%s 开始撤单", log_data()), true, true);
    const Json mot(conf::process_config::get().process_mot);
    for (const std::string& id : order_list.ids()) {
      const LevelPtr level = order_list.find(id);
      if (!level) continue;
      if (level->state == "0") {
        co_await cancel_bid(id, mot);
      } else if (level->state == "1") {
        co_await cancel_ask(id, mot);
      }
    }
    lib::log_util::info(lib::pyformat("%s 撤单结束", log_data()), true, true);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) grid_common::report_failure(*this, failure);
}

// ---- close-out ----

namespace {

// Which leg a close-out trades and how: the spot sale at 0.995 × the last
// price in coins, the short's buy-back at 1.005 × it in contracts.
struct CloseLeg {
  bool perp;
  double planned;  // coins (spot) or contracts (perpetual)
};

// What the spot price left of a close-out order: the coins, the value and the fee of its fill.
struct CloseFill {
  double sheet = 0;
  CloseTrade trade;
};

// One leg's close-out loop: each pass prices from the spot leg's last price,
// sends what is still to trade, cancels any rest and books the fill, until
// the pair's minimum refuses what is left, a key refusal or the time limit.
asio::awaitable<CloseFill> close_loop(HedgedUsdGrid& g, CloseLeg leg) {
  CloseFill done;
  const OrderPtr& order = leg.perp ? g.future_order : g.one_order;
  const DaoPtr& dao = leg.perp ? g.future_dao : g.one_dao;
  const std::int64_t pp = order->price_precision.value_or(8);
  const std::int64_t ap = order->amount_precision.value_or(8);
  const double mot = conf::process_config::get().process_mot;
  const std::int64_t started = g.core.clocks.wall_seconds();
  while (static_cast<double>(g.core.clocks.wall_seconds() - started) <= mot) {
    co_await grid_common::settle(g.core.clocks, 1);
    // Every pass prices from a fresh reading, so a moving market is followed.
    co_await g.get_cache_price();
    const std::optional<double> last = grid_common::usable(g.last_price);
    if (!last) continue;
    double price = 0;
    double size = 0;
    if (leg.perp) {
      price = digits_down(*last * 1.005, pp);
      size = plain_round(leg.planned - done.sheet, ap);
    } else {
      price = digits_down(*last * 0.995, pp);
      size = digits_down(leg.planned - done.trade.amount, ap);
    }
    try {
      order->check_open_order(Value(price), Value(size));
    } catch (const std::exception&) {
      break;
    }
    dao_v2::exchange::base::ReturnCodeResult<dao_v2::exchange::base::PlacementResult> answer;
    if (leg.perp) {
      answer = co_await dao->taker_close_short_return_code(Json(price), Json(size), false, false, true);
    } else {
      answer = co_await dao->market_close_long_return_code(Json(price), Json(size), nullptr, false, false, true);
    }
    bool usable_key = false;
    if (leg.perp) {
      usable_key = co_await g.check_response_code(answer.code, false, g.future_order, std::string("short"));
    } else {
      usable_key = co_await g.check_response_code(answer.code);
    }
    if (!usable_key) {
      lib::log_util::info(lib::pyformat("api key状态异常，平仓提前结束 %s", g.strategy_status));
      break;
    }
    std::optional<Order> placed = dao_v2::exchange::base::placed_order(answer.result);
    co_await grid_common::settle(g.core.clocks, 1);
    const Json order_id = co_await order->get_order_id(placed);
    if (order_id.is_null()) continue;
    const dao_v2::common::handler_order::OrderTime now_time{Json(g.core.clocks.wall_seconds()), std::nullopt};
    auto cancelled = co_await order->cancel_one_order_by_check_code(order_id, true, code_list(g.check_code_list),
                                                                   now_time, mot);
    if (!(co_await g.check_response_code(cancelled.code))) {
      lib::log_util::info(lib::pyformat("api key状态异常，平仓提前结束 %s", g.strategy_status));
      break;
    }
    const Json data = co_await order->cal_order_by_trade(cancelled.result, Json(price));
    done.sheet = plain_round(done.sheet + num(data.value("sheet", Json(0))), ap);
    done.trade.amount = plain_round(done.trade.amount + num(data.value("amount", Json(0))), leg.perp ? g.asset_precision : ap);
    done.trade.value = plain_round(done.trade.value + num(data.value("use", Json(0))), g.asset_precision);
    done.trade.fee = plain_round(done.trade.fee + num(data.value("currency", Json(0))), g.asset_precision);
  }
  co_return done;
}

// The share of a leg's open figures that a close-out of `finished` coins
// closed: (the open value it carried, the open fee, the closing value and
// fee counted against it).
struct ClosedShare {
  double open_value = 0, open_fee = 0, close_value = 0, close_fee = 0;
};
ClosedShare closed_share(double held, double open_value, double open_fee, const CloseTrade& done, int places) {
  ClosedShare s{0, 0, done.value, done.fee};
  if (!(held > 0)) return s;
  if (done.amount >= held) {
    s.open_value = open_value;
    s.open_fee = open_fee;
    s.close_value = plain_round(done.value * held / done.amount, places);
    s.close_fee = plain_round(done.fee * held / done.amount, places);
  } else {
    s.open_value = plain_round(open_value * done.amount / held, places);
    s.open_fee = plain_round(open_fee * done.amount / held, places);
  }
  return s;
}

// A leg's close-out that failed stops the grid as an internal error; what it
// traded before the failure is still returned.
void close_failed(HedgedUsdGrid& g, std::exception_ptr failure) {
  if (lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
  g.report_process_error(lib::exception_util::get_msg(failure));
}

}  // namespace

asio::awaitable<CloseTrade> HedgedUsdGrid::sell_spot() {
  auto self = shared_from_this();
  CloseTrade done;
  try {
    const double total = digits_down(leg_figure(spot_config, "open_amount") + leg_figure(spot_config, "coin_fee"),
                                     one_order->amount_precision.value_or(8));
    double planned = 0;
    if (total > 0) {
      const std::optional<double> coin_free = get_number(co_await one_dao->get_coin_free_balance(true));
      const Value min_coin = one_order->get_min_sheet(max_price.value_or(0), false);
      planned = total;
      if (coin_free && !min_coin.is_absent() && *coin_free < total) {
        planned = 0;
        if (plain_round(*coin_free - min_coin.to_double(), asset_precision) >= 0) {
          planned = *coin_free;
        } else {
          log_info(lib::pyformat("%s 现货可用数量不足，无法进行卖出操作，计划卖出 %s，当前可用 %s", log_data(), total, *coin_free),
                   true, true);
        }
      }
    }
    if (planned > 0) done = (co_await close_loop(*this, {false, planned})).trade;
    // Booked on every way out that sold something.
    if (done.amount > 0) {
      const double held = plain_round(leg_figure(spot_config, "open_amount") + leg_figure(spot_config, "coin_fee"),
                                      asset_precision);
      const ClosedShare s = closed_share(held, leg_figure(spot_config, "open_trade"),
                                         leg_figure(spot_config, "currency_fee"), done, asset_precision);
      if (s.open_value > 0 && s.close_value > 0) {
        const double one = plain_round(s.close_value - s.open_value + s.open_fee + s.close_fee, asset_precision);
        spot_profit = plain_round(num(spot_profit) + one, asset_precision);
        log_info(lib::pyformat("sell_spot 现货卖出盈利：卖出收入 %s - 买入成本 %s + 买入手续费 %s + 卖出手续费 %s = %s (实际卖出 %s, 持仓 %s)",
                               s.close_value, s.open_value, s.open_fee, s.close_fee, one, done.amount, held),
                 true, true);
      }
    }
  } catch (...) {
    close_failed(*this, std::current_exception());
  }
  co_return done;
}

asio::awaitable<CloseTrade> HedgedUsdGrid::close_future() {
  auto self = shared_from_this();
  CloseTrade done;
  try {
    const double open_sheet =
        value_of(future_order->cal_sheet(max_price.value_or(0), leg_figure(future_config, "open_amount")));
    double planned = 0;
    if (open_sheet > 0) {
      const std::optional<double> free_position = get_number(co_await future_dao->get_short_free_position(true));
      const Value min_sheet = future_order->get_min_sheet(max_price.value_or(0), false);
      planned = open_sheet;
      if (free_position && !min_sheet.is_absent() && *free_position < open_sheet) {
        planned = *free_position > 0 ? *free_position : 0;
      }
    }
    if (planned > 0) done = (co_await close_loop(*this, {true, planned})).trade;
    if (done.amount > 0) {
      const double held = leg_figure(future_config, "open_amount");
      const ClosedShare s =
          closed_share(held, leg_figure(future_config, "open_trade"), leg_figure(future_config, "fee"), done, asset_precision);
      if (s.open_value > 0) {
        const double one = plain_round(s.open_value - s.close_value + s.open_fee + s.close_fee, asset_precision);
        future_profit = plain_round(num(future_profit) + one, asset_precision);
        log_info(lib::pyformat("close_future 合约平仓盈利：开空成交额 %s - 平空成交额 %s + 开空手续费 %s + 平空手续费 %s = %s (实际平仓 %s, 持仓 %s)",
                               s.open_value, s.close_value, s.open_fee, s.close_fee, one, done.amount, held),
                 true, true);
      }
    }
  } catch (...) {
    close_failed(*this, std::current_exception());
  }
  co_return done;
}

asio::awaitable<void> HedgedUsdGrid::sell_all() {
  if (sell_when_stopped != "1" || !is_exit) co_return;
  auto self = shared_from_this();
  lib::log_util::info(lib::pyformat("%s 平仓开始", log_data()), true, true);
  std::exception_ptr failure;
  try {
    // Both legs trade at once: the buy-back runs beside the sale.
    struct Beside {
      CloseTrade done;
      lib::event::Event ended;
    };
    auto beside = std::make_shared<Beside>();
    asio::co_spawn(
        co_await asio::this_coro::executor,
        [](std::shared_ptr<HedgedUsdGrid> grid, std::shared_ptr<Beside> state) -> asio::awaitable<void> {
          struct Mark {
            Beside& s;
            ~Mark() { s.ended.set(); }
          } mark{*state};
          state->done = co_await grid->close_future();
        }(self, beside),
        asio::detached);
    CloseTrade spot_done = co_await sell_spot();
    while (!beside->ended.is_set()) co_await beside->ended.wait();
    const CloseTrade future_done = beside->done;
    const std::int64_t ap = one_order->amount_precision.value_or(8);
    const int places = asset_precision;
    const auto r8 = [places](double x) { return plain_round(x, places); };
    for (const std::string& id : order_list.ids()) {
      const LevelPtr level = order_list.find(id);
      if (!level) continue;
      const double coin_ratio = leg_figure(spot_config, "coin_ratio");
      if (!(level->bid_finish_amount > 0 || level->perp.bid_finish_amount > 0)) continue;
      const double one_open = plain_round(
          level->bid_finish_amount + level->perp.bid_finish_amount - level->perp.ask_finish_amount - level->ask_finish_bought, ap);
      const double close_fee = r8(one_open * coin_ratio);
      const double close_sheet = r8(one_open + close_fee);
      const double left_close_sheet = digits_down(close_sheet + level->ask_left_amount, ap);
      if (left_close_sheet <= 0) {
        order_list.erase(id);
        continue;
      }
      if (spot_done.amount <= 0) continue;
      const double used = left_close_sheet <= spot_done.amount ? left_close_sheet : spot_done.amount;
      const double used_bought = plain_round(one_open * used / left_close_sheet, ap);
      const double held = leg_figure(spot_config, "open_amount");
      if (used_bought > 0 && used_bought <= held) {
        const double held_trade = leg_figure(spot_config, "open_trade");
        const double held_fee = leg_figure(spot_config, "currency_fee");
        const double used_trade = r8(held_trade * used_bought / held);
        const double used_fee = r8(held_fee * used_bought / held);
        spot_config["open_amount"] = plain_round(held - used_bought, ap);
        spot_config["open_trade"] = r8(held_trade - used_trade);
        spot_config["currency_fee"] = r8(held_fee - used_fee);
      }
      const double used_value = r8(spot_done.value * used / spot_done.amount);
      const double used_sale_fee = r8(spot_done.fee * used / spot_done.amount);
      level->ask_finish_amount = plain_round(level->ask_finish_amount + used, ap);
      level->ask_finish_trade = r8(level->ask_finish_trade + used_value);
      level->ask_cal_fee = r8(level->ask_cal_fee + used_sale_fee);
      level->ask_time = core.clocks.wall_seconds();
      const double total_close = plain_round(level->ask_finish_bought + level->perp.ask_finish_amount + used_bought, ap);
      double open_value = r8(level->bid_finish_trade + level->perp.bid_finish_trade);
      double open_fee = r8(level->bid_cal_fee + level->perp.bid_cal_fee);
      if (level->bid_amount > 0) {
        open_value = r8(open_value * total_close / level->bid_amount);
        open_fee = r8(open_fee * total_close / level->bid_amount);
      }
      const double total_fee = r8(r8(open_fee + level->ask_cal_fee) + level->perp.ask_cal_fee);
      const double level_win = r8(r8(level->ask_finish_trade + level->perp.ask_finish_trade) - open_value + total_fee);
      win = r8(num(win) + level_win);
      grid_levels::record_finish(finish_time_list, core.clocks.wall_seconds(), core.clocks.wall_seconds());
      finish_number += 1;
      level->state = "0";
      order_list.erase(id);
      spot_done.amount = plain_round(spot_done.amount - used, ap);
      spot_done.value = r8(spot_done.value - used_value);
      spot_done.fee = r8(spot_done.fee - used_sale_fee);
      if (level->ask_finish_amount > 0 || level->perp.ask_finish_amount > 0) co_await send_order_info(level, level_win);
    }
    // What the levels did not take, and any buy-back, goes to the host as one remainder record.
    if (spot_done.amount > 0 || future_done.amount > 0) {
      auto rest = std::make_shared<CacheOrder>();
      // A key no level holds: the counter moves on first, as a level's re-key
      // does, since a re-key leaves it on the key it filed its level under.
      rest->id = grid_levels::free_key(order_index, order_list);
      const std::int64_t now = core.clocks.wall_seconds();
      rest->perp.bid_finish_amount = future_done.amount;
      rest->perp.bid_finish_trade = future_done.value;
      rest->perp.bid_cal_fee = future_done.fee;
      rest->perp.bid_time = now;
      rest->ask_finish_amount = std::max(spot_done.amount, 0.0);
      rest->ask_finish_trade = std::max(spot_done.value, 0.0);
      rest->ask_cal_fee = spot_done.fee;
      rest->ask_time = now;
      co_await send_order_info(rest, 0);
    }
    for (const char* key : {"open_amount", "open_trade", "coin_fee", "currency_fee"}) spot_config[key] = 0;
    for (const char* key : {"open_amount", "open_trade", "fee", "used_amount"}) future_config[key] = 0;
    post_send_info(true);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) grid_common::report_failure(*this, failure);
  lib::log_util::info(lib::pyformat("%s 平仓结束", log_data()), true, true);
}

// ---- funding ----

asio::awaitable<void> HedgedUsdGrid::funding_loop() {
  auto self = shared_from_this();
  // A reading at once, then one per interval; a failed reading is logged and
  // the next comes at its time.
  runtime::loop_owner::Loop loop;
  loop.name = "funding";
  loop.period = std::chrono::milliseconds(std::llround(funding_rate_check_interval * 1000));
  loop.first_passes = 1;
  HedgedUsdGrid* grid = this;
  loop.on_error = [grid](std::exception_ptr failure) {
    lib::log_util::process_error(lib::pyformat("%s %s", grid->log_data(), lib::exception_util::get_msg(failure)),
                                 true);
  };
  const lib::periodic::Pass pass = [grid]() -> asio::awaitable<void> { co_await grid->update_funding_rate(); };
  co_await core.loop(runtime::loop_owner::Hold([] {}), std::move(loop), pass);
}

asio::awaitable<void> HedgedUsdGrid::sync_cancel_all() {
  auto self = shared_from_this();
  const Json mot(conf::process_config::get().process_mot);
  for (const std::string& id : order_list.ids()) {
    const LevelPtr level = order_list.find(id);
    if (!level) continue;
    if (level->state == "0") {
      co_await cancel_bid(id, mot);
    } else if (level->state == "1") {
      co_await cancel_ask(id, mot);
    }
  }
}

asio::awaitable<void> HedgedUsdGrid::follow_funding(std::optional<double> last_rate, double rate) {
  auto self = shared_from_this();
  // Positive funding pays the short (levels sell into shorts, buy-backs are
  // the wrong leg); negative funding costs it (levels buy it back, new
  // shorts are the wrong leg).
  const bool is_bid = rate < 0;
  if (!last_rate) {
    // The first reading of a run knows no earlier sign: only the contract
    // orders on the wrong leg for this one move.
    if (rate == 0) co_return;
    const std::string wrong_state = rate > 0 ? "0" : "1";
    const Json mot(conf::process_config::get().process_mot);
    for (const std::string& id : order_list.ids()) {
      const LevelPtr level = order_list.find(id);
      if (!level || level->state != wrong_state || all_order_lock.count(id)) continue;
      const bool wrong_bid = rate > 0;
      if ((wrong_bid ? level->perp.bid_order_id : level->perp.ask_order_id).empty()) continue;
      const std::string text = wrong_bid ? "%s 合约买入撤单 %s" : "%s 合约卖出撤单 %s";
      std::optional<Order> fill = co_await cancel_leg(*this, future_order, level->perp, wrong_bid, mot, text);
      if (wrong_bid) {
        co_await check_bid(id, std::nullopt, std::move(fill), true);
      } else {
        co_await check_ask(id, std::nullopt, std::move(fill), true);
      }
    }
    co_return;
  }
  // A change of sign re-places every level's orders under the new one.
  if ((*last_rate <= 0 && rate > 0) || (*last_rate >= 0 && rate < 0)) {
    co_await sync_cancel_all();
    co_return;
  }
  if (rate == 0) co_return;
  // The sign holds: the side's contract order belongs on the side's level
  // nearest the market, where the order pass places it first; one standing
  // further on re-places them all. (Walked in the book's order, a level
  // re-keyed to the end would be taken for misplaced after every placement.)
  // While the order pass or a level's own work is under way the levels are
  // half placed, and would be taken for misplaced: the next reading judges.
  // A level beyond the market (a buy above the last price, a sell below it)
  // rests no order, so the nearest is the first on the market's side.
  if (check_order_lock || !all_order_lock.empty()) co_return;
  const grid_common::SideSplit split = grid_common::split_sides(*this, &CacheOrder::state);
  bool first = true;
  bool misplaced = false;
  for (const auto& entry : is_bid ? split.bids : split.asks) {
    const LevelPtr level = order_list.find(entry.first);
    if (!level) continue;
    if (last_price > 0 && (is_bid ? entry.second > last_price : entry.second < last_price)) continue;
    const bool has_order = !(is_bid ? level->perp.bid_order_id : level->perp.ask_order_id).empty();
    if (first) {
      if (has_order) break;
      first = false;
      continue;
    }
    if (has_order) {
      misplaced = true;
      break;
    }
  }
  if (misplaced) co_await sync_cancel_all();
}

asio::awaitable<void> HedgedUsdGrid::update_funding_rate() {
  if (!future_dao) co_return;
  auto self = shared_from_this();
  const Json reading = co_await future_dao->get_fund_ratio();
  const std::optional<double> rate = reading.is_object() ? get_number(reading.value("fund_ratio", Json())) : std::nullopt;
  if (rate) {
    log_info(lib::pyformat("更新资金费率 %s", *rate), true, true);
    const std::optional<double> last_rate = funding_rate;
    funding_rate = rate;
    co_await follow_funding(last_rate, *rate);
  }
  const Json history = co_await future_dao->get_fund_history();
  if (fund_time == 0) fund_time = create_time.value_or(0) * 1000;
  if (!history.is_array()) co_return;
  double total = 0;
  std::int64_t latest = 0;
  for (const Json& entry : history) {
    if (!entry.is_object()) continue;
    const Json symbol = entry.value("symbol", Json());
    if (symbol.is_null() || symbol != future_order->symbol) continue;
    const std::optional<std::int64_t> one_time = get_int(entry.value("time", Json()));
    if (!one_time || *one_time <= fund_time) continue;
    const std::optional<double> income = get_number(entry.value("income", Json()));
    if (!income) continue;
    log_info(lib::pyformat("更新资金费收益 %s %s", *one_time, *income), true, true);
    total = plain_round(total + *income, asset_precision);
    latest = std::max(latest, *one_time);
  }
  if (latest > 0) {
    fund_time = latest;
    fund_profit = plain_round(num(fund_profit) + total, asset_precision);
  }
}

}  // namespace dao_v2::strategy::grid::hedged_usd_grid
