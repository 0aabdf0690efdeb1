// What the end-to-end tests of the signal-triggered orders add to those of
// every strategy: the strategy's parameters, the signals the host forwards
// to it (a TradingView alert by its trigger id, an indicator signal by type
// and side), the readers of its status record ("signalOrderInfo", with its
// trigger records "orderList" and its armed take-profit and stop-loss
// watches "stopLossList", both JSON text) and of its warnings
// ("signalOrderWarning": "signalOrderSuccess", "signalOrderError",
// "takeProfitSuccess", "stopLossFail", "expired", ...).
//
// Nothing here depends on the market type: a case hands in a spot market
// (`market`) or a USD-M perpetual with its futures account (`contract`), and
// the parameters name the market's pair and key.
//
// The test build of the binary caps the engine's waits, so the price
// reporter, which examines one queued signal a pass, and the main loop's
// passes come every few hundred milliseconds. The main loop measures its
// order check (every 10 s) and its own status push (every 30 s) on the
// exchange's clock in whole seconds: a fill is booked, and a watch armed, up
// to 10 s after the order went out. The expiry is a wall-clock time in Unix
// seconds, so cases that use it set it a few seconds ahead.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "lib/json_util.h"
#include "support/future_grid_e2e.h"
#include "support/strategy_e2e.h"

namespace support::signal_e2e {

using namespace support::strategy_e2e;

inline constexpr const char* STRATEGY_TYPE = "signal_order";
inline constexpr const char* ID_PREFIX = "signal-";

// The strategy of most cases: a "tv" strategy with trigger id "7" that buys
// 100 USDT's worth at market per trigger, once, with no take-profit or
// stop-loss. `extra` adds or replaces keys.
inline Json signal_params(const Market& market, Json extra = Json::object()) {
  Json params{{"identifier", market.identifier},
              {"api_key_id", market.key},
              {"side", "bid"},
              {"signalType", "tv"},
              {"triggerId", "7"},
              {"priceType", "market"},
              {"totalTrade", 100}};
  for (const auto& [key, value] : extra.items()) params[key] = value;
  return params;
}

// The same strategy buying 1 coin per trigger with a limit order at 95 (on a
// pair at 100 it rests).
inline Json limit_params(const Market& market, Json extra = Json::object()) {
  Json params = signal_params(market, Json{{"priceType", "limit"}, {"price", 95}, {"totalTrade", 0}, {"totalSheet", 1}});
  for (const auto& [key, value] : extra.items()) params[key] = value;
  return params;
}

// A TradingView alert as the host forwards it; it names no side.
inline Json tv_signal(const Json& trigger_id) { return Json{{"method", "trading_view"}, {"id", trigger_id}}; }

// An indicator signal of `signal_type` ("rsi", "macd", ...) and `side` ("buy" or "sell").
inline Json indicator_signal(const std::string& signal_type, const std::string& side) {
  return Json{{"method", "signal_trigger"}, {"signal_type", signal_type}, {"side", side}};
}

// A command to the signal runner, for cases that drive an engine of their own.
inline Json command(const std::string& method, const std::string& strategy_id, Json params = Json::object()) {
  return strategy_command(STRATEGY_TYPE, method, strategy_id, std::move(params));
}

// The host's "signal" command carrying `sign` (a JSON object, or its text).
inline Json signal_command(const std::string& strategy_id, const Json& sign) {
  return command("signal", strategy_id, Json{{"sign", sign}});
}

// The trigger records of a status record by run key ("1", "2", ...).
inline Json trigger_records(const Json& record) { return json_member(record, "orderList"); }
// The armed take-profit and stop-loss watches of a status record by run key.
inline Json stop_watches(const Json& record) { return json_member(record, "stopLossList"); }

// The run keys of a mapping of run keys, in its order.
inline std::vector<std::string> run_keys(const Json& by_run_key) {
  std::vector<std::string> out;
  for (auto it = by_run_key.begin(); it != by_run_key.end(); ++it) out.push_back(it.key());
  return out;
}

inline std::string status_of(const Json& record) {
  const Json status = record.is_object() ? record.value("strategyStatus", Json()) : Json();
  return status.is_string() ? status.get<std::string>() : text(status);
}

// The params of a warning (its "params" member).
inline Json warning_params(const Json& warning) {
  return warning.is_object() && warning.contains("params") ? warning["params"] : Json::object();
}

// The warnings of one key the strategy sent `on` from frame `from` on, in arrival order.
inline std::vector<Json> warnings(const TestHost& on, const Market& m, const char* key, std::size_t from = 0) {
  return keyed_warnings(on, m.strategy_id, "signalOrderWarning", key, from);
}

// Waits for `count` price reports of the strategy from now on (one every
// few passes of its price reporter): every signal queued before has been
// examined, one a pass, and nothing it placed is still on its way.
inline bool passes_go_by(const TestHost& on, const Market& m, std::size_t count = 2) {
  const std::size_t from = on.frame_count();
  return eventually([&] { return frames_of(on, m.strategy_id, "log", "lastPrice", from).size() >= count; });
}

inline Json last_info(const TestHost& on, const Market& m) {
  const auto all = records(on, m.strategy_id, "signalOrderInfo");
  return all.empty() ? Json(nullptr) : all.back();
}

class SignalEndToEnd : public StrategyEndToEnd {
 protected:
  SignalEndToEnd() : StrategyEndToEnd(STRATEGY_TYPE, ID_PREFIX) {}

  // A USD-M perpetual of its own at `price` and a futures account of its own
  // with `wallet` USDT (see future_grid_e2e.h for its contract and leverage).
  Market contract(const std::string& name, double price, double wallet = 3000, bool hedge = false) {
    Market m = future_grid_e2e::open_contract(exchange(), *publisher_, name, price, wallet, hedge);
    m.strategy_id = ID_PREFIX + name;
    return m;
  }

  using StrategyEndToEnd::start;
  void start(const Market& m) { start(m, signal_params(m)); }

  // Forwards a signal to the strategy; the runner takes it at once and the
  // strategy examines it on a later pass of its price reporter.
  void signal(const Market& m, const Json& sign) { signal(host(), m, sign); }
  static void signal(TestHost& on, const Market& m, const Json& sign) {
    send_taken(on, signal_command(m.strategy_id, sign));
  }

  // ---- the host

  Json last_info(const Market& m) { return signal_e2e::last_info(host(), m); }
  // The first status record from frame `from` on that satisfies `match`; null when none came in time.
  Json wait_info(const Market& m, const std::function<bool(const Json&)>& match, std::size_t from = 0,
                 std::chrono::milliseconds limit = DEADLINE) {
    return wait_record(host(), m.strategy_id, "signalOrderInfo", match, from, limit);
  }
  std::vector<Json> warnings(const Market& m, const char* key, std::size_t from = 0) {
    return signal_e2e::warnings(host(), m, key, from);
  }
  // The first warning of the key from frame `from` on; null when none came in time.
  Json wait_warning(const Market& m, const char* key, std::size_t from = 0,
                    std::chrono::milliseconds limit = DEADLINE) {
    return wait_warning(host(), m, key, from, limit);
  }
  static Json wait_warning(const TestHost& on, const Market& m, const char* key, std::size_t from = 0,
                           std::chrono::milliseconds limit = DEADLINE) {
    return wait_frame(
        on, m.strategy_id, "warning", "signalOrderWarning",
        [key](const Json& w) { return w.value("warningKey", Json()) == key; }, from, limit);
  }
  // The status record that books the fill of trigger `run_key` and arms its
  // watch; null when none came in time.
  Json wait_armed(const Market& m, const std::string& run_key, std::size_t from = 0) {
    return wait_info(m, [&](const Json& r) { return stop_watches(r).contains(run_key); }, from);
  }
  // The runner's last report of a run that ended by itself: "processStop",
  // or "processError" (with the strategy's status as its "msg_key") when it
  // ended in error; later cases need not stop it.
  bool wait_end(const Market& m, std::size_t from = 0) { return !wait_end_report(m, from).is_null(); }
  Json wait_end_report(const Market& m, std::size_t from = 0) {
    Json found = end_report(host(), m.strategy_id, from);
    if (!found.is_null()) ended(m);
    return found;
  }
  // The runner's status reports from frame `from` on.
  std::vector<Json> reports(const Market& m, std::size_t from = 0) { return status_reports(host(), m.strategy_id, from); }

  // ---- the exchange

  // The account's orders on the market of one side ("buy" or "sell"), in placement order.
  std::vector<SimOrder> placed(const Market& m, const char* side) {
    std::vector<SimOrder> out;
    for (const SimOrder& order : orders_of(exchange(), m)) {
      if (order.side == side) out.push_back(order);
    }
    return out;
  }
  double coins(const Market& m) { return exchange().balance(m.coin, m.key).total; }
};

}  // namespace support::signal_e2e

// ---- the end of a run its watch closed

namespace support::signal_e2e {

// What a run closed by its take-profit or stop-loss leaves on the host: the
// last status record at `status` with no watch armed, and no failed close
// since frame `from`.
inline void expect_closed_by_watch(const TestHost& on, const Market& m, const std::string& status,
                                   std::size_t from = 0) {
  const Json last = last_info(on, m);
  EXPECT_EQ(status_of(last), status) << text(last);
  EXPECT_TRUE(stop_watches(last).empty()) << text(last);
  EXPECT_TRUE(warnings(on, m, "takeProfitFail", from).empty());
  EXPECT_TRUE(warnings(on, m, "stopLossFail", from).empty());
}

}  // namespace support::signal_e2e
