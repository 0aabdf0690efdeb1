// What the spot DCA's end-to-end tests add to those of every strategy: the
// strategy's parameters, the round most cases start from, and the readers of
// its records ("dcaInfo", "dcaOrders", "dcaTriggerInfo"), its warnings and
// the status its run ended with.
//
// The test build of the binary cuts the engine's waits: the DCA's 3-second
// passes come every few hundred milliseconds, and its ladder and take-profit
// check (every seventh pass) every few seconds. Periods the strategy measures
// on the wall clock (the pause between rounds, the maximum hold) stay as
// they are, so cases that use them keep them to a few seconds. An order's
// fill is looked for only once the market has reached its price, and the
// engine's candles speak for the market before the ticker; they are fetched
// every 20 s, so a fill may take that long to be booked. A candle of the
// minute the strategy was created in is older than the strategy: the
// trigger does not see it.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/json_util.h"
#include "support/strategy_e2e.h"

namespace support::spot_dca_e2e {

using namespace support::strategy_e2e;

// The strategy of most cases, on a pair at 100: a market first buy of 100
// USDT, then a ladder of three buys of 100 USDT each 2% deeper (98, 96, 94)
// of which two rest at once, and a take-profit 1% above the average.
inline Json dca_params(const Market& market, Json extra = Json::object()) {
  Json params{{"identifier", market.identifier},
              {"api_key_id", market.key},
              {"firstTrade", 100},
              {"dcaTrade", 100},
              {"dcaTradeMul", 1},
              {"dcaNumber", 3},
              {"priceRatio", 0.02},
              {"priceRatioMul", 1},
              {"profitRatio", 0.01},
              {"limitOrderNumber", 2},
              {"triggerType", ""},
              {"signalType", ""},
              {"addSignalType", ""}};
  for (const auto& [key, value] : extra.items()) params[key] = value;
  return params;
}

// A command to the DCA's runner, for cases that drive an engine of their own.
inline Json command(const std::string& method, const std::string& strategy_id, Json params = Json::object()) {
  return strategy_command("dca", method, strategy_id, std::move(params));
}

// A pair of its own at `price` and an account of its own with `usdt`.
inline Market open_market(SimExchange& exchange, Publisher& publisher, const std::string& name, double price,
                          double usdt = 1000) {
  return strategy_e2e::open_market(exchange, publisher, name, price, usdt, "dca-");
}

// A USDT-margined perpetual counted in its coin, one sheet one coin, sized
// in thousandths, with Binance's fees.
inline SimPair usdm_pair(const std::string& identifier, const std::string& symbol, const std::string& coin) {
  SimPair pair;
  pair.identifier = identifier;
  pair.symbol = symbol;
  pair.coin = coin;
  pair.currency = "USDT";
  pair.trade_type = "swap";
  pair.amount_precision = 3;
  pair.amount_min = 0.001;
  pair.contract_value = 1;
  pair.maker_fee = 0.0002;
  pair.taker_fee = 0.0005;
  return pair;
}

// A map the records carry as JSON text ("orders", "finishOrders").
inline Json decoded(const Json& record, const char* key) {
  if (!record.is_object() || !record.contains(key)) return Json::object();
  const Json& value = record[key];
  if (value.is_object()) return value;
  return lib::json_util::decode(value.is_string() ? value.get<std::string>() : std::string("{}"), Json::object());
}

inline bool is_empty_map(const Json& value) { return !value.is_object() || value.empty(); }

// x rounded to two decimals, the pair's price precision.
inline double cents(double x) { return std::round(x * 100) / 100; }
// A coin amount rounded down to the pair's amount precision (three
// decimals), as the strategy sizes its sells.
inline double sellable(double coins) { return std::floor(coins * 1000 + 1e-6) / 1000; }

// Whether a status record ("dcaInfo") shows a round laid out: the
// take-profit's id, two ladder levels resting and something held.
inline bool round_recorded(const Json& info) {
  const Json orders = decoded(info, "orders");
  int resting_levels = 0;
  for (const auto& [key, entry] : orders.items()) {
    if (key != "profit" && entry.value("id", Json("")) != "") ++resting_levels;
  }
  return info.value("orderProfitId", Json("")) != "" && resting_levels == 2 && figure(info, "totalAmount") > 0;
}

// The account's orders of `m` of a side and type ("market", "limit"), in placement order.
inline std::vector<SimOrder> placed_orders(const SimExchange& exchange, const Market& m, const char* side,
                                           const char* type) {
  std::vector<SimOrder> out;
  for (const SimOrder& order : orders_of(exchange, m)) {
    if (order.side == side && order.type == type) out.push_back(order);
  }
  return out;
}
// The open sell of `m`, when there is one.
inline std::optional<SimOrder> open_sell_of(const SimExchange& exchange, const Market& m) {
  for (const SimOrder& order : orders_of(exchange, m, true)) {
    if (order.side == "sell") return order;
  }
  return std::nullopt;
}

class SpotDcaEndToEnd : public StrategyEndToEnd {
 protected:
  SpotDcaEndToEnd() : StrategyEndToEnd("dca") {}

  Market market(const std::string& name, double price, double usdt = 1000) {
    return open_market(exchange(), *publisher_, name, price, usdt);
  }

  using StrategyEndToEnd::start;
  void start(const Market& m) { start(m, dca_params(m)); }

  // ---- the exchange

  // The account's orders of a side and type ("market", "limit"), in placement order.
  std::vector<SimOrder> placed(const Market& m, const char* side, const char* type) {
    return placed_orders(exchange(), m, side, type);
  }
  std::optional<SimOrder> open_sell(const Market& m) { return open_sell_of(exchange(), m); }
  double coins(const Market& m) { return exchange().balance(m.coin, m.key).total; }
  double usdt(const Market& m) { return exchange().balance("USDT", m.key).total; }

  // The first round under way at 100: the first buy filled, the take-profit
  // for the whole position at 101 and the ladder's `buys` rest (98 and 96
  // with the parameters of most cases). Returns the first buy.
  SimOrder round_laid_out(const Market& m, const Prices& buys = Prices{96, 98}) {
    const bool laid_out = eventually([&] {
      const auto sell = open_sell(m);
      return sell && sell->price == 101 && open_prices(exchange(), m, "buy") == buys;
    });
    EXPECT_TRUE(laid_out) << describe(exchange(), m);
    const auto firsts = placed(m, "buy", "market");
    return firsts.empty() ? SimOrder{} : firsts.front();
  }

  // ---- a restart as the host makes one

  // The strategy runs on an engine of its own (`name`-1) from `params` until
  // `laid_out` returns and its status record shows the round; that engine
  // dies as in a crash, and a fresh one (`name`-2) gets the last record as
  // the parameters.
  struct Restarted {
    // None when a step failed (the failure is reported).
    std::unique_ptr<TestHost> engine;
    Json last;
    // What stood on the exchange, and how many orders had gone out, at the crash.
    std::vector<SimOrder> resting;
    std::size_t placements = 0;
  };
  Restarted restart_after_crash(const Market& m, const Json& params, const std::string& name,
                                const std::function<void()>& laid_out) {
    Restarted out;
    std::unique_ptr<TestHost> first = launch_engine(exchange(), *feed_, name + "-1");
    if (!first) {
      ADD_FAILURE() << "the first engine did not come up";
      return out;
    }
    const Json started = first->send_command(command("strategy", m.strategy_id, params)).value_or(Json());
    if (started.value("success", Json()) != true) {
      ADD_FAILURE() << text(started);
      return out;
    }
    laid_out();
    out.resting = orders_of(exchange(), m, true);
    out.placements = orders_of(exchange(), m).size();
    if (wait_record(*first, m.strategy_id, "dcaInfo", round_recorded).is_null()) {
      ADD_FAILURE() << "no dcaInfo with the round";
      return out;
    }
    first->kill_engine();
    const auto sent = records(*first, m.strategy_id, "dcaInfo");
    if (sent.empty() || !round_recorded(sent.back())) {
      ADD_FAILURE() << "the last dcaInfo does not show the round";
      return out;
    }
    out.last = sent.back();
    first.reset();
    std::unique_ptr<TestHost> second = launch_engine(exchange(), *feed_, name + "-2");
    if (!second) {
      ADD_FAILURE() << "the second engine did not come up";
      return out;
    }
    const Json resumed = second->send_command(command("strategy", m.strategy_id, out.last)).value_or(Json());
    if (resumed.value("success", Json()) != true) {
      ADD_FAILURE() << text(resumed);
      return out;
    }
    out.engine = std::move(second);
    return out;
  }

  // ---- the host

  Json last_info(const Market& m) {
    const auto all = records(host(), m.strategy_id, "dcaInfo");
    return all.empty() ? Json(nullptr) : all.back();
  }
  // The first round record ("dcaOrders") from frame `from` on that satisfies `match`.
  Json wait_round(const Market& m, const std::function<bool(const Json&)>& match, std::size_t from = 0) {
    return wait_record(host(), m.strategy_id, "dcaOrders", match, from);
  }
  // The round record that books the round's sale under `close_type`.
  Json wait_close(const Market& m, const char* close_type, std::size_t from = 0) {
    return wait_round(
        m, [&](const Json& r) { return r.value("closeType", Json()) == close_type && !is_empty_map(r.value("close", Json())); },
        from);
  }
  // The warnings ("dcaWarning") of one key from frame `from` on.
  std::vector<Json> warnings(const Market& m, const char* key, std::size_t from = 0) {
    std::vector<Json> out;
    for (const Json& w : frames_of(host(), m.strategy_id, "warning", "dcaWarning", from)) {
      if (w.value("warningKey", Json()) == key) out.push_back(w);
    }
    return out;
  }
  // The strategy status the runner's reports carry ("waitTrigger", "running", "cancelSuccess", ...).
  std::vector<std::string> reported_states(const Market& m, std::size_t from = 0) {
    std::vector<std::string> out;
    for (const Json& report : status_reports(host(), m.strategy_id, from)) {
      const Json key = report.value("msg_key", Json());
      if (key.is_string() && !key.get<std::string>().empty()) out.push_back(key.get<std::string>());
    }
    return out;
  }
  // The status the run ended with, from its stop report; none until it came.
  std::optional<std::string> stop_state(const Market& m, std::size_t from = 0) {
    for (const Json& report : status_reports(host(), m.strategy_id, from)) {
      if (report.value("status", Json()) == "processStop") return report.value("msg_key", std::string());
    }
    return std::nullopt;
  }
  std::string final_state(const Market& m, std::size_t from = 0) { return stop_state(m, from).value_or(""); }
  // Waits for the run to end on its own and returns the status it ended with.
  // The status and the stop are read from one look at the frames, so a stop
  // report arriving between two looks cannot give an empty status.
  std::string wait_end(const Market& m, std::size_t from = 0) {
    std::optional<std::string> state;
    eventually([&] { return (state = stop_state(m, from)).has_value(); });
    ended(m);
    return state.value_or("");
  }
};

}  // namespace support::spot_dca_e2e
