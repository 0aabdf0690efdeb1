// The spot grid through the real engine binary on the simulated exchange: the
// host starts it with "gridOpen", the engine's own Binance spot data-access
// object places, checks and cancels its orders there, and the prices reach it
// through the data-server double while the test moves them. Here: the cycle,
// the stop, pause and resume, and the live parameter change.
#include <algorithm>

#include <gtest/gtest.h>

#include "support/sim_wire.h"
#include "support/spot_grid_e2e.h"

// The grid's parameters, the engines and the readers of the records.
using namespace support::spot_grid_e2e;

namespace {

// ---- the cycle

TEST_F(SpotGridEndToEnd, ABuyFillSellsOneStepUpAndTheSellBooksTheProfitAndBuysAgain) {
  const Market m = market("cyc", 102);
  start(m);
  ASSERT_TRUE(eventually([&] { return laid_out(exchange(), m); })) << describe(exchange(), m);
  const Json layout = wait_record(host(), m.strategy_id, "gridInfo", [](const Json& r) { return levels_of(r).size() == 4; });
  ASSERT_FALSE(layout.is_null()) << "no gridInfo with the layout";
  EXPECT_EQ(layout.value("identifier", Json()), m.identifier);
  EXPECT_EQ(layout.value("api_key_id", Json()), m.key);
  EXPECT_EQ(figure(layout, "maxPrice"), 110);
  EXPECT_EQ(figure(layout, "minPrice"), 90);
  EXPECT_EQ(figure(layout, "gridNumber"), 4);
  EXPECT_EQ(layout.value("strategyStatus", Json()), "running");
  EXPECT_EQ(layout.value("currency", Json()), "USDT");

  ASSERT_NO_FATAL_FAILURE(one_cycle(m));

  // Three buys fill at once: each level reports, the status record follows once for the burst.
  // The levels at 90, 95 and 100 sell one step up, no lower than the last
  // price the engine read over 1.002, to 2 places: it may read a fill before
  // the feed's 89, while it still reads 106 (105.79), or an earlier price the
  // feed had not yet brought past, 99 (98.8) or 102 (101.8).
  const auto sell_of = [](double step_up) {
    std::set<double> out{step_up};
    for (double floored : {105.79, 98.8, 101.8}) out.insert(std::max(step_up, floored));
    return out;
  };
  const auto burst_sells = [&](const Prices& sells) {
    for (double from90 : sell_of(95)) {
      for (double from95 : sell_of(100)) {
        for (double from100 : sell_of(105)) {
          if (sells == Prices{from90, from95, from100, 110}) return true;
        }
      }
    }
    return false;
  };
  const std::size_t from = host().frame_count();
  move(m, 89);
  ASSERT_TRUE(eventually([&] {
    return records(host(), m.strategy_id, "gridOrderInfo", from).size() >= 3 &&
           burst_sells(open_prices(exchange(), m, "sell"));
  })) << describe(exchange(), m);
  const Json settled = wait_record(
      host(), m.strategy_id, "gridInfo",
      [](const Json& r) {
        const auto levels = levels_of(r);
        return std::count_if(levels.begin(), levels.end(), [](const Json& l) { return l.value("s", Json()) == "1"; }) == 4;
      },
      from);
  ASSERT_FALSE(settled.is_null()) << "no gridInfo with every level holding coin";
  EXPECT_EQ(records(host(), m.strategy_id, "gridOrderInfo", from).size(), 3u);
  const auto infos = records(host(), m.strategy_id, "gridInfo", from);
  EXPECT_LE(infos.size(), 2u) << "one status record per burst, not one per change";
  for (const Json& level : levels_of(settled)) EXPECT_FALSE(level.value("aid", std::string()).empty()) << text(level);
}

// ---- the stop

TEST_F(SpotGridEndToEnd, AStopCancelsEveryOrderAndSellsTheCoinOnlyWhenAsked) {
  const std::vector<StopCase> cases = stop_cases();
  std::vector<Market> markets;
  for (const StopCase& c : cases) {
    markets.push_back(market(std::string("stop") + c.name, 102));
    start(markets.back());
  }
  for (const Market& m : markets) ASSERT_TRUE(eventually([&] { return laid_out(exchange(), m); })) << describe(exchange(), m);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Market& m = markets[i];
    const double bought = exchange().balance(m.coin, m.key).total;
    ASSERT_GT(bought, 0) << cases[i].name;
    stop(m, cases[i].stop_params);
    EXPECT_TRUE(orders_of(exchange(), m, true).empty()) << cases[i].name << ": " << describe(exchange(), m);
    const double coin = exchange().balance(m.coin, m.key).total;
    if (cases[i].sold) {
      EXPECT_LT(coin, 0.001) << cases[i].name;
      EXPECT_GT(exchange().balance("USDT", m.key).total, 990) << cases[i].name;
    } else {
      EXPECT_EQ(coin, bought) << cases[i].name;
    }
    const Json info = last_info(m);
    EXPECT_EQ(info.value("strategyStatus", Json()), "cancelSuccess") << cases[i].name << ": " << text(info);
  }
}

TEST_F(SpotGridEndToEnd, ASellOutSellWhoseAnswerIsLostIsFoundByItsClientIdAndSoldOnce) {
  ASSERT_NO_FATAL_FAILURE(sell_out_with_lost_answer(market("lostsell", 102)));
}

TEST_F(SpotGridEndToEnd, ACancelThatLeavesTheOrderOpenIsAskedAgainUntilTheOrderIsGone) {
  const Market m = market("leftopen", 102);
  start(m);
  ASSERT_TRUE(eventually([&] { return laid_out(exchange(), m); })) << describe(exchange(), m);
  SimFailure failure;
  failure.fault = SimFault::cancel_leaves_open;
  failure.operation = "cancelOrder";
  const std::size_t cancels_before = exchange().requests("cancelOrder").size();
  exchange().inject(failure);
  stop(m);
  EXPECT_EQ(exchange().pending_failures(), 0u);
  EXPECT_TRUE(orders_of(exchange(), m, true).empty()) << describe(exchange(), m);
  // The first cancel the exchange took after the failure was set is the one
  // it left open. (Any other order may be asked twice as well, when the
  // answer to its first cancel came later than the engine waits for it.)
  const std::vector<Json> cancels = exchange().requests("cancelOrder");
  ASSERT_GT(cancels.size(), cancels_before);
  // The exchange's request list is every market's: the first of this
  // market's own orders.
  namespace wire = support::sim_wire;
  const std::vector<SimOrder> own = orders_of(exchange(), m);
  int asked_for_it = 0;
  for (std::size_t i = cancels_before; i < cancels.size(); ++i) {
    const std::int64_t id = wire::order_id_of(wire::member_of(wire::call_params(cancels[i]), "orderId"));
    const auto order = std::find_if(own.begin(), own.end(), [id](const SimOrder& o) { return o.id == id; });
    if (order == own.end()) continue;
    asked_for_it = order->cancel_requests;
    break;
  }
  EXPECT_GE(asked_for_it, 2) << "the order the first cancel left open is cancelled by a second: " << describe(exchange(), m);
}

// ---- pause and resume

TEST_F(SpotGridEndToEnd, APausedGridKeepsItsOrdersAndBooksTheirFillsOnceResumed) {
  const Market m = market("pause", 102);
  start(m);
  ASSERT_TRUE(eventually([&] { return laid_out(exchange(), m); })) << describe(exchange(), m);
  ASSERT_NO_FATAL_FAILURE(paused_and_resumed(m, m));
}

// ---- the live parameter change

TEST_F(SpotGridEndToEnd, ANewRangeCancelsTheOldLadderAndLaysOutTheNewOne) {
  const Market m = market("reset", 102);
  start(m);
  ASSERT_TRUE(eventually([&] { return laid_out(exchange(), m); })) << describe(exchange(), m);
  const std::vector<SimOrder> old_orders = orders_of(exchange(), m, true);
  const double coin = exchange().balance(m.coin, m.key).total;

  const std::size_t from = host().frame_count();
  const Json answer = send(command("reset", m.strategy_id, Json{{"maxPrice", 120}, {"minPrice", 100}, {"gridNumber", 4}}));
  EXPECT_EQ(answer.value("success", Json()), true) << text(answer);
  const Json info = wait_record(host(), m.strategy_id, "gridInfo",
                                [](const Json& r) { return figure(r, "maxPrice") == 120 && figure(r, "minPrice") == 100; },
                                from);
  ASSERT_FALSE(info.is_null()) << "no gridInfo with the new range";
  // The new ladder: buys at 100, 105, 110 and 115, sells one step higher.
  const std::set<double> ladder{100, 105, 110, 115, 120};
  ASSERT_TRUE(eventually([&] {
    for (const SimOrder& old : old_orders) {
      if (exchange().order(old.id)->is_open()) return false;
    }
    const auto buys = open_prices(exchange(), m, "buy");
    return buys.count(100) == 1;
  })) << describe(exchange(), m);
  for (const SimOrder& order : orders_of(exchange(), m, true)) {
    EXPECT_TRUE(ladder.count(order.price)) << order.side << " at " << order.price << ": " << describe(exchange(), m);
  }
  // The coin bought before the change is still the grid's: nothing was sold at market.
  EXPECT_GE(exchange().balance(m.coin, m.key).total, coin);
  // A record sent while the change runs may carry the new range beside the
  // old levels; the grid's state once laid out again holds the new ladder.
  const Json later = wait_record(host(), m.strategy_id, "gridInfo", relaid_100_to_120, from);
  ASSERT_FALSE(later.is_null()) << "no gridInfo with the new ladder";
  EXPECT_EQ(levels_of(later).size(), 4u) << text(later);
}

}  // namespace
