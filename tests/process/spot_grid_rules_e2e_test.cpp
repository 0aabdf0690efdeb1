// The spot grid through the real engine binary on the simulated exchange:
// its decisions by price (start trigger, take-profit, stop-loss, trailing),
// injected exchange failures, and a grid resumed by a new engine.
#include <gtest/gtest.h>

#include "support/spot_grid_e2e.h"

// The grid's parameters, the engines and the readers of the records.
using namespace support::spot_grid_e2e;

namespace {

class SpotGridRulesEndToEnd : public SpotGridEndToEnd {};

// ---- triggers, take-profit and stop-loss

TEST_F(SpotGridRulesEndToEnd, AGridWaitsForItsTriggerAndStopsAtItsTakeProfitOrStopLoss) {
  struct Case {
    const char* name;
    Json params;
    double release;  // the price that starts the grid, 0 for a grid that starts at once
    double stop_at;  // the price that ends it, 0 for none
    const char* status;
  };
  const std::vector<Case> cases = {
      {"trigfall", {{"triggerType", "lt"}, {"triggerPrice", 98}}, 97, 0, "running"},
      {"trigrise", {{"triggerType", "gt"}, {"triggerPrice", 104}}, 104.5, 0, "running"},
      {"profit", {{"profitPrice", 108}}, 0, 108.5, "profitSuccess"},
      {"loss", {{"lossPrice", 85}}, 0, 84, "lossSuccess"},
  };
  std::vector<Market> markets;
  for (const Case& c : cases) {
    markets.push_back(market(c.name, 102));
    start(markets.back(), grid_params(markets.back(), c.params));
  }
  auto laid_out_below = [&](const Market& m) { return open_prices(exchange(), m, "buy").count(90) == 1; };
  // The grids started together run their loops alike: once those without a
  // trigger have laid out, the others have looked at the price as often.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (cases[i].release > 0) continue;
    ASSERT_TRUE(eventually([&] { return laid_out_below(markets[i]); }))
        << cases[i].name << ": " << describe(exchange(), markets[i]);
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Market& m = markets[i];
    if (cases[i].release == 0) continue;
    const Json waiting = wait_record(host(), m.strategy_id, "gridInfo", [](const Json& r) {
      return r.value("isTriggered", Json()) == "0" && r.value("strategyStatus", Json()) == "waitTrigger";
    });
    EXPECT_FALSE(waiting.is_null()) << cases[i].name << ": " << text(last_info(m));
    EXPECT_TRUE(orders_of(exchange(), m).empty()) << cases[i].name << ": " << describe(exchange(), m);
    move(m, cases[i].release);
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Market& m = markets[i];
    ASSERT_TRUE(eventually([&] { return laid_out_below(m); })) << cases[i].name << ": " << describe(exchange(), m);
    if (cases[i].stop_at > 0) {
      const std::size_t from = host().frame_count();
      move(m, cases[i].stop_at);
      EXPECT_TRUE(eventually([&] { return reported_status(host(), m.strategy_id, "processStop", from); }))
          << cases[i].name;
      std::erase(running_, m.strategy_id);
      EXPECT_TRUE(orders_of(exchange(), m, true).empty()) << cases[i].name << ": " << describe(exchange(), m);
    }
    const Json info = wait_record(host(), m.strategy_id, "gridInfo", [&](const Json& r) {
      return r.value("strategyStatus", Json()) == cases[i].status && r.value("isTriggered", Json()) == "1";
    });
    EXPECT_FALSE(info.is_null()) << cases[i].name << ": " << text(last_info(m));
  }
}

// ---- trailing

TEST_F(SpotGridRulesEndToEnd, APriceBeyondTheRangeMovesTheGridAStepUpOrAddsALevelBelow) {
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
  for (const Case& c : cases) {
    markets.push_back(market(c.name, 102, 1500));
    start(markets.back(), grid_params(markets.back(), c.params));
  }
  for (const Market& m : markets) ASSERT_TRUE(eventually([&] { return laid_out(exchange(), m); })) << describe(exchange(), m);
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
  EXPECT_TRUE(eventually([&] { return open_prices(exchange(), markets[0], "buy").count(110) == 1; }))
      << describe(exchange(), markets[0]);
  EXPECT_EQ(open_prices(exchange(), markets[0], "buy").count(90), 0u) << describe(exchange(), markets[0]);
  // Down: the new bottom level bought at once, the market being below it.
  EXPECT_TRUE(eventually([&] { return open_prices(exchange(), markets[1], "sell").count(90) == 1; }))
      << describe(exchange(), markets[1]);
}

// ---- injected failures

TEST_F(SpotGridRulesEndToEnd, APlacementWhoseAnswerIsLostIsFoundByItsClientIdAndNotPlacedAgain) {
  const Market m = market("lost", 102);
  // The first placement is carried out, but the relay answers only with its time-out.
  SimFailure failure;
  failure.fault = SimFault::no_answer;
  failure.operation = "createOrder";
  failure.answer_at_ask = 2;
  failure.answer_code = 5001;
  exchange().inject(failure);
  const int lookups = exchange().asked("getOrderByClientId");
  start(m);
  ASSERT_TRUE(eventually([&] { return laid_out(exchange(), m); })) << describe(exchange(), m);
  EXPECT_EQ(exchange().pending_failures(), 0u);
  EXPECT_GT(exchange().asked("getOrderByClientId"), lookups);
  // The lost one was the first, the buy of the level above the market: it filled and sells at 110.
  const SimOrder first = orders_of(exchange(), m).front();
  EXPECT_EQ(first.side, "buy");
  EXPECT_EQ(first.state, "closed");
  for (double price : {90.0, 95.0, 100.0}) EXPECT_EQ(placed_at(exchange(), m, "buy", price), 1) << price;
  EXPECT_EQ(orders_of(exchange(), m).size(), 5u) << describe(exchange(), m);
  const Json info = wait_record(host(), m.strategy_id, "gridInfo", [](const Json& r) {
    const auto levels = levels_of(r);
    return std::count_if(levels.begin(), levels.end(), [](const Json& l) { return l.value("s", Json()) == "1"; }) == 1;
  });
  EXPECT_FALSE(info.is_null()) << text(last_info(m));
}

TEST_F(SpotGridRulesEndToEnd, ARateLimitedPlacementIsTriedAgainLater) {
  const Market m = market("limited", 102);
  SimFailure failure;
  failure.fault = SimFault::too_many_requests;
  failure.operation = "createOrder";
  exchange().inject(failure);
  const int placements = exchange().asked("createOrder");
  start(m);
  // The refused level waits its turn; the others go ahead meanwhile.
  ASSERT_TRUE(eventually([&] { return open_prices(exchange(), m, "buy") == Prices{90, 95, 100}; }))
      << describe(exchange(), m);
  ASSERT_TRUE(eventually([&] { return laid_out(exchange(), m); }, RETRY_DEADLINE)) << describe(exchange(), m);
  EXPECT_EQ(exchange().pending_failures(), 0u);
  EXPECT_GE(exchange().asked("createOrder") - placements, 6) << "four buys, one refused, and the sell";
  EXPECT_EQ(orders_of(exchange(), m).size(), 5u) << describe(exchange(), m);
}

// ---- a grid resumed by a new engine

TEST(SpotGridResumedEndToEnd, ANewEngineStartedWithTheLastGridInfoRestoresTheLevelsAndPlacesNothingTwice) {
  SimExchange exchange;
  SimPriceFeed feed(exchange);
  Publisher publisher(exchange, feed);
  const Market m = open_market(exchange, publisher, "res", 102);

  Json saved;
  {
    auto first = launch_engine(exchange, feed, "e2e-spot-grid-first");
    ASSERT_TRUE(first) << "the first engine did not come up";
    const auto started = first->send_command(command("strategy", m.strategy_id, grid_params(m)));
    ASSERT_TRUE(started && started->value("success", Json()) == true);
    ASSERT_TRUE(eventually([&] { return laid_out(exchange, m); })) << describe(exchange, m);
    // Paused, the grid leaves its orders standing and sends its last word.
    const std::size_t from = first->frame_count();
    first->send_command(command("pause", m.strategy_id));
    ASSERT_TRUE(eventually([&] { return reported_status(*first, m.strategy_id, "processPaused", from); }));
    const auto infos = records(*first, m.strategy_id, "gridInfo", from);
    ASSERT_FALSE(infos.empty());
    saved = infos.back();
  }
  ASSERT_EQ(levels_of(saved).size(), 4u) << text(saved);
  const std::size_t placements = orders_of(exchange, m).size();
  // While no engine runs, the buy at 100 fills.
  exchange.set_price(m.identifier, 99);

  auto second = launch_engine(exchange, feed, "e2e-spot-grid-second");
  ASSERT_TRUE(second) << "the second engine did not come up";
  Json params = saved;
  params.erase("method");
  const auto restarted = second->send_command(command("strategy", m.strategy_id, params));
  ASSERT_TRUE(restarted && restarted->value("success", Json()) == true) << (restarted ? text(*restarted) : "no answer");
  // The restored grid finds the fill and sells it one step up; nothing else is placed.
  ASSERT_TRUE(eventually([&] { return open_prices(exchange, m, "sell") == Prices{105, 110}; })) << describe(exchange, m);
  EXPECT_EQ(orders_of(exchange, m).size(), placements + 1) << describe(exchange, m);
  EXPECT_EQ(open_prices(exchange, m, "buy"), (Prices{90, 95})) << describe(exchange, m);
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

}  // namespace
