// What the end-to-end tests of copy trading add to those of every strategy:
// the start parameters (spot or USD-M, sized by ratio or by a fixed value),
// the host's frames (a follow signal inside a "signal" command,
// "closePosition", "closeAllPosition" and "reset"), and the readers of the
// records the strategy owes the host: its status ("followInfo", whose
// "positions" carries the position records, the totals and the history as
// JSON texts), each finished position ("followPosition") and its notices
// ("followWarning": "createOrderSuccess", "createOrderFail",
// "profitSuccess", "lossSuccess").
//
// A followed position is filed under "<db_key>_<order_id>", the source's
// pair and its order id; one strategy may follow several pairs, each traded
// on the strategy's one account (second_pair()).
//
// The test build caps the engine's waits at 300 ms: the strategy's passes of
// half a second come every 0.3 s. Its timers run on steady time whatever the
// passes take: the order checks every 5 s, the loss-limit check every 10 s
// and the status report every 60 s, besides the report each placement and
// each finished position start. A position's orders are looked at once when they
// are placed and then every 20 s of the clock; the candles the stop watch
// reads are refreshed every 20 s, and a candle counts only when it began
// after the position was made: candle cases run the exchange's clock on to
// the next minute.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "lib/json_util.h"
#include "support/future_grid_e2e.h"
#include "support/strategy_e2e.h"

namespace support::follow_e2e {

using namespace support::strategy_e2e;
using support::TestHost;

inline constexpr const char* STRATEGY_TYPE = "follow";
inline constexpr const char* ID_PREFIX = "fw-";

// ---- the start parameters

// Sizing: each opening follows `ratio` of the source's amount ("followType" "1").
inline Json by_ratio(double ratio) { return Json{{"followType", "1"}, {"openRatio", ratio}}; }
// Sizing: each opening is worth `value` of the quote asset ("followType" "2").
inline Json by_value(double value) { return Json{{"followType", "2"}, {"openTrade", value}}; }

// The start parameters of a follower of `market` ("spot" or "future") on the
// account `key` with `capital` to commit: `sizing` (by_ratio, by_value),
// then `extra` adds or replaces keys ("profitRatio", "lossRatio",
// "totalStopLoss", "closeType", "sellWhenStopped", "positions", ...).
inline Json follow_params(const std::string& key, const char* market, double capital, const Json& sizing,
                          Json extra = Json::object()) {
  Json params{{"api_key_id", key},       {"followTradeType", market}, {"initCurrency", capital},
              {"profitRatio", 0},        {"lossRatio", 0},            {"totalStopLoss", 0},
              {"closeType", "market"},   {"sellWhenStopped", "0"},    {"isLossClose", "0"},
              {"leverage", 0},           {"marginMode", ""}};
  for (const auto& [k, value] : sizing.items()) params[k] = value;
  for (const auto& [k, value] : extra.items()) params[k] = value;
  return params;
}

inline Json spot_params(const Market& m, double capital, const Json& sizing = by_ratio(1),
                        Json extra = Json::object()) {
  return follow_params(m.key, "spot", capital, sizing, std::move(extra));
}

// A USD-M follower brought to `leverage` (0: as the signal says) and
// `margin_mode` ("cross", "isolated"; "": as the signal says).
inline Json futures_params(const Market& m, double capital, const Json& sizing, double leverage,
                           const char* margin_mode, Json extra = Json::object()) {
  Json settings{{"leverage", leverage}, {"marginMode", margin_mode}};
  for (const auto& [k, value] : extra.items()) settings[k] = value;
  return follow_params(m.key, "future", capital, sizing, std::move(settings));
}

// ---- the host's frames

// One trade of the signal source: the market ("spot", "futures"), its pair
// ("db_key", a pair identifier), "buy" or "sell", "open" or "close", its
// amount and price, the source's order id (with the pair, the followed
// position's id), the source's margin mode and leverage (futures), and a
// "signal_id" when not empty.
struct SourceTrade {
  std::string trade_type = "spot";
  std::string db_key;
  std::string side = "buy";
  std::string op = "open";
  double amount = 0;
  double price = 0;
  std::string order_id;
  std::string mgn_mode = "cross";
  double leverage = 0;
  std::string signal_id;
};

inline Json follow_signal(const SourceTrade& trade) {
  Json sign{{"method", "follow_signal"}, {"trade_type", trade.trade_type}, {"db_key", trade.db_key},
            {"trade_side", trade.side},  {"trade_op", trade.op},           {"amount", trade.amount},
            {"price", trade.price},      {"order_id", trade.order_id},     {"mgn_mode", trade.mgn_mode},
            {"leverage", trade.leverage}};
  if (!trade.signal_id.empty()) sign["signal_id"] = trade.signal_id;
  return sign;
}

// A spot source's buy (opening) or sell (closing) of `amount` on `db_key`
// at `price`, under the source's order `order_id`.
inline SourceTrade spot_trade(const std::string& db_key, const char* side, double amount, double price,
                              const std::string& order_id) {
  SourceTrade trade;
  trade.db_key = db_key;
  trade.side = side;
  trade.op = std::string(side) == "buy" ? "open" : "close";
  trade.amount = amount;
  trade.price = price;
  trade.order_id = order_id;
  return trade;
}

// A USD-M source's trade on `db_key`: "buy" or "sell", "open" or "close"
// (a close of a long sells), with the source's margin mode and leverage,
// which only an opening reads.
inline SourceTrade futures_trade(const std::string& db_key, const char* side, const char* op, double amount,
                                 double price, const std::string& order_id, const char* mgn_mode = "cross",
                                 double leverage = 5) {
  SourceTrade trade = spot_trade(db_key, side, amount, price, order_id);
  trade.trade_type = "futures";
  trade.op = op;
  trade.mgn_mode = mgn_mode;
  trade.leverage = leverage;
  return trade;
}

// The position id a source's order gives.
inline std::string position_id(const std::string& db_key, const std::string& order_id) {
  return db_key + "_" + order_id;
}

// A command to the copy-trading runner, for cases that drive an engine of their own.
inline Json command(const std::string& method, const std::string& strategy_id, Json params = Json::object()) {
  return strategy_command(STRATEGY_TYPE, method, strategy_id, std::move(params));
}

// The host's "signal" frame carrying `sign` (a map, or its JSON text).
inline Json signal_command(const std::string& strategy_id, const Json& sign) {
  return command("signal", strategy_id, Json{{"sign", sign}});
}

// "closePosition": the position `position_id` ("" closes every position of
// `db_key` on `side`, "bid" a long, "ask" a short).
inline Json close_position_command(const std::string& strategy_id, const std::string& db_key,
                                   const std::string& position_id = "", const char* side = "bid",
                                   const char* margin_mode = "") {
  return command("closePosition", strategy_id,
                 Json{{"dbKey", db_key}, {"positionId", position_id}, {"side", side}, {"marginMode", margin_mode}});
}

inline Json close_all_command(const std::string& strategy_id) {
  return command("closeAllPosition", strategy_id);
}

// "reset" with the live settings given ("openRatio", "openTrade",
// "profitRatio", "lossRatio", "leverage", "marginMode").
inline Json reset_command(const std::string& strategy_id, Json settings) {
  return command("reset", strategy_id, std::move(settings));
}

// The start command of a restart from the host's last status record: the
// record carries the start parameters back.
inline Json restart_command(const std::string& strategy_id, const Json& last_info) {
  Json params = last_info;
  for (const char* key : {"method", "strategy_type", "strategy_id", "type"}) params.erase(key);
  return command("strategy", strategy_id, std::move(params));
}

// ---- the records

// A member of a status record's "positions" that travels as JSON text,
// decoded: "details" and "history" (maps by position id), "total" (a list).
inline Json positions_member(const Json& info, const char* key) {
  if (!info.is_object() || !info.contains("positions") || !info["positions"].is_object()) return Json();
  const Json& value = info["positions"].value(key, Json());
  if (!value.is_string()) return value;
  return lib::json_util::decode(value.get<std::string>(), Json());
}

// The followed positions of a status record, by position id.
inline Json details(const Json& info) {
  Json table = positions_member(info, "details");
  return table.is_object() ? table : Json::object();
}
// The finished positions not yet handed to the host, by position id.
inline Json history(const Json& info) {
  Json table = positions_member(info, "history");
  return table.is_object() ? table : Json::object();
}
// The totals per pair (and side, margin mode), in their order.
inline Json totals(const Json& info) {
  Json list = positions_member(info, "total");
  return list.is_array() ? list : Json::array();
}
// One followed position of a status record; null when it is not there.
inline Json position_in(const Json& info, const std::string& id) {
  const Json table = details(info);
  return table.contains(id) ? table[id] : Json(nullptr);
}

inline std::vector<Json> follow_infos(const TestHost& on, const Market& m, std::size_t from = 0) {
  return records(on, m.strategy_id, "followInfo", from);
}
inline Json last_info(const TestHost& on, const Market& m) { return last_record(on, m.strategy_id, "followInfo"); }

// The finished positions the strategy sent (`followPosition`).
inline std::vector<Json> finished(const TestHost& on, const Market& m, std::size_t from = 0) {
  return records(on, m.strategy_id, "followPosition", from);
}

// The notices of one key ("createOrderSuccess", "createOrderFail",
// "profitSuccess", "lossSuccess") from frame `from` on.
inline std::vector<Json> notices(const TestHost& on, const Market& m, const char* key, std::size_t from = 0) {
  return keyed_warnings(on, m.strategy_id, "followWarning", key, from);
}
// The "log_key" a "createOrderFail" notice names ("followMaxBalance", "followOrderError").
inline Json fail_key(const Json& notice) {
  const Json params = notice.value("params", Json::object());
  return params.is_object() ? params.value("log_key", Json()) : Json();
}

// ---- the suites

class FollowEndToEnd : public StrategyEndToEnd {
 protected:
  FollowEndToEnd() : StrategyEndToEnd(STRATEGY_TYPE, ID_PREFIX) {}

  // Another spot pair at `price` traded by the strategy of `m` on its account.
  Market second_pair(const Market& m, const std::string& name, double price) {
    Market other = open_market(exchange(), *publisher_, name, price, 0, ID_PREFIX);
    other.key = m.key;
    other.strategy_id = m.strategy_id;
    return other;
  }

  // A USD-M perpetual of its own at `price` (a sheet is 0.1 coin, orders in
  // steps of 0.1 sheet from 0.1 sheet on, leverage 5 on the exchange) and a
  // futures account of its own with `wallet` USDT, one-way unless `hedge`.
  Market contract(const std::string& name, double price, double wallet = 3000, bool hedge = false) {
    return future_grid_e2e::open_fractional_contract(exchange(), *publisher_, name, price, wallet, hedge, ID_PREFIX);
  }

  using StrategyEndToEnd::start;
  // A spot follower of `m` with `capital`, sized by `sizing`.
  void start_spot(const Market& m, double capital, const Json& sizing = by_ratio(1), Json extra = Json::object()) {
    start(m, spot_params(m, capital, sizing, std::move(extra)));
  }

  // Forwards a follow signal; the runner queues it at once and the strategy
  // takes it on its next pass.
  void signal(const Market& m, const SourceTrade& trade) {
    send_taken(host(), signal_command(m.strategy_id, follow_signal(trade)));
  }
  // A spot source's trade on the pair of `m`.
  void source(const Market& m, const char* side, double amount, double price, const std::string& order_id) {
    signal(m, spot_trade(m.identifier, side, amount, price, order_id));
  }
  Json close_one(const Market& m, const std::string& order_id, const char* side = "bid") {
    return send(close_position_command(m.strategy_id, m.identifier, position_id(m.identifier, order_id), side));
  }
  Json close_matching(const Market& m, const char* side = "bid") {
    return send(close_position_command(m.strategy_id, m.identifier, "", side));
  }
  Json close_all(const Market& m) { return send(close_all_command(m.strategy_id)); }
  Json reset(const Market& m, Json settings) { return send(reset_command(m.strategy_id, std::move(settings))); }
  Json pause(const Market& m) { return send(command("pause", m.strategy_id)); }
  Json resume(const Market& m) { return send(command("start", m.strategy_id)); }

  // ---- the host

  Json last_info(const Market& m) { return follow_e2e::last_info(host(), m); }
  // The first status record from frame `from` on that satisfies `match`; null when none came.
  Json wait_info(const Market& m, const std::function<bool(const Json&)>& match, std::size_t from = 0,
                 std::chrono::milliseconds limit = DEADLINE) {
    return wait_record(host(), m.strategy_id, "followInfo", match, from, limit);
  }
  // The first status record from frame `from` on in which the position is
  // followed and `match` holds for its record (any when none given).
  Json wait_position(const Market& m, const std::string& id, std::size_t from = 0,
                     const std::function<bool(const Json&)>& match = nullptr,
                     std::chrono::milliseconds limit = DEADLINE) {
    return wait_info(
        m,
        [&](const Json& info) {
          const Json record = position_in(info, id);
          return !record.is_null() && (!match || match(record));
        },
        from, limit);
  }
  // The first status record from frame `from` on without the position.
  Json wait_gone(const Market& m, const std::string& id, std::size_t from = 0,
                 std::chrono::milliseconds limit = DEADLINE) {
    return wait_info(m, [&](const Json& info) { return position_in(info, id).is_null(); }, from, limit);
  }
  // The first finished position from frame `from` on of the pair of `m`
  // that satisfies `match` (any when none given); null when none came in
  // time. The record names the pair ("db_key"), not the position.
  Json wait_finished(const Market& m, std::size_t from = 0, const std::function<bool(const Json&)>& match = nullptr,
                     std::chrono::milliseconds limit = DEADLINE) {
    return wait_record(
        host(), m.strategy_id, "followPosition",
        [&](const Json& r) { return r.value("db_key", Json()) == m.identifier && (!match || match(r)); }, from,
        limit);
  }
  // The first notice of the key from frame `from` on; null when none came in time.
  Json wait_notice(const Market& m, const char* key, std::size_t from = 0,
                   std::chrono::milliseconds limit = DEADLINE) {
    return wait_frame(
        host(), m.strategy_id, "warning", "followWarning",
        [&](const Json& w) { return w.value("warningKey", Json()) == key; }, from, limit);
  }
  std::vector<Json> notices(const Market& m, const char* key, std::size_t from = 0) {
    return follow_e2e::notices(host(), m, key, from);
  }
  std::vector<Json> finished(const Market& m, std::size_t from = 0) { return follow_e2e::finished(host(), m, from); }
  // The finished positions of the pair of `m` closed for `close_type`
  // ("follow", "manual", "profit", "loss") from frame `from` on.
  std::size_t finished_by(const Market& m, const char* close_type, std::size_t from = 0) {
    std::size_t count = 0;
    for (const Json& r : finished(m, from)) {
      if (r.value("db_key", Json()) == m.identifier && r.value("closeType", Json()) == close_type) ++count;
    }
    return count;
  }
  // Lets `count` passes of the strategy go by (a pass every 0.3 s).
  static void passes_go_by(int count = 8) { std::this_thread::sleep_for(count * 300ms); }

  // ---- the exchange

  // The account's orders on the pair of one side, in placement order.
  std::vector<SimOrder> placed(const Market& m, const char* side) {
    std::vector<SimOrder> out;
    for (const SimOrder& order : orders_of(exchange(), m)) {
      if (order.side == side) out.push_back(order);
    }
    return out;
  }
  // Waits until the account has `count` orders of the side on the pair; they, in placement order.
  std::vector<SimOrder> wait_placed(const Market& m, const char* side, std::size_t count,
                                    std::chrono::milliseconds limit = DEADLINE) {
    eventually([&] { return placed(m, side).size() >= count; }, limit);
    return placed(m, side);
  }
  // Waits until `count` buys of the pair have filled whole and the strategy
  // has booked them (a "createOrderSuccess" notice of the pair's buy side
  // each); whether it came to that in time.
  bool bought(const Market& m, std::size_t count, std::chrono::milliseconds limit = DEADLINE) {
    return eventually(
        [&] {
          std::size_t filled = 0;
          for (const SimOrder& order : placed(m, "buy")) filled += order.state == "closed" ? 1 : 0;
          std::size_t booked = 0;
          for (const Json& n : notices(m, "createOrderSuccess")) {
            const Json params = n.value("params", Json::object());
            if (params.value("dbKey", Json()) == m.identifier && params.value("side", Json()) == "bid") ++booked;
          }
          return filled >= count && booked >= count;
        },
        limit);
  }
  double coins(const Market& m) { return exchange().balance(m.coin, m.key).total; }
  double usdt(const Market& m) { return exchange().balance("USDT", m.key).total; }
  double position_sheets(const Market& m, const char* side = "both") {
    return exchange().position(m.identifier, side, m.key).size;
  }
};

}  // namespace support::follow_e2e
