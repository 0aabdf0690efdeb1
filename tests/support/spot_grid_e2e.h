// What the spot grid's end-to-end tests add to those of every strategy: the
// grid's parameters, its level records and the layout most cases start from.
// The test build of the binary cuts the engine's waits, so the grid's
// ten-second passes come every few seconds.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>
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

// A grid of the trigger and stop table, on the parameters of grid_params and `params`.
struct TriggerCase {
  const char* name;
  Json params;
  double release;  // the price that starts the grid, 0 for a grid that starts at once
  double stop_at;  // the price that ends it, 0 for none
  const char* status;
};

// A grid waiting to fall to 98 or to rise to 104, and one stopping at its
// take-profit of 108 or its stop-loss of 85, each on a pair at 102.
inline std::vector<TriggerCase> trigger_cases() {
  return {
      {"trigfall", {{"triggerType", "lt"}, {"triggerPrice", 98}}, 97, 0, "running"},
      {"trigrise", {{"triggerType", "gt"}, {"triggerPrice", 104}}, 104.5, 0, "running"},
      {"profit", {{"profitPrice", 108}}, 0, 108.5, "profitSuccess"},
      {"loss", {{"lossPrice", 85}}, 0, 84, "lossSuccess"},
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

// A "gridInfo" of the range 100 to 120 laid out again: levels buying at
// 100, 105, 110 and 115.
inline bool relaid_100_to_120(const Json& r) {
  std::set<double> bids;
  for (const Json& level : levels_of(r)) bids.insert(figure(level, "bp"));
  return figure(r, "maxPrice") == 120 && bids == std::set<double>{100, 105, 110, 115};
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

// A grid started on `start_params` in one engine and paused there, then,
// after its buy at 100 filled with no engine running, started in a new
// engine with its last "gridInfo" (and `restart_extra`): the restored grid
// finds the fill, sells it one step up, places nothing else and keeps its
// level ids. `w` is the market as the exchange files the grid's orders;
// the engines are named after `name`. Run it under ASSERT_NO_FATAL_FAILURE.
inline void resumed_by_new_engine(SimExchange& exchange, SimPriceFeed& feed, const Market& m, const Market& w,
                                  const Json& start_params, const Json& restart_extra, const std::string& name) {
  Json saved;
  {
    auto first = launch_engine(exchange, feed, name + "-first");
    ASSERT_TRUE(first) << "the first engine did not come up";
    const auto started = first->send_command(command("strategy", m.strategy_id, start_params));
    ASSERT_TRUE(started && started->value("success", Json()) == true);
    ASSERT_TRUE(eventually([&] { return laid_out(exchange, w); })) << describe(exchange, w);
    // Paused, the grid leaves its orders standing and sends its last word.
    const std::size_t from = first->frame_count();
    first->send_command(command("pause", m.strategy_id));
    ASSERT_TRUE(eventually([&] { return reported_status(*first, m.strategy_id, "processPaused", from); }));
    const auto infos = records(*first, m.strategy_id, "gridInfo", from);
    ASSERT_FALSE(infos.empty());
    saved = infos.back();
  }
  ASSERT_EQ(levels_of(saved).size(), 4u) << text(saved);
  const std::size_t placements = orders_of(exchange, w).size();
  // While no engine runs, the buy at 100 fills.
  exchange.set_price(m.identifier, 99);

  auto second = launch_engine(exchange, feed, name + "-second");
  ASSERT_TRUE(second) << "the second engine did not come up";
  Json params = saved;
  params.erase("method");
  for (const auto& [key, value] : restart_extra.items()) params[key] = value;
  const auto restarted = second->send_command(command("strategy", m.strategy_id, params));
  ASSERT_TRUE(restarted && restarted->value("success", Json()) == true) << (restarted ? text(*restarted) : "no answer");
  // The restored grid finds the fill and sells it one step up; nothing else is placed.
  ASSERT_TRUE(eventually([&] { return open_prices(exchange, w, "sell") == Prices{105, 110}; })) << describe(exchange, w);
  EXPECT_EQ(orders_of(exchange, w).size(), placements + 1) << describe(exchange, w);
  EXPECT_EQ(open_prices(exchange, w, "buy"), (Prices{90, 95})) << describe(exchange, w);
  const Json info = wait_record(*second, m.strategy_id, "gridInfo", [](const Json& r) {
    const auto levels = levels_of(r);
    return std::count_if(levels.begin(), levels.end(), [](const Json& l) { return l.value("s", Json()) == "1"; }) == 2;
  });
  ASSERT_FALSE(info.is_null());
  // The level ids run on from the saved ones.
  std::set<std::string> saved_ids, now_ids;
  for (const Json& level : levels_of(saved)) saved_ids.insert(level.value("id", std::string()));
  for (const Json& level : levels_of(info)) now_ids.insert(level.value("id", std::string()));
  EXPECT_EQ(now_ids, saved_ids);
  second->send_command(command("stop", m.strategy_id));
  EXPECT_TRUE(eventually([&] { return reported_status(*second, m.strategy_id, "processStop"); }));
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
    // The new buy is capped at the engine's last price times 1.002 (2 price
    // places): whichever comes first, the fill or the price of 106, the level
    // buys at 100 once it knows 106 (or still 102), at 99.2 while it knows 99.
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
    const double capped = 99.2;
    ASSERT_TRUE(eventually([&] {
      const Prices buys = open_prices(exchange(), m, "buy");
      return buys == Prices{90, 95, 100} || buys == Prices{90, 95, capped};
    })) << describe(exchange(), m);
    // One new buy of the level, and no other.
    EXPECT_EQ(placed_at(exchange(), m, "buy", 100) + placed_at(exchange(), m, "buy", capped), 2)
        << describe(exchange(), m);
    const Json booked = wait_record(host(), m.strategy_id, "gridInfo",
                                    [](const Json& r) { return figure(r, "finishNumber") == 1; }, from);
    ASSERT_FALSE(booked.is_null()) << "no gridInfo after the close";
    EXPECT_NEAR(figure(booked, "gridProfit"), win, 1e-9);
    EXPECT_EQ(levels_of(booked).size(), 4u);
    for (const Json& level : levels_of(booked)) {
      EXPECT_NE(level.value("id", Json()), turned.value("id", Json())) << text(level);
    }
  }

  // Grids that wait for a start trigger or stop at a take-profit or a
  // stop-loss: `open` gives each case its market with its grid started,
  // `orders` the market as the exchange files that grid's orders. The
  // grids without a trigger lay out at once; the others wait, placing
  // nothing, until the price reaches their trigger; a grid reaching its
  // stop price stops with its status. Run it under ASSERT_NO_FATAL_FAILURE.
  void triggers_and_stops(const std::vector<TriggerCase>& cases, const std::function<Market(const TriggerCase&)>& open,
                          const std::function<Market(const Market&)>& orders) {
    std::vector<Market> markets;
    for (const TriggerCase& c : cases) markets.push_back(open(c));
    auto laid_out_below = [&](const Market& m) { return open_prices(exchange(), orders(m), "buy").count(90) == 1; };
    // The grids started together run their loops alike: once those without a
    // trigger have laid out, the others have looked at the price as often.
    for (std::size_t i = 0; i < cases.size(); ++i) {
      if (cases[i].release > 0) continue;
      ASSERT_TRUE(eventually([&] { return laid_out_below(markets[i]); }))
          << cases[i].name << ": " << describe(exchange(), orders(markets[i]));
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const Market& m = markets[i];
      if (cases[i].release == 0) continue;
      const Json waiting = wait_record(host(), m.strategy_id, "gridInfo", [](const Json& r) {
        return r.value("isTriggered", Json()) == "0" && r.value("strategyStatus", Json()) == "waitTrigger";
      });
      EXPECT_FALSE(waiting.is_null()) << cases[i].name << ": " << text(last_info(m));
      EXPECT_TRUE(orders_of(exchange(), orders(m)).empty()) << cases[i].name << ": " << describe(exchange(), orders(m));
      move(m, cases[i].release);
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const Market& m = markets[i];
      ASSERT_TRUE(eventually([&] { return laid_out_below(m); })) << cases[i].name << ": " << describe(exchange(), orders(m));
      if (cases[i].stop_at > 0) {
        const std::size_t from = host().frame_count();
        move(m, cases[i].stop_at);
        EXPECT_TRUE(eventually([&] { return reported_status(host(), m.strategy_id, "processStop", from); }))
            << cases[i].name;
        std::erase(running_, m.strategy_id);
        EXPECT_TRUE(orders_of(exchange(), orders(m), true).empty()) << cases[i].name << ": " << describe(exchange(), orders(m));
      }
      const Json info = wait_record(host(), m.strategy_id, "gridInfo", [&](const Json& r) {
        return r.value("strategyStatus", Json()) == cases[i].status && r.value("isTriggered", Json()) == "1";
      });
      EXPECT_FALSE(info.is_null()) << cases[i].name << ": " << text(last_info(m));
    }
  }

  // A grid with a trailing-up limit of 130 priced at 116, and one with a
  // trailing-down limit of 70 priced at 84, each laid out at 102 with 1500
  // USDT: the first moves its lowest level one step above the top, the
  // second adds a level one step below the bottom and buys it at once.
  // `open` starts a grid of grid_params and its parameters on a market of
  // the name; `orders` gives the market as the exchange files that grid's
  // orders. Run it under ASSERT_NO_FATAL_FAILURE.
  void trailing_moves(const std::function<Market(const char*, const Json&)>& open,
                      const std::function<Market(const Market&)>& orders) {
    struct Case {
      const char* name;
      Json params;
      double price;
      double max_price, min_price, grid_number;
      double new_buy;  // the buy price of the level the move made
    };
    // A level added below is bought with money beyond the investment: the account has it.
    const std::vector<Case> cases = {
        {"trailup", {{"trailingUp", 130}}, 116, 115, 95, 4, 110},
        {"traildown", {{"trailingDown", 70}}, 84, 110, 85, 5, 85},
    };
    std::vector<Market> markets;
    for (const Case& c : cases) markets.push_back(open(c.name, c.params));
    for (const Market& m : markets) ASSERT_TRUE(eventually([&] { return laid_out(exchange(), orders(m)); })) << describe(exchange(), orders(m));
    std::vector<std::size_t> from;
    for (std::size_t i = 0; i < cases.size(); ++i) {
      from.push_back(host().frame_count());
      move(markets[i], cases[i].price);
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const Market& m = markets[i];
      const Case& c = cases[i];
      const Json info = wait_record(
          host(), m.strategy_id, "gridInfo",
          [&](const Json& r) { return figure(r, "maxPrice") == c.max_price && figure(r, "minPrice") == c.min_price; },
          from[i]);
      ASSERT_FALSE(info.is_null()) << c.name << ": " << text(last_info(m));
      EXPECT_EQ(figure(info, "gridNumber"), c.grid_number) << c.name;
      std::set<double> bids;
      for (const Json& level : levels_of(info)) bids.insert(figure(level, "bp"));
      EXPECT_EQ(bids.count(c.new_buy), 1u) << c.name << ": " << text(info);
    }
    // Up: the lowest buy moved to the top, so the one at 90 is gone and one rests at 110.
    EXPECT_TRUE(eventually([&] { return open_prices(exchange(), orders(markets[0]), "buy").count(110) == 1; }))
        << describe(exchange(), orders(markets[0]));
    EXPECT_EQ(open_prices(exchange(), orders(markets[0]), "buy").count(90), 0u) << describe(exchange(), orders(markets[0]));
    // Down: the new bottom level bought at once, the market being below it.
    EXPECT_TRUE(eventually([&] { return open_prices(exchange(), orders(markets[1]), "sell").count(90) == 1; }))
        << describe(exchange(), orders(markets[1]));
  }

  // A layout whose first placement, the buy above the price, is carried
  // out while the relay answers only with its time-out: the grid finds it
  // by its client id, places no level twice, and books the fill once.
  // `start_grid` starts the grid of `m`; `w` is the market as the exchange
  // files its orders. Run it under ASSERT_NO_FATAL_FAILURE.
  void lost_placement_found(const Market& m, const Market& w, const std::function<void()>& start_grid) {
    // The first placement is carried out, but the relay answers only with its time-out.
    SimFailure failure;
    failure.fault = SimFault::no_answer;
    failure.operation = "createOrder";
    failure.answer_at_ask = 2;
    failure.answer_code = 5001;
    exchange().inject(failure);
    const int lookups = exchange().asked("getOrderByClientId");
    start_grid();
    ASSERT_TRUE(eventually([&] { return laid_out(exchange(), w); })) << describe(exchange(), w);
    EXPECT_EQ(exchange().pending_failures(), 0u);
    EXPECT_GT(exchange().asked("getOrderByClientId"), lookups);
    // The lost one was the first, the buy of the level above the market: it filled and sells at 110.
    const SimOrder first = orders_of(exchange(), w).front();
    EXPECT_EQ(first.side, "buy");
    EXPECT_EQ(first.state, "closed");
    for (double price : {90.0, 95.0, 100.0}) EXPECT_EQ(placed_at(exchange(), w, "buy", price), 1) << price;
    EXPECT_EQ(orders_of(exchange(), w).size(), 5u) << describe(exchange(), w);
    const Json info = wait_record(host(), m.strategy_id, "gridInfo", [](const Json& r) {
      const auto levels = levels_of(r);
      return std::count_if(levels.begin(), levels.end(), [](const Json& l) { return l.value("s", Json()) == "1"; }) == 1;
    });
    EXPECT_FALSE(info.is_null()) << text(last_info(m));
  }

  // From the layout at 102 (laid_out): a pause leaves the orders standing,
  // the buy at 100 fills meanwhile, and the resumed grid books it and places
  // only its sell. `w` is the market as the exchange files the grid's
  // orders. Run it under ASSERT_NO_FATAL_FAILURE.
  void paused_and_resumed(const Market& m, const Market& w) {
    std::size_t from = host().frame_count();
    const Json paused = send(command("pause", m.strategy_id));
    EXPECT_EQ(paused.value("success", Json()), true) << text(paused);
    ASSERT_TRUE(eventually([&] { return reported_status(host(), m.strategy_id, "processPaused", from); }));
    EXPECT_TRUE(laid_out(exchange(), w)) << "a pause cancels nothing: " << describe(exchange(), w);

    // The buy at 100 fills while the grid sleeps; the resumed grid books it.
    move(m, 99);
    const std::size_t placements = orders_of(exchange(), w).size();
    from = host().frame_count();
    const Json resumed = send(command("start", m.strategy_id));
    EXPECT_EQ(resumed.value("success", Json()), true) << text(resumed);
    ASSERT_TRUE(eventually([&] { return open_prices(exchange(), w, "sell") == Prices{105, 110}; }))
        << describe(exchange(), w);
    EXPECT_EQ(orders_of(exchange(), w).size(), placements + 1) << "only the new sell: " << describe(exchange(), w);
    EXPECT_EQ(open_prices(exchange(), w, "buy"), (Prices{90, 95}));
    EXPECT_TRUE(reported_status(host(), m.strategy_id, "processRunning", from));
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
