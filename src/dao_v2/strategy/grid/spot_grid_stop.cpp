// The grid's orders near the market: the window of open orders on each
// side, the cancel of one level's order, and the clean-up when the grid ends
// for good: every order cancelled, then (when asked) the coin sold at market.
#include <chrono>
#include <cmath>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "conf/process_config.h"
#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/common/sell_out.h"
#include "dao_v2/strategy/grid/grid_cancel.h"
#include "dao_v2/strategy/grid/spot_grid.h"
#include "lib/exception_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

// GCC 12 misreads asio's recycling frame allocator in the coroutines below
// that hold an Order across an await; the allocation and release do match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace dao_v2::strategy::grid::spot_grid {

namespace {

using lib::decimal_util::Value;

// Seconds between two sell-out cycles, and between placing a sell and withdrawing it.
constexpr double SELL_CYCLE_SECONDS = 1;
constexpr double WITHDRAW_SECONDS = 0.1;


Value price_value(const std::optional<double>& price) {
  if (!price) return Value();
  return Value(*price);
}

int precision_of(const std::optional<std::int64_t>& precision) {
  return static_cast<int>(precision.value_or(0));
}

// A size the order object answers: none when absent or unreadable.
constexpr auto size_of = lib::decimal_util::finite_double;

double json_number_or_zero(const Json& value) { return lib::number_util::get_number(value, 0.0).value_or(0.0); }

using grid_common::trade_price;
using grid_common::trade_time;

}  // namespace

// ---- the window of open orders ------------------------------------------------

asio::awaitable<void> SpotGrid::check_bid_number(std::vector<std::pair<std::string, double>> bid_sort_list) {
  auto self = shared_from_this();
  const std::int64_t cache_number = get_bid_order_number();
  std::int64_t order_number = 0;
  for (const auto& [cache_id, sort_price] : bid_sort_list) {
    if (!core.run_state || is_cancel_all) co_return;
    LevelPtr cache_order = order_list.find(cache_id);
    if (!cache_order) continue;
    if (!cache_order->bid_order_id.empty()) {
      ++order_number;
      if (order_number > max_order_number) co_await cancel_bid(cache_id);
      continue;
    }
    if (order_number >= min_order_number) {
      ++order_number;
      continue;
    }
    // A level the layout made but never bought waits until the market has
    // come down to it, so a grid without an opening position buys only below.
    bool create = true;
    if (is_init == "0" && cache_order->init != "1") {
      create = last_price > 0 && last_price >= cache_order->bid_price;
    }
    if (!create) continue;
    if (cache_number > 0 && get_bid_order_number() > max_order_number) {
      ++order_number;
      continue;
    }
    co_await update_bid(cache_id);
    co_await core.sleep(0.1);
    if (!cache_order->bid_order_id.empty()) {
      // An order at or above the market fills at once and so leaves the window.
      if (last_price > cache_order->bid_price) ++order_number;
    } else {
      ++order_number;
      co_await core.sleep(1);
    }
  }
}

asio::awaitable<void> SpotGrid::check_ask_number(std::vector<std::pair<std::string, double>> ask_sort_list) {
  auto self = shared_from_this();
  std::int64_t index = -1;
  for (const auto& [cache_id, sort_price] : ask_sort_list) {
    ++index;
    if (!core.run_state || is_cancel_all) co_return;
    LevelPtr cache_order = order_list.find(cache_id);
    if (!cache_order) continue;
    if (cache_order->ask_order_id.empty() && index < min_order_number) {
      co_await update_ask(cache_id);
      co_await core.sleep(0.1);
    } else if (!cache_order->ask_order_id.empty() && index >= max_order_number) {
      co_await cancel_ask(cache_id);
    }
  }
}

// ---- the cancel of one level's order --------------------------------------------

asio::awaitable<void> SpotGrid::cancel_bid(std::string cache_id, Json mot) {
  co_await cancel_level(std::move(cache_id), std::move(mot), true);
}

asio::awaitable<void> SpotGrid::cancel_ask(std::string cache_id, Json mot) {
  co_await cancel_level(std::move(cache_id), std::move(mot), false);
}

asio::awaitable<void> SpotGrid::cancel_level(std::string cache_id, Json mot, bool is_bid) {
  // The line names the level by its buy price, on the sell side too.
  grid_cancel::LevelCancelTerms terms;
  terms.codes.emplace(check_code_list.begin(), check_code_list.end());
  co_await grid_cancel::cancel_level(shared_from_this(), std::move(cache_id), std::move(mot), is_bid, std::move(terms));
}

// ---- the clean-up when the grid ends ------------------------------------------------

asio::awaitable<void> SpotGrid::cancel_all() {
  auto self = shared_from_this();
  if (is_cancel_all || !is_exit) co_return;
  is_cancel_all = true;
  std::exception_ptr failure;
  try {
    // The order check ends itself at its next look at is_cancel_all; its
    // pass must be over before the levels are cancelled under it.
    co_await check_order_state.ended();
    lib::log_util::info(lib::pyformat("%s 开始撤单", log_data()), true, true);
    // With a bound the level cancels keep going while the order object is
    // stopping, which a stop command makes it; without one they would give
    // up after their first attempt and leave orders open.
    const Json mot = conf::process_config::get().process_mot;
    grid_cancel::CancelBatch cancels;
    for (const std::string& cache_id : order_list.ids()) {
      LevelPtr one_cache = order_list.find(cache_id);
      if (!one_cache) continue;
      if (one_cache->state == "0") {
        cancels.start(self, cancel_bid(cache_id, mot));
      } else if (one_cache->state == "1") {
        cancels.start(self, cancel_ask(cache_id, mot));
      }
    }
    co_await cancels.finish();
    lib::log_util::info(lib::pyformat("%s 撤单结束", log_data()), true, true);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) report_process_error(lib::exception_util::get_msg(failure));
  is_cancel_all = false;
}

asio::awaitable<void> SpotGrid::sell_all() {
  auto self = shared_from_this();
  if (sell_when_stopped != "1" || !is_exit || !one_order || !one_dao) co_return;
  lib::log_util::info(lib::pyformat("%s 平仓开始", log_data()), true, true);
  const int amount_precision = precision_of(one_order->amount_precision);
  const int price_precision = precision_of(one_order->price_precision);

  double total_amount = now_coin.value_or(0);
  std::exception_ptr failure;
  try {
    const Json coin_free_json = co_await one_dao->get_coin_free_balance(true);
    const std::optional<double> coin_free = lib::number_util::get_number(coin_free_json);
    const std::optional<double> min_coin = size_of(one_order->get_min_sheet(price_value(max_price), false));
    if (coin_free && min_coin) {
      const double diff_coin = lib::number_util::plain_round(*coin_free - total_amount, asset_precision);
      if (diff_coin < 0) {
        if (lib::number_util::plain_round(diff_coin + *min_coin, asset_precision) >= 0) {
          total_amount = *coin_free;
        } else {
          lib::log_util::info(lib::pyformat("%s 可用数量不足，无法进行卖出操作，计划卖出 %s，当前可用 %s", log_data(),
                                            now_coin, coin_free_json),
                              true, true);
          co_return;
        }
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    report_process_error(lib::exception_util::get_msg(failure));
    co_return;
  }

  std::optional<double> last_time;
  std::optional<double> last_ask_price;
  double finish_amount = 0;
  const double start = core.clocks.steady();
  while (static_cast<std::int64_t>(core.clocks.steady() - start) <= conf::process_config::get().process_mot) {
    try {
      // The sell-out's pacing: no stop ends it, the coin must be sold.
      co_await grid_common::settle(core.clocks, SELL_CYCLE_SECONDS);
      std::optional<double> price;
      for (const auto& trade : cache_trade) {
        const std::optional<double> now_price = trade_price(trade);
        if (!now_price) continue;
        const std::optional<double> one_time = trade_time(trade);
        if (!one_time || !last_time || *one_time >= *last_time) {
          last_time = one_time;
          price = now_price;
        }
      }
      cache_trade.clear();
      if (!price && one_dao) {
        if (auto ticker = one_dao->get_ticker()) price = ticker->last();
      }
      if (!price) price = last_price;
      // Without a known price of its own the grid sells from its lower bound.
      if (last_price <= 0) price = min_price;
      if (!price || *price <= 0) {
        lib::log_util::info(lib::pyformat("%s 获取最新价格失败，无法进行卖出操作", log_data()), true, true);
        co_return;
      }
      last_price = *price;

      double ask_price = lib::number_util::digits_down(*price * 0.99, price_precision);
      if (last_ask_price && lib::number_util::plain_round(ask_price - *last_ask_price, price_precision) >= 0) {
        // The market has not come down since the last pass: go lower still.
        ask_price = lib::number_util::digits_down(ask_price * 0.99, price_precision);
      }
      last_ask_price = ask_price;

      double ask_amount = lib::number_util::digits_down(total_amount - finish_amount, amount_precision);
      const std::optional<double> min_coin = size_of(one_order->get_min_sheet(ask_price, false));
      if (ask_amount <= 0 || (min_coin && ask_amount - *min_coin < 0)) break;
      const std::optional<double> max_coin = size_of(one_order->get_max_sheet(ask_price, false));
      if (max_coin && *max_coin > 0 &&
          lib::number_util::plain_round(ask_amount - *max_coin, amount_precision) > 0) {
        ask_amount = lib::number_util::digits_down(*max_coin, amount_precision);
      }
      const Json current_order_price = lib::number_util::get_market_ask_price(ask_price, price_precision);

      auto placed = co_await one_dao->market_close_long_return_code(current_order_price, ask_amount, nullptr, false,
                                                                    false, true);
      if (!co_await check_response_code(placed.code)) {
        lib::log_util::info(lib::pyformat("api key状态异常，平仓提前结束 %s", strategy_status));
        break;
      }
      std::optional<Order> order = dao_v2::exchange::base::placed_order(placed.result);
      if (const auto* with_message = std::get_if<dao_v2::exchange::base::OrderWithMessage>(&placed.result)) {
        fail_message = with_message->message;
      }
      // A sell whose answer was lost is asked for until the exchange tells;
      // one it never tells of ends the sell-out: selling again could sell twice.
      dao_v2::common::order_base::ResolvePlan search;
      search.confirm = false;
      search.rounds = true;
      const dao_v2::common::order_base::PlacementOutcome resolved =
          co_await one_order->resolve_answer(order, placed.code, std::string(), std::move(search));
      if (resolved.unknown()) {
        common::sell_out::log_unconfirmed(log_data(), resolved.client_id.value_or(""));
        break;
      }
      if (resolved.refused()) continue;
      const Json order_id = resolved.order_id;

      co_await grid_common::settle(core.clocks, WITHDRAW_SECONDS);
      std::vector<Json> codes(check_code_list.begin(), check_code_list.end());
      const auto create_time = dao_v2::common::handler_order::OrderTime::now();
      // Bounded like the level cancels, so a stopping order object still
      // waits for the order to be final.
      const std::optional<double> mot = conf::process_config::get().process_mot;
      auto cancelled =
          co_await one_order->cancel_one_order_by_check_code(order_id, true, std::move(codes), create_time, mot);
      if (!co_await check_response_code(cancelled.code)) {
        lib::log_util::info(lib::pyformat("api key状态异常，平仓提前结束 %s", strategy_status));
        break;
      }
      // The order may have filled without our knowing: selling again could
      // sell the same coin twice.
      if (!cancelled.result) break;
      const Json order_data = co_await one_order->cal_order_by_trade(std::move(cancelled.result), ask_price);
      const double amount = json_number_or_zero(order_data.value("amount", Json(0)));
      const double use = json_number_or_zero(order_data.value("use", Json(0)));
      const double fee = json_number_or_zero(order_data.value("fee", Json(0)));
      const double rebate = json_number_or_zero(order_data.value("rebate", Json(0)));
      now_currency = lib::number_util::plain_round(now_currency.value_or(0) + use + fee, asset_precision);
      now_coin = lib::number_util::plain_round(now_coin.value_or(0) - amount + rebate, asset_precision);
      finish_amount = lib::number_util::plain_round(finish_amount + amount - rebate, asset_precision);
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      report_process_error(lib::exception_util::get_msg(failure));
      co_return;
    }
  }
  lib::log_util::info(lib::pyformat("%s 平仓结束", log_data()), true, true);
}

}  // namespace dao_v2::strategy::grid::spot_grid
