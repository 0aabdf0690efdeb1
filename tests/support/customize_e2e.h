// What the end-to-end tests of the customized signal strategies add to those
// of every strategy: the start parameters (the version, the script's hash and
// "orderConfig" with its commands and take-profit/stop-loss settings), the
// host's frames (a script signal inside a "signal" command, the manual
// "addPosition", "closePosition", "cancelTpsl" and "reset"), and the readers
// of the records the strategy owes the host: its status ("customizeInfo",
// whose order and take-profit/stop-loss lists travel as JSON text), the
// outcome of each signal ("signalStatus"), each take-profit/stop-loss record
// ("stopOrder"), each finished order ("orderDone") and the order notices
// ("customizeWarning" "orderStatus").
//
// A case trades a spot pair (market(), the spot class) or a USD-M perpetual
// of its own (contract(), the futures class); the runner picks the class by
// the pair's type.
//
// The test build caps the engine's waits at 300 ms: the strategy's passes of
// half a second come every 0.3 s, its fill sweep (every 40 passes) every
// 12 s, and its records leave at a pace of a few a second. A finished order
// is announced ("orderDone") once it is more than 10 s old on the clock, so
// those cases wait that long. The candles the watch reads are refreshed every
// 20 s, and a candle of the minute a record was made in is older than the
// record: candle cases run the exchange's clock on to the next minute.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dao/db/db.h"
#include "support/future_grid_e2e.h"
#include "support/strategy_e2e.h"
#include "support/temp_dir.h"

namespace support::customize_e2e {

using namespace support::strategy_e2e;
using support::TestHost;

inline constexpr const char* STRATEGY_TYPE = "customize";
inline constexpr const char* ID_PREFIX = "cz-";

// The script's hash of a case's strategy: every signal of the case carries it.
inline std::string hash_of(const Market& m) { return "hash-" + m.strategy_id; }

// One command of "orderConfig": an action ("enter_long", "exit_long_amount",
// ...) priced by `price` ("last", "over", "queue", "market", "limit") for
// `amount` of `unit` ("cont", "coin", "usd", "percent"), under the script's
// command id `id` when not empty.
inline Json order_command(const char* action, const char* price, double amount, const char* unit,
                          const std::string& id = "") {
  Json command{{"action", action}, {"price", price}, {"amount", amount}, {"unitSymbol", unit}};
  if (!id.empty()) command["id"] = id;
  return command;
}

// The configuration of most cases: buy 100 USDT's worth at market on
// "enter_long", sell the whole long at market on "exit_long" (100 percent),
// cancel on "cancel_all_orders"; one take-profit 10% and one stop-loss 10%
// from the fill price per entry; "over" 1%, "queue" one price step.
inline Json order_config(Json extra = Json::object()) {
  Json commands = Json::array();
  commands.push_back(order_command("enter_long", "market", 100, "usd"));
  commands.push_back(order_command("exit_long", "market", 100, "percent"));
  commands.push_back(order_command("cancel_all_orders", "market", 1, "cont"));
  Json config{{"over", 0.01},
              {"queue", 1},
              {"baseType", "single"},
              {"stopConfigType", "single"},
              {"stopType", "ratio"},
              {"profitNumber", 0.1},
              {"lossNumber", 0.1},
              {"lossExit", "0"},
              {"command", commands}};
  for (const auto& [key, value] : extra.items()) config[key] = value;
  return config;
}

// The start parameters of a case: version "v3" with `config` as "orderConfig";
// `extra` adds or replaces top-level keys ("version", "multiEntry" lives in
// the configuration).
inline Json customize_params(const Market& m, Json config = order_config(), Json extra = Json::object()) {
  Json params{{"identifier", m.identifier},
              {"api_key_id", m.key},
              {"version", "v3"},
              {"strategyHash", hash_of(m)},
              {"orderConfig", std::move(config)}};
  for (const auto& [key, value] : extra.items()) params[key] = value;
  return params;
}

// A script signal: its "action", the signal "id", the command id it selects
// ("script_id", left out when empty) and a limit price when given.
inline Json script_signal(const Market& m, const std::string& action, const std::string& id,
                          const std::string& script_id = "", std::optional<double> limit_price = std::nullopt) {
  Json sign{{"method", "script_signal"}, {"action", action}, {"hash", hash_of(m)}, {"id", id}};
  if (!script_id.empty()) sign["script_id"] = script_id;
  if (limit_price) sign["limitPrice"] = *limit_price;
  return sign;
}

// A command to the customized runner, for cases that drive an engine of their own.
inline Json command(const std::string& method, const std::string& strategy_id, Json params = Json::object()) {
  return strategy_command(STRATEGY_TYPE, method, strategy_id, std::move(params));
}

// The host's "signal" frame carrying `sign` (a map, or its JSON text).
inline Json signal_command(const std::string& strategy_id, const Json& sign) {
  return command("signal", strategy_id, Json{{"sign", sign}});
}

// ---- the records

// The records of one method ("signalStatus", "stopOrder", "orderDone",
// "customizeInfo") the strategy sent `on` from frame `from` on.
inline std::vector<Json> records_of(const TestHost& on, const Market& m, const char* method, std::size_t from = 0) {
  return records(on, m.strategy_id, method, from);
}

// The outcome records of one signal id.
inline std::vector<Json> outcomes(const TestHost& on, const Market& m, const std::string& signal_id,
                                  std::size_t from = 0) {
  std::vector<Json> out;
  for (const Json& r : records_of(on, m, "signalStatus", from)) {
    if (r.value("signalId", Json()) == signal_id) out.push_back(r);
  }
  return out;
}

// The take-profit/stop-loss records of one trigger type ("0" made, "1"
// failed, "2" fired or filled, "3" cancelled); every type when empty.
inline std::vector<Json> stop_records(const TestHost& on, const Market& m, const std::string& trigger_type = "",
                                      std::size_t from = 0) {
  std::vector<Json> out;
  for (const Json& r : records_of(on, m, "stopOrder", from)) {
    if (trigger_type.empty() || r.value("triggerType", Json()) == trigger_type) out.push_back(r);
  }
  return out;
}

// The order notices ("customizeWarning" "orderStatus") from frame `from` on.
inline std::vector<Json> order_notices(const TestHost& on, const Market& m, std::size_t from = 0) {
  return keyed_warnings(on, m.strategy_id, "customizeWarning", "orderStatus", from);
}

// The order notices of one log key (their params' "log_key").
inline std::vector<Json> order_notices(const TestHost& on, const Market& m, const char* log_key,
                                       std::size_t from = 0) {
  std::vector<Json> out;
  for (const Json& w : order_notices(on, m, from)) {
    const Json params = w.value("params", Json::object());
    if (params.is_object() && params.value("log_key", Json()) == log_key) out.push_back(w);
  }
  return out;
}

inline Json last_info(const TestHost& on, const Market& m) {
  return last_record(on, m.strategy_id, "customizeInfo");
}

// The last status record sent before the runner's report of the run's end
// ("processStop" or "processError") from frame `from` on; null when no end
// was reported or no record came before it.
inline Json last_info_before_end(const TestHost& on, const Market& m, std::size_t from = 0) {
  const auto frames = on.strategy_frames(m.strategy_id, from);
  Json last = nullptr;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const Json& p = frames[i].payload;
    if (frames[i].type() == "log" && p.value("log_key", Json()) == "status") {
      const Json status = p.value("status", Json());
      if (status == "processStop" || status == "processError") return last;
    }
    if (frames[i].type() == "info" && p.value("method", Json()) == "customizeInfo") last = p;
  }
  return nullptr;
}

// The open orders ("orderList") and the take-profit/stop-loss records
// ("stopOrderList") of a status record, by their ids.
inline Json order_list(const Json& info) { return json_member(info, "orderList"); }
inline Json stop_order_list(const Json& info) { return json_member(info, "stopOrderList"); }

// A market buy as the configuration sized it: by its value when the
// placement named one, else by its quantity.
inline void expect_market_buy(const SimOrder& order, double sheet, double trade) {
  EXPECT_EQ(order.type, "market");
  EXPECT_EQ(order.side, "buy");
  if (order.quote_amount > 0) {
    EXPECT_NEAR(order.quote_amount, trade, 1e-6);
  } else {
    EXPECT_NEAR(order.amount, sheet, 1e-9);
  }
}

// The host's database file in `dir` with an empty snapshot row for the
// strategy, as the host lays it out before it starts one.
inline std::string store_for(const support::TempDir& dir, const std::string& strategy_id) {
  namespace db = dao::db::db;
  const std::string path = (dir.path() / "host.db").string();
  auto conn = db::get_conn(path);
  db::execute(conn, "CREATE TABLE strategy (uid INTEGER, key TEXT, value TEXT)");
  db::execute(conn, "INSERT INTO strategy VALUES (1, ?, NULL)", Json::array({strategy_id}));
  db::close(conn);
  return path;
}

// The strategy's snapshot in the host's database file `store` as the engine
// last wrote it; null while it has written none (or the file is locked past
// the busy wait, for a caller that asks again).
inline Json saved_snapshot(const std::string& store, const std::string& strategy_id) {
  namespace db = dao::db::db;
  auto conn = db::get_conn(store);
  Json row;
  try {
    row = db::select_one(conn, "SELECT value FROM strategy WHERE key = ?", Json::array({strategy_id}));
  } catch (const db::DbError&) {
    row = nullptr;
  }
  db::close(conn);
  const Json value = row.is_object() ? row.value("value", Json()) : Json();
  const Json decoded = value.is_string() ? lib::json_util::decode(value.get<std::string>()) : Json();
  return decoded.is_object() ? decoded : Json(nullptr);
}

// The take-profit/stop-loss records of the entry of signal `entry_id` that
// a snapshot holds queued for the host ("newStop", "stopCache"; the record
// may stand in both).
inline std::size_t queued_stop_records(const Json& snapshot, const std::string& entry_id) {
  std::size_t n = 0;
  for (const char* queue : {"newStop", "stopCache"}) {
    const Json by_signal = json_member(snapshot, queue);
    for (const auto& [signal_id, queued] : by_signal.items()) {
      if (!queued.is_array()) continue;
      for (const Json& r : queued) n += r.is_object() && r.value("orderId", Json()) == entry_id;
    }
  }
  return n;
}

// ---- the suites

class CustomizeEndToEnd : public StrategyEndToEnd {
 protected:
  CustomizeEndToEnd() : StrategyEndToEnd(STRATEGY_TYPE, ID_PREFIX) {}

  // A USD-M perpetual of its own at `price` (a sheet is 0.1 coin, orders in
  // steps of 0.1 sheet from 0.1 sheet on, leverage 5 on the exchange) and a
  // futures account of its own with `wallet` USDT, one-way unless `hedge`.
  Market contract(const std::string& name, double price, double wallet = 3000, bool hedge = false) {
    return future_grid_e2e::open_fractional_contract(exchange(), *publisher_, name, price, wallet, hedge, ID_PREFIX);
  }

  using StrategyEndToEnd::start;
  void start(const Market& m) { start(m, customize_params(m)); }

  // Forwards a script signal; the runner queues it at once and the strategy
  // takes it on a later pass.
  void signal(const Market& m, const Json& sign) { signal(host(), m, sign); }
  static void signal(TestHost& on, const Market& m, const Json& sign) {
    send_taken(on, signal_command(m.strategy_id, sign));
  }
  // An "enter_long" signal of `signal_id` and the record that protects its
  // fill, the first made since frame `from`; null, the case failed, when none came.
  Json enter(const Market& m, const std::string& signal_id, std::size_t from) {
    signal(m, script_signal(m, "enter_long", signal_id));
    const Json made = wait_stop(m, "0", from);
    if (made.is_null()) ADD_FAILURE() << "no record of the entry: " << describe(exchange(), m) << " "
                                      << told(host(), m.strategy_id, from);
    return made;
  }

  // A manual command ("addPosition", "closePosition", "cancelTpsl", "reset")
  // with its parameters; the engine's answer.
  Json manual(const Market& m, const char* method, Json params) { return send(command(method, m.strategy_id, params)); }
  Json add_position(const Market& m, const char* order_type, double sheet, double price = 0,
                    const char* position_mode = "long") {
    return manual(m, "addPosition",
                  Json{{"orderType", order_type}, {"sheet", sheet}, {"price", price}, {"positionMode", position_mode}});
  }
  Json close_position(const Market& m, const char* order_type, bool close_all, double sheet, const char* clean = "0",
                      double price = 0, const char* position_mode = "long") {
    return manual(m, "closePosition",
                  Json{{"orderType", order_type},
                       {"closeAll", close_all},
                       {"sheet", sheet},
                       {"price", price},
                       {"positionMode", position_mode},
                       {"clean", clean}});
  }
  Json cancel_tpsl(const Market& m, const Json& id) { return manual(m, "cancelTpsl", Json{{"id", id}}); }

  // An engine of the case's own, pointed at the host's database file when
  // `store` names one, that took `start_command`; null when it did not.
  std::unique_ptr<TestHost> engine(const std::string& connect_id, const Json& start_command,
                                   const std::string& store = "") {
    std::unique_ptr<TestHost> out = launch_engine(exchange(), *feed_, connect_id);
    if (!out) return nullptr;
    if (!store.empty() && !out->send_raw(text(Json{{"type", "data_path"}, {"data", store}}))) return nullptr;
    const Json answer = out->send_command(start_command).value_or(Json());
    if (answer.value("success", Json()) != true) {
      ADD_FAILURE() << "the engine refused " << text(start_command) << ": " << text(answer);
      return nullptr;
    }
    return out;
  }

  // ---- the host

  Json last_info(const Market& m) { return customize_e2e::last_info(host(), m); }
  Json wait_info(const Market& m, const std::function<bool(const Json&)>& match, std::size_t from = 0,
                 std::chrono::milliseconds limit = DEADLINE) {
    return wait_record(host(), m.strategy_id, "customizeInfo", match, from, limit);
  }
  // The first outcome record of the signal from frame `from` on that
  // satisfies `match` (any when none given); null when none came in time.
  Json wait_outcome(const Market& m, const std::string& signal_id, std::size_t from = 0,
                    const std::function<bool(const Json&)>& match = nullptr,
                    std::chrono::milliseconds limit = DEADLINE) {
    return wait_record(
        host(), m.strategy_id, "signalStatus",
        [&](const Json& r) { return r.value("signalId", Json()) == signal_id && (!match || match(r)); }, from,
        limit);
  }
  // The first take-profit/stop-loss record of the trigger type from frame
  // `from` on that satisfies `match`; null when none came in time.
  Json wait_stop(const Market& m, const char* trigger_type, std::size_t from = 0,
                 const std::function<bool(const Json&)>& match = nullptr,
                 std::chrono::milliseconds limit = DEADLINE) {
    return wait_record(
        host(), m.strategy_id, "stopOrder",
        [&](const Json& r) { return r.value("triggerType", Json()) == trigger_type && (!match || match(r)); },
        from, limit);
  }
  std::vector<Json> outcomes(const Market& m, const std::string& signal_id, std::size_t from = 0) {
    return customize_e2e::outcomes(host(), m, signal_id, from);
  }
  std::vector<Json> stops(const Market& m, const std::string& trigger_type = "", std::size_t from = 0) {
    return stop_records(host(), m, trigger_type, from);
  }
  std::vector<Json> notices(const Market& m, const char* log_key, std::size_t from = 0) {
    return order_notices(host(), m, log_key, from);
  }
  // Lets `count` passes of the strategy go by (a pass every 0.3 s): what was
  // queued before has been taken and what it placed has been answered.
  static void passes_go_by(int count = 8) { std::this_thread::sleep_for(count * 300ms); }
  // The end of a run the strategy ended by itself: its runner's last report.
  Json wait_end_report(const Market& m, std::size_t from = 0) {
    Json found = end_report(host(), m.strategy_id, from);
    if (!found.is_null()) ended(m);
    return found;
  }

  // ---- the exchange

  // The account's orders on the market of one side, in placement order.
  std::vector<SimOrder> placed(const Market& m, const char* side) {
    std::vector<SimOrder> out;
    for (const SimOrder& order : orders_of(exchange(), m)) {
      if (order.side == side) out.push_back(order);
    }
    return out;
  }
  double coins(const Market& m) { return exchange().balance(m.coin, m.key).total; }
  // The account's long (one-way "both" above 0) contract position in sheets.
  double position_sheets(const Market& m, const char* side = "both") {
    return exchange().position(m.identifier, side, m.key).size;
  }
};

}  // namespace support::customize_e2e
