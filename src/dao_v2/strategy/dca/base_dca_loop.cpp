// The main loop: one pass every 3 seconds, its gates and the signal intake.
#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <string>

#include "conf/strategy_status_constant.h"
#include "dao_v2/exchange/base.h"
#include "dao_v2/strategy/dca/base_dca.h"
#include "dao_v2/strategy/runtime/loop_owner.h"
#include "lib/exception_util.h"
#include "lib/json_util.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"

namespace dao_v2::strategy::dca::base_dca {

namespace status = conf::strategy_status_constant;

namespace {

constexpr const char* LOOP_NAME = "check_ratio";
// A strategy created this recently is starting for the first time: its key
// is probed and the host gets its first record at once.
constexpr std::int64_t FRESH_START_SECONDS = 60;
// Nominal seconds between two profit reports, two ladder checks, and the
// longest between two periodic status records.
constexpr std::chrono::milliseconds PROFIT_INFO_PERIOD{10000};
constexpr std::chrono::milliseconds ORDER_CHECK_PERIOD{20000};
constexpr std::chrono::milliseconds SEND_INFO_PERIOD{300000};
// Market data younger than this tells whether the take-profit can have filled;
// while it shows it cannot, the take-profit is queried once per this long.
constexpr std::int64_t FRESH_DATA_SECONDS = 120;
// First orders are stamped with the pass's time cut to this grain.
constexpr std::int64_t MINUTE_GRAIN = 120;

// A candle's high or low, when it is a price (a relay's empty candle carries 0).
std::optional<double> known_price_of(const Json& value) {
  return BaseDca::known_price(lib::number_util::get_number(value));
}

// The signal as a map: the host sends a map or its JSON text. Anything else,
// a text that is no JSON object included, is unreadable: one malformed signal
// must not stop a running strategy.
Json signal_map(const Json& signal) {
  if (signal.is_object()) return signal;
  if (!signal.is_string()) return nullptr;
  Json decoded = lib::json_util::decode(signal.get<std::string>(), nullptr);
  if (decoded.is_object()) return decoded;
  return nullptr;
}

// A signal key's text; none for a missing or non-text value.
std::optional<std::string> text_of(const Json& map, const char* key) {
  const auto it = map.find(key);
  if (it == map.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A volume as the host sent it, 0 (an integer, as it prints) when absent or unreadable.
Json volume_of(const Json& map, const char* key) {
  const auto it = map.find(key);
  if (it == map.end()) return 0;
  const std::optional<double> number = lib::number_util::get_number(*it);
  if (!number) return 0;
  return *number;
}

void drop_line(const char* format, const Json& signal) { lib::log_util::info(lib::pyformat(format, signal), true); }

}  // namespace

asio::awaitable<void> BaseDca::refresh_prices() { co_await update_price_data(); }

asio::awaitable<void> BaseDca::_check_ratio() {
  if (!core.run_state) co_return;
  bool is_first_init = false;
  if (create_time) {
    const std::int64_t now_time = co_await get_now_time();
    is_first_init = now_time - *create_time <= FRESH_START_SECONDS;
  }
  if (is_first_init) {
    co_await check_api_error();
    post_send_info(true);
  }

  // check_ratio holds the loop's name in all_process already.
  runtime::loop_owner::Hold hold([] {});
  runtime::loop_owner::Loop loop;
  loop.name = LOOP_NAME;
  loop.period = std::chrono::milliseconds(static_cast<std::int64_t>(PASS_SECONDS * 1000));

  // Hundreds of strategies on one loop wake together on the shared grain.
  loop.grain = runtime::loop_owner::Grain::coarse;
  const lib::periodic::Pass pass = [this]() -> asio::awaitable<void> {
    std::exception_ptr failure;
    try {
      co_await dca_pass();
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure) co_return;
    if (lib::exception_util::is_cancellation(failure)) std::rethrow_exception(failure);
    // The failure report stops the strategy; the loop sees the flag down at its head.
    co_await report_pass_failure(lib::exception_util::get_msg(failure));
  };
  runtime::loop_owner::Flag flag = runtime::loop_owner::watch(core.run_state);
  co_await runtime::loop_owner::run(std::move(hold), std::move(loop), std::move(flag), pass);
}

asio::awaitable<void> BaseDca::report_pass_failure(const std::string& fail_error) {
  const std::string text = lib::pyformat(base_strategy::PROCESS_FAIL_MSG, fail_error);
  fail_message = text;
  if (one_order) {
    one_order->send_log("processError", std::string(), "processError", Json{{"error", fail_error}}, text);
  }
  co_await send_fail("processError", Json(fail_error), text);
}

void BaseDca::start_timers() {
  if (profit_info_timer) return;
  profit_info_timer.emplace(core.every("profit report", PROFIT_INFO_PERIOD, {}));
  send_info_timer.emplace(core.every("status record", SEND_INFO_PERIOD, {}));
  order_check_timer.emplace(core.every("ladder check", ORDER_CHECK_PERIOD, {}));
  const auto pass = std::chrono::milliseconds(static_cast<std::int64_t>(PASS_SECONDS * 1000));
  for (runtime::core::Every* timer : {&*profit_info_timer, &*send_info_timer, &*order_check_timer}) {
    timer->restart(pass);
  }
}

asio::awaitable<void> BaseDca::dca_pass() {
  start_timers();
  co_await check_identifier();
  // Untriggered, the report stays due: the first triggered pass reports.
  if (is_triggered == "1" && profit_info_timer->due()) {
    profit_info_timer->restart();
    post_profit_info();
  }
  if (is_triggered == "0") co_await check_trigger();
  if (is_triggered == "0") co_return;

  const std::int64_t now_time = co_await get_now_time();
  if (!start_time) start_time = now_time;
  const std::chrono::milliseconds info_period =
      std::min(SEND_INFO_PERIOD, std::chrono::milliseconds(static_cast<std::int64_t>(win_percent_interval) * 1000));
  if (send_info_timer->due_after(info_period)) {
    send_info_timer->restart();
    post_send_info(false);
  } else if (must_send_info) {
    must_send_info = false;
    post_send_info(true);
  }

  // The pair's own limit of open orders caps the ladder's window.
  if (one_order && one_order->total_order_number) {
    const std::int64_t pair_limit = *one_order->total_order_number;
    const std::int64_t cap = limit_order_number > 0 ? limit_order_number : default_total_order_number;
    if (pair_limit < cap) {
      min_order_number = pair_limit;
      max_order_number = pair_limit;
    }
  }

  co_await check_loss();
  co_await check_max_hold_period();
  co_await check_price_terminate_condition();
  if (!core.run_state) co_return;

  const std::int64_t minute_time = now_time - now_time % MINUTE_GRAIN;
  bool stopped = false;
  const bool is_create = co_await check_round_state(stopped);
  if (stopped) co_return;
  bool create_order = co_await first_order_gate(is_create);
  if (create_order) create_order = co_await price_in_band();
  if (create_order) co_await create_first_order(minute_time);
}

asio::awaitable<void> BaseDca::check_trigger() {
  co_await refresh_prices();
  std::optional<double> kline_max;
  std::optional<double> kline_min;
  if (last_kline_data.is_array()) {
    for (const Json& candle : last_kline_data) {
      if (!candle.is_object()) continue;
      const std::optional<double> check_time = lib::number_util::get_number(candle.value("check_time", Json()));
      if (!check_time) continue;
      // Candles from before the strategy existed say nothing about its trigger.
      if (create_time && *check_time < static_cast<double>(*create_time)) continue;
      if (const auto high = known_price_of(candle.value("high", Json()))) kline_max = std::max(kline_max.value_or(*high), *high);
      if (const auto low = known_price_of(candle.value("low", Json()))) kline_min = std::min(kline_min.value_or(*low), *low);
    }
  }
  const std::optional<double> last = known_price(last_ticker_price);
  const bool is_lt = trigger_type == "lt";
  const bool is_gt = trigger_type == "gt";
  if (!is_lt && !is_gt) {
    is_triggered = "1";
    strategy_status = status::RUNNING;
    co_return;
  }
  if (trigger_price <= 0) co_return;
  std::optional<double> one_price;
  if (is_lt) {
    if (kline_min && *kline_min <= trigger_price) {
      one_price = kline_min;
    } else if (last && *last <= trigger_price) {
      one_price = last;
    }
  } else {
    if (kline_max && *kline_max >= trigger_price) {
      one_price = kline_max;
    } else if (last && *last >= trigger_price) {
      one_price = last;
    }
  }
  if (!one_price) co_return;
  is_triggered = "1";
  strategy_status = status::RUNNING;
  const char* format = is_lt ? "%s 当前价格 %s 小于等于触发价 %s" : "%s 当前价格 %s 大于等于触发价 %s";
  lib::log_util::info(lib::pyformat(format, log_data(), *one_price, trigger_price), true, true);
  must_send_info = true;
  co_await send_trigger_warn();
  co_await send_start_response();
}

asio::awaitable<bool> BaseDca::check_round_state(bool& stopped) {
  if (co_await settle_pending_orders()) co_return false;
  if (!open_order_id.is_null()) {
    const std::optional<Order> order = co_await one_dao->get_order(open_order_id, false, false, true);
    if (one_order->check_order_finish(order, open_order_time)) {
      co_await finish_order(order, nullptr, true);
      open_order_id = nullptr;
      co_await profit_order();
      if (!order_profit_id.is_null()) {
        co_await dca_orders();
        must_send_info = true;
      }
    }
    co_return false;
  }
  if (!order_profit_id.is_null()) {
    // The main loop's passes start the timer: a round checked outside them is not due.
    if (!order_check_timer || !order_check_timer->due()) co_return false;
    order_check_timer->restart();
    // A round that kept only its take-profit (a restart, a reset) gets its ladder back.
    if (dca_index == 0 && orders.size() <= 1) {
      co_await dca_orders();
      must_send_info = true;
    }
    co_await check_dca_orders(false);
    if (!order_profit_id.is_null()) co_await check_profit_order(stopped);
    co_return false;
  }
  if (create_profit == "1") {
    co_await profit_order();
    if (!order_profit_id.is_null() && dca_index == 0) {
      co_await dca_orders();
      must_send_info = true;
    }
    co_return false;
  }
  co_return true;
}

asio::awaitable<void> BaseDca::check_profit_order(bool& stopped) {
  bool query = true;
  double profit_price_now = 0;
  const auto entry = orders.find(PROFIT_KEY);
  if (entry != orders.end() && entry->is_object()) {
    profit_price_now = lib::number_util::get_number(entry->value("price", Json()), 0).value_or(0);
  }
  if (profit_price_now > 0) {
    const std::int64_t now = core.clocks.wall_seconds();
    const bool candle_fresh = last_kline_time > now - FRESH_DATA_SECONDS;
    const bool ticker_fresh = last_ticker_time > now - FRESH_DATA_SECONDS;
    const std::optional<double> last = known_price(last_ticker_price);
    bool not_reached = false;
    if (side_type == "long") {
      not_reached = (candle_fresh && last_kline_max_price > 0 && last_kline_max_price < profit_price_now) ||
                    (ticker_fresh && last && *last < profit_price_now);
    } else {
      not_reached = (candle_fresh && last_kline_min_price > 0 && last_kline_min_price > profit_price_now) ||
                    (ticker_fresh && last && *last > profit_price_now);
    }
    if (not_reached && now - last_profit_check_time < FRESH_DATA_SECONDS) query = false;
  }
  if (!query) co_return;
  last_profit_check_time = core.clocks.wall_seconds();
  auto answer = co_await one_dao->get_order_return_code(order_profit_id, false, false, true);
  co_await check_response_code(answer.code);
  if (!core.run_state) {
    stopped = true;
    co_return;
  }
  if (!orders.contains(PROFIT_KEY)) orders[std::string(PROFIT_KEY)] = Json::object();
  if (one_order->check_order_finish(answer.result, order_profit_time)) co_await profit_order();
}

asio::awaitable<bool> BaseDca::first_order_gate(bool is_create) {
  if (signal_type.empty()) co_return is_create;
  if (signal_type == PRICE_SIGNAL) {
    if (!is_create) co_return false;
    co_await refresh_prices();
    const std::optional<double> last = known_price(last_ticker_price);
    if (!last || signal_price < 0) co_return false;
    if (signal_order_type == "lt") co_return *last <= signal_price;
    if (signal_order_type == "gt") co_return *last >= signal_price;
    co_return false;
  }
  const bool passed = co_await take_signals(is_create);
  co_return passed;
}

asio::awaitable<bool> BaseDca::price_in_band() {
  co_await refresh_prices();
  const std::optional<double> last = known_price(last_ticker_price);
  if (max_price && (!last || *last >= *max_price)) co_return false;
  if (min_price && (!last || *last <= *min_price)) co_return false;
  co_return true;
}

asio::awaitable<bool> BaseDca::take_signals(bool is_create) {
  while (!signal_list.empty()) {
    // Taken for good: a signal that fails its pass is not tried again.
    const Json one_signal = std::move(signal_list.front());
    signal_list.pop_front();
    if (one_signal.is_null()) continue;
    const Json data = signal_map(one_signal);
    if (data.is_null()) {
      drop_line("信号数据解析有误 %s", one_signal);
      continue;
    }
    const std::optional<std::string> method = text_of(data, "method");
    const std::optional<std::string> side = text_of(data, "side");
    const std::optional<std::string> coin = text_of(data, "coin_type");
    const std::optional<std::string> name = text_of(data, "signal_type");
    const Json volume_btc = volume_of(data, "tra24HBtc");
    const Json volume_usd = volume_of(data, "tra24HUsd");
    if (method != "signal_trigger") {
      drop_line("获取信号数据中的信号类型有误 %s", one_signal);
      continue;
    }
    if (!coin || !one_order || *coin != one_order->coin_type) {
      drop_line("获取信号币种类型有误 %s", one_signal);
      continue;
    }
    if (!data.contains("side") || data["side"].is_null()) {
      drop_line("获取信号开仓方向有误 %s", one_signal);
      continue;
    }
    if ((side_type == "long" && side != "buy") || (side_type == "short" && side != "sell")) {
      drop_line("信号开仓方向和dca 设置方向不一致 %s", one_signal);
      continue;
    }
    if (is_create) {
      if (min_daily_volume_btc > 0 && volume_btc.get<double>() < min_daily_volume_btc) {
        log_info(lib::pyformat("日交易量 %s 小于设置的最低日交易量 %s, 跳过信号 %s", volume_btc, min_daily_volume_btc,
                               one_signal),
                 true);
        continue;
      }
      if (min_daily_volume_usdt > 0 && volume_usd.get<double>() < min_daily_volume_usdt) {
        log_info(lib::pyformat("日交易量 %s 小于设置的最低日交易量 %s, 跳过信号 %s", volume_usd, min_daily_volume_usdt,
                               one_signal),
                 true);
        continue;
      }
      if (name != signal_type) {
        drop_line("首单信号类型和设置的类型不一致 %s", one_signal);
        continue;
      }
      lib::log_util::info(lib::pyformat("首单触发信号验证通过: %s", one_signal), true, true);
      // The signals behind it wait for the next pass, under that pass's round.
      co_return true;
    }
    if (add_signal_type.empty()) continue;
    if (name != add_signal_type) {
      drop_line("加仓信号类型和设置的类型不一致 %s", one_signal);
      continue;
    }
    lib::log_util::info(lib::pyformat("加仓触发信号验证通过: %s", one_signal), true, true);
    if (orders.empty() && dca_index == 0) co_await dca_orders();
    if (!orders.empty()) {
      co_await check_dca_orders(true);
      must_send_info = true;
    }
  }
  co_return false;
}

}  // namespace dao_v2::strategy::dca::base_dca
