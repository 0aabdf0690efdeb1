// What the plan order's end-to-end tests add to those of every strategy: a
// pair and an account of its own per case (spot, or a USD-margined
// perpetual), the plan a case starts from, and the readers of the plan's
// logs, its last-price reports, its status record ("stopOrderInfo") and the
// status its stop report carries.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/strategy_e2e.h"

namespace support::plan_order_e2e {

using namespace support::strategy_e2e;

// A BTC-like pair of its own named after the case: "potp" is
// "potp_usdt:binance", "POTPUSDT", prices to 2 places, amounts to 5, a least
// order value of 5.
inline SimPair plan_pair(const std::string& name) {
  SimPair pair = usdt_pair(name);
  pair.price_precision = 2;
  pair.amount_precision = 5;
  pair.amount_min = 0.00001;
  pair.cost_min = 5;
  return pair;
}

// A USD-margined perpetual of its own named after the case, as Binance
// USD-M lists it: "poc" is "poc_usdt_swap:binance", "POCUSDT", a sheet of
// one coin, prices to 2 places, sheets to 3, a least order value of 5.
inline SimPair plan_contract(const std::string& name) {
  SimPair pair = plan_pair(name);
  pair.identifier = name + "_usdt_swap:binance";
  pair.trade_type = "swap";
  pair.amount_precision = 3;
  pair.amount_min = 0.001;
  pair.maker_fee = 0.0002;
  pair.taker_fee = 0.0005;
  return pair;
}

class PlanOrderEndToEnd : public StrategyEndToEnd {
 protected:
  PlanOrderEndToEnd() : StrategyEndToEnd("stop_order", "po-") {}

  // The spot pair of plan_pair at `price`, an account of its own with `usdt`.
  Market btc(const std::string& name, double price, double usdt = 1000) {
    return list(plan_pair(name), name, price, usdt);
  }

  // The perpetual of plan_contract at `price`, a futures account of its own
  // with `usdt` at leverage 10, one-way or hedged.
  Market contract(const std::string& name, double price, bool hedge = false, double usdt = 1000) {
    const Market m = list(plan_contract(name), name, price, 0);
    exchange().set_futures_balance("USDT", usdt, m.key);
    exchange().set_leverage(m.identifier, 10, m.key);
    exchange().set_hedge_mode(hedge, m.key);
    return m;
  }

  Market list(const SimPair& pair, const std::string& name, double price, double usdt = 1000) {
    return list_market(exchange(), *publisher_, pair, name, price, usdt, "po-");
  }

  // Buy at market for 100 USDT once the price falls to 60000; take profit at
  // 63000, stop the loss at 58000, no expiry.
  Json plan(const Market& m) {
    return Json{{"identifier", m.identifier}, {"api_key_id", m.key},  {"op", "open"},
                {"order_side", "bid"},        {"trigger_type", "lt"}, {"trigger_price", 60000},
                {"price_type", "market"},     {"total_trade", 100},   {"take_profit_price", 63000},
                {"stop_loss_price", 58000}};
  }

  // The plan of plan() opening with a limit buy at 59000.
  Json limit_plan(const Market& m) {
    Json params = plan(m);
    params["price_type"] = "limit";
    params["price"] = 59000;
    return params;
  }

  // Once the plan has told its first last price, the price falls past its
  // trigger to 59990; false, with the case failed, when it never told one.
  bool past_trigger(const Market& m, std::size_t from) {
    if (!eventually([&] { return !last_prices(m, from).empty(); })) {
      ADD_FAILURE() << "no last price from " << m.strategy_id << ": " << told(host(), m.strategy_id, from);
      return false;
    }
    move(m, 59990);
    return true;
  }

  // Starts limit_plan(m) and brings it past its trigger: the opening resting
  // at the exchange once the plan told its trigger; an empty record, with the
  // case failed, when it did not.
  support::SimOrder rest_opening(const Market& m, std::size_t from) {
    start(m, limit_plan(m));
    if (!past_trigger(m, from)) return support::SimOrder{};
    if (!eventually([&] { return !keyed_logs(host(), m.strategy_id, "triggerSuccess", from).empty(); })) {
      ADD_FAILURE() << "no trigger from " << m.strategy_id << ": " << told(host(), m.strategy_id, from);
      return support::SimOrder{};
    }
    const std::vector<support::SimOrder> resting = orders_of(exchange(), m, true);
    EXPECT_EQ(resting.size(), 1u) << describe(exchange(), m);
    return resting.empty() ? support::SimOrder{} : resting.front();
  }

  std::vector<Json> logs_of(const Market& m, const char* key, std::size_t from) {
    return keyed_logs(host(), m.strategy_id, key, from);
  }

  std::vector<Json> last_prices(const Market& m, std::size_t from) {
    return frames_of(host(), m.strategy_id, "log", "lastPrice", from);
  }

  // The status key the runner's stop report carried.
  std::string closing_key(const Market& m, std::size_t from) {
    for (const Json& report : status_reports(host(), m.strategy_id, from)) {
      if (report.value("status", Json()) == "processStop") return report.value("msg_key", std::string());
    }
    return std::string();
  }

  Json last_record(const Market& m, std::size_t from) {
    const std::vector<Json> got = records(host(), m.strategy_id, "stopOrderInfo", from);
    return got.empty() ? Json::object() : got.back();
  }

  // The first status record from `from` on whose opening fill is booked; null when none came.
  Json booked_record(const Market& m, std::size_t from) {
    return wait_record(
        host(), m.strategy_id, "stopOrderInfo",
        [](const Json& r) { return lib::number_util::get_number(r.value("open_cost", Json()), 0).value_or(0) > 0; },
        from);
  }
};

}  // namespace support::plan_order_e2e
