// The margin grid through the real engine binary on the simulated exchange,
// in the account's cross margin wallet: its decisions by price (start
// trigger, take-profit, stop-loss), pause and resume, the live parameter
// change and its lock time-out, a placement whose answer is lost, and a grid
// resumed by a new engine.
#include <gtest/gtest.h>

#include "support/margin_grid_e2e.h"

using namespace support::margin_grid_e2e;

namespace {

class MarginGridRulesEndToEnd : public MarginGridEndToEnd {};

TEST_F(MarginGridRulesEndToEnd, AGridWaitsForItsTriggerAndStopsAtItsTakeProfitOrStopLoss) {
  ASSERT_NO_FATAL_FAILURE(triggers_and_stops(
      trigger_cases(), [this](const TriggerCase& c) {
        const Market m = margin_market(c.name, 102);
        start_margin(m, c.params);
        return m;
      },
      [](const Market& m) { return wallet(m); }));
}

TEST_F(MarginGridRulesEndToEnd, APriceBeyondTheRangeMovesTheGridAStepUpOrAddsALevelBelow) {
  ASSERT_NO_FATAL_FAILURE(trailing_moves(
      [this](const char* name, const Json& params) {
        const Market m = margin_market(std::string("m") + name, 102, 1500);
        start_margin(m, params);
        return m;
      },
      [](const Market& m) { return wallet(m); }));
}

TEST_F(MarginGridRulesEndToEnd, APausedGridKeepsItsOrdersAndBooksTheirFillsOnceResumed) {
  const Market m = margin_market("mpause", 102);
  const Market w = wallet(m);
  start_margin(m);
  ASSERT_TRUE(eventually([&] { return laid_out(exchange(), w); })) << describe(exchange(), w);
  ASSERT_NO_FATAL_FAILURE(paused_and_resumed(m, w));
}

TEST_F(MarginGridRulesEndToEnd, ANewRangeRelaysTheLadderKeepingTheCoinAndARefusedOneChangesNothing) {
  const Market m = margin_market("mreset", 102);
  const Market w = wallet(m);
  start_margin(m);
  ASSERT_TRUE(eventually([&] { return laid_out(exchange(), w); })) << describe(exchange(), w);
  ASSERT_FALSE(wait_record(host(), m.strategy_id, "gridInfo", [](const Json& r) { return levels_of(r).size() == 4; })
                   .is_null());
  const double coin = exchange().margin_asset(m.coin, m.key, "").total;
  ASSERT_GT(coin, 0);

  // A lower bound not below the upper one is refused; the ladder stands.
  const std::size_t placed_before = orders_of(exchange(), w).size();
  const Json refused = send(command("reset", m.strategy_id, Json{{"maxPrice", 100}, {"minPrice", 100}}));
  EXPECT_EQ(refused.value("success", Json()), false) << text(refused);
  EXPECT_TRUE(laid_out(exchange(), w)) << describe(exchange(), w);
  EXPECT_EQ(orders_of(exchange(), w).size(), placed_before);

  std::size_t from = host().frame_count();
  const Json answer = send(command("reset", m.strategy_id, Json{{"maxPrice", 120}, {"minPrice", 100}}));
  EXPECT_EQ(answer.value("success", Json()), true) << text(answer);
  const Json later = wait_record(host(), m.strategy_id, "gridInfo", relaid_100_to_120, from);
  ASSERT_FALSE(later.is_null()) << "no gridInfo with the new ladder";
  // The coin bought before the change is handed to a new level, not sold:
  // no market order, and the grid's books still count it.
  EXPECT_GE(exchange().margin_asset(m.coin, m.key, "").total, coin);
  for (const SimOrder& order : orders_of(exchange(), w)) EXPECT_NE(order.type, "market") << describe(exchange(), w);
  EXPECT_GE(figure(later, "nowCoin"), coin - 0.01) << text(later);
  const std::set<double> ladder{100, 105, 110, 115, 120};
  ASSERT_TRUE(eventually([&] { return open_prices(exchange(), w, "buy").count(100) == 1; })) << describe(exchange(), w);
  for (const SimOrder& order : orders_of(exchange(), w, true)) {
    EXPECT_TRUE(ladder.count(order.price)) << order.side << " at " << order.price << ": " << describe(exchange(), w);
  }
  expect_no_borrowing(m);
}

// An order check that holds the levels for longer than a new range waits
// (a hundred looks a second apart): the look-up of a filled buy is answered
// late. The new range is given up, the former one comes back to the host,
// and the fill the check was reading is booked once its answer comes.
TEST_F(MarginGridRulesEndToEnd, ANewRangeThatCannotTakeTheOrderLockGivesWayToTheFormerRange) {
  const Market m = margin_market("mlock", 102);
  const Market w = wallet(m);
  start_margin(m);
  ASSERT_TRUE(eventually([&] { return laid_out(exchange(), w); })) << describe(exchange(), w);
  ASSERT_FALSE(wait_record(host(), m.strategy_id, "gridInfo", [](const Json& r) { return levels_of(r).size() == 4; })
                   .is_null());
  // The look-up's answer is held until the re-grid has given up on the lock
  // (a hundred looks, cut to 300 ms of the engine's time each), however
  // slowly the machine runs them; the channel waits far longer for it.
  SimFailure slow = failure(SimFault::no_answer, "getOrder");
  slow.performed = true;
  exchange().inject(slow);
  // The open-order sweep looks a filled buy up too, after the check and
  // without holding the levels; were it the one to meet the held look-up,
  // the new range would find the levels free. Its list is refused until
  // the look-up is answered, so that the sweep looks nothing up.
  SimFailure unlisted = failure(SimFault::refused, "getOpenOrders");
  unlisted.times = 1000000;
  unlisted.api_key_id = m.key;
  exchange().inject(unlisted);
  const int asked_before = exchange().asked("getOrder");
  move(m, 99);
  // The check is reading the filled buy, with the levels held (the refusal of the lists stays).
  ASSERT_TRUE(eventually([&] { return exchange().pending_failures() == 1; })) << describe(exchange(), w);
  ASSERT_GT(exchange().asked("getOrder"), asked_before);
  const std::size_t from = host().frame_count();
  const Json answer = send(command("reset", m.strategy_id, Json{{"maxPrice", 120}, {"minPrice", 100}}));
  EXPECT_EQ(answer.value("success", Json()), true) << text(answer);
  const auto timed_out = [&] {
    for (const Json& log : keyed_logs(host(), m.strategy_id, "processError", from)) {
      if (log.dump(-1, ' ', false).find("等待订单锁超时（100秒），跳过参数修改处理") != std::string::npos) return true;
    }
    return false;
  };
  ASSERT_TRUE(eventually(timed_out, 60s)) << told(host(), m.strategy_id, from);
  exchange().release_withheld();
  exchange().clear_failures();
  // The report after it shows the range the levels were laid out for.
  const Json restored = wait_record(host(), m.strategy_id, "gridInfo", [](const Json& r) {
    return figure(r, "maxPrice") == 110 && figure(r, "minPrice") == 90;
  }, from);
  ASSERT_FALSE(restored.is_null()) << told(host(), m.strategy_id, from);
  EXPECT_EQ(levels_of(restored).size(), 4u) << text(restored);
  // Once the look-up is answered, the buy at 100 turns to its sell at 105,
  // and nothing went out on the given-up ladder.
  ASSERT_TRUE(eventually([&] { return open_prices(exchange(), w, "sell").count(105) == 1; }, 60s))
      << describe(exchange(), w);
  for (const SimOrder& order : orders_of(exchange(), w)) {
    EXPECT_TRUE(order.price <= 110 && order.price >= 90) << order.side << " at " << order.price;
  }
  expect_no_borrowing(m);
}

TEST_F(MarginGridRulesEndToEnd, APlacementWhoseAnswerIsLostIsFoundByItsClientIdAndBookedOnce) {
  const Market m = margin_market("mlost", 102);
  ASSERT_NO_FATAL_FAILURE(lost_placement_found(m, wallet(m), [&] { start_margin(m); }));
  EXPECT_EQ(figure(last_info(m), "openNumber"), 1) << text(last_info(m));
}

TEST(MarginGridResumedEndToEnd, ANewEngineStartedWithTheLastGridInfoRestoresTheLevelsInTheMarginWallet) {
  SimExchange exchange;
  SimPriceFeed feed(exchange);
  Publisher publisher(exchange, feed);
  const Market m = open_margin_market(exchange, publisher, "mres", 102);

  // The record carries the grid's state; the host names the account again, as at the first start.
  ASSERT_NO_FATAL_FAILURE(resumed_by_new_engine(exchange, feed, m, wallet(m), margin_params(m),
                                                Json{{"trade_type", "margin"}}, "e2e-margin-grid"));
}

}  // namespace
