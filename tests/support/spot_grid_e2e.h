// What the spot grid's end-to-end tests add to those of every strategy: the
// grid's parameters, its level records and the layout most cases start from.
// The test build of the binary cuts the engine's waits, so the grid's
// ten-second passes come every few seconds.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "lib/json_util.h"
#include "support/strategy_e2e.h"

namespace support::spot_grid_e2e {

using namespace support::strategy_e2e;

// A placement refused without an order waits half a minute before its level tries again.
inline constexpr std::chrono::milliseconds RETRY_DEADLINE = 120000ms;

// The grid of most cases: 4 arithmetic levels buying at 90, 95, 100 and 105,
// each selling one step (5) higher, with 1000 USDT.
inline Json grid_params(const Market& market, Json extra = Json::object()) {
  Json params{{"identifier", market.identifier},
              {"api_key_id", market.key},
              {"maxPrice", 110},
              {"minPrice", 90},
              {"gridNumber", 4},
              {"gridType", "1"},
              {"initCurrency", 1000},
              {"triggerType", ""}};
  for (const auto& [key, value] : extra.items()) params[key] = value;
  return params;
}

// The stops of a grid's stop table: without the sell-out, with it, and with it declined.
struct StopCase {
  const char* name;
  Json stop_params;
  bool sold;
};
inline std::vector<StopCase> stop_cases() {
  return {
      {"keep", Json::object(), false},
      {"sell", Json{{"sellWhenStopped", "1"}}, true},
      {"keepzero", Json{{"sellWhenStopped", "0"}}, false},
  };
}

// A command to the grid's runner, for cases that drive an engine of their own.
inline Json command(const std::string& method, const std::string& strategy_id, Json params = Json::object()) {
  return strategy_command("gridOpen", method, strategy_id, std::move(params));
}

// The levels of a "gridInfo" record, decoded from its "orderList".
inline std::vector<Json> levels_of(const Json& info) {
  std::vector<Json> out;
  const Json decoded = lib::json_util::decode(info.value("orderList", std::string("{}")), Json::object());
  for (const auto& [id, level] : decoded.items()) out.push_back(level);
  return out;
}

// The layout at 102: buys rest at 90, 95 and 100; the level at 105 bought at
// once and sells at 110.
inline bool laid_out(const SimExchange& exchange, const Market& market) {
  return open_prices(exchange, market, "buy") == Prices{90, 95, 100} &&
         open_prices(exchange, market, "sell") == Prices{110};
}

// A pair of its own at `price` and an account of its own with `usdt`.
inline Market open_market(SimExchange& exchange, Publisher& publisher, const std::string& name, double price,
                          double usdt = 1000) {
  return strategy_e2e::open_market(exchange, publisher, name, price, usdt, "grid-");
}

class SpotGridEndToEnd : public StrategyEndToEnd {
 protected:
  SpotGridEndToEnd() : StrategyEndToEnd("gridOpen") {}

  Market market(const std::string& name, double price, double usdt = 1000) {
    return open_market(exchange(), *publisher_, name, price, usdt);
  }

  using StrategyEndToEnd::start;
  void start(const Market& m) { start(m, grid_params(m)); }

  // One cycle from the layout at 102 (laid_out): the level at 100 buys at
  // 99 and turns to its sell one step up, the sell fills at 106, and the
  // level books its profit and buys at 100 again under a new id, each step
  // with the records the host keeps. Run it under ASSERT_NO_FATAL_FAILURE.
  void one_cycle(const Market& m) {
    // The level at 100 buys; its sell goes up one step, to 105.
    const SimOrder buy100 = open_order_at(exchange(), m, "buy", 100);
    std::size_t from = host().frame_count();
    move(m, 99);
    ASSERT_TRUE(eventually([&] { return open_prices(exchange(), m, "sell") == Prices{105, 110}; }))
        << describe(exchange(), m);
    EXPECT_EQ(open_prices(exchange(), m, "buy"), (Prices{90, 95}));
    const auto turns = [](const Json& r) { return r.value("state", Json()) == "1" && figure(r, "bidPrice") == 100; };
    const Json turned = wait_record(host(), m.strategy_id, "gridOrderInfo", turns, from);
    ASSERT_FALSE(turned.is_null()) << "no level record of the buy at 100";
    EXPECT_EQ(figure(turned, "bidAverage"), 100);
    EXPECT_EQ(figure(turned, "bidFinishAmount"), buy100.amount);
    EXPECT_EQ(figure(turned, "askPrice"), 105);
    EXPECT_GT(figure(turned, "askAmount"), 0);
    EXPECT_LE(figure(turned, "askAmount"), buy100.amount);
    EXPECT_EQ(figure(turned, "win"), 0);

    // The sell at 105 fills: the level books its profit and buys at 100 again.
    from = host().frame_count();
    move(m, 106);
    const Json closed = wait_record(host(), m.strategy_id, "gridOrderInfo",
                                    [](const Json& r) { return r.value("state", Json()) == "0"; }, from);
    ASSERT_FALSE(closed.is_null()) << "no level record of the sell at 105";
    EXPECT_EQ(figure(closed, "askAverage"), 105);
    EXPECT_EQ(figure(closed, "bidAverage"), 100);
    const double win = figure(closed, "win");
    // Five per coin less the fees, on the amount the buy got.
    EXPECT_GT(win, 0);
    EXPECT_LT(win, 5 * buy100.amount);
    // The closed cycle is reported under the id it ran under; the level runs on under a new one.
    EXPECT_EQ(closed.value("id", Json()), turned.value("id", Json())) << text(closed);
    ASSERT_TRUE(eventually([&] { return open_prices(exchange(), m, "buy") == Prices{90, 95, 100}; }))
        << describe(exchange(), m);
    EXPECT_EQ(placed_at(exchange(), m, "buy", 100), 2);
    const Json booked = wait_record(host(), m.strategy_id, "gridInfo",
                                    [](const Json& r) { return figure(r, "finishNumber") == 1; }, from);
    ASSERT_FALSE(booked.is_null()) << "no gridInfo after the close";
    EXPECT_NEAR(figure(booked, "gridProfit"), win, 1e-9);
    EXPECT_EQ(levels_of(booked).size(), 4u);
    for (const Json& level : levels_of(booked)) {
      EXPECT_NE(level.value("id", Json()), turned.value("id", Json())) << text(level);
    }
  }

  // From the layout at 102 (laid_out), a stop that sells the coin out while
  // the sell-out's answer is lost: the grid finds the order by its client id
  // and sells once, all it holds, nothing refused. Run it under
  // ASSERT_NO_FATAL_FAILURE.
  void sell_out_with_lost_answer(const Market& m) {
    start(m);
    ASSERT_TRUE(eventually([&] { return laid_out(exchange(), m); })) << describe(exchange(), m);
    // The pass that placed the layout has ended once its record is out; the
    // only placement still to come, the sell-out's, meets the lost answer.
    ASSERT_FALSE(wait_record(host(), m.strategy_id, "gridInfo", [](const Json& r) { return levels_of(r).size() == 4; })
                     .is_null());
    const double bought = exchange().balance(m.coin, m.key).total;
    ASSERT_GT(bought, 0);
    // The sell is carried out; its answer never comes.
    exchange().inject(failure(SimFault::no_answer, "createOrder"));
    const std::size_t orders_before = orders_of(exchange(), m).size();
    const std::size_t refused_before = exchange().refusals().size();
    const int lookups_before = exchange().asked("getOrderByClientId");
    stop(m, Json{{"sellWhenStopped", "1"}});
    EXPECT_EQ(exchange().pending_failures(), 0u);
    EXPECT_GT(exchange().asked("getOrderByClientId"), lookups_before);
    EXPECT_EQ(exchange().refusals().size(), refused_before);
    EXPECT_TRUE(orders_of(exchange(), m, true).empty()) << describe(exchange(), m);
    // One sell, filled once: the coin is gone and nothing was sold twice.
    const auto all = orders_of(exchange(), m);
    ASSERT_EQ(all.size(), orders_before + 1) << describe(exchange(), m);
    EXPECT_EQ(all.back().side, "sell");
    // What the grid holds, to the pair's amount step.
    EXPECT_NEAR(all.back().filled, bought, 0.001);
    EXPECT_LT(exchange().balance(m.coin, m.key).total, 0.001);
    EXPECT_EQ(last_info(m).value("strategyStatus", Json()), "cancelSuccess") << text(last_info(m));
  }

  Json last_info(const Market& m) {
    const auto all = records(host(), m.strategy_id, "gridInfo");
    return all.empty() ? Json(nullptr) : all.back();
  }
};

}  // namespace support::spot_grid_e2e
