// Copy trading on Binance spot through the real engine binary on the
// simulated exchange, driven by the host's commands: the manual close of one
// position and of all of a pair, the close of everything while paused, and
// closes that come before an opening's fill was booked.
//
// The pairs take a fee of 0.1% from what a buy brings in, so a buy of 1 coin
// holds 0.999.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/follow_e2e.h"

using namespace support::follow_e2e;

namespace {

class FollowOpsEndToEnd : public FollowEndToEnd {};

// ---- manual closes

// "closePosition" with a position id sells that position alone; without one
// it sells every position of the pair on the side.
TEST_F(FollowOpsEndToEnd, AManualCloseSellsOnePositionOrEveryPositionOfThePair) {
  const Market m = market("fwmanual", 100);
  const std::size_t from = host().frame_count();
  start_spot(m, 1000, by_ratio(1));
  for (const char* order_id : {"s1", "s2", "s3"}) source(m, "buy", 1, 100, order_id);
  ASSERT_TRUE(bought(m, 3)) << describe(exchange(), m) << " " << told(host(), m.strategy_id, from);

  EXPECT_EQ(close_one(m, "s1").value("success", Json()), true);
  ASSERT_EQ(wait_placed(m, "sell", 1).size(), 1u) << told(host(), m.strategy_id, from);
  EXPECT_FALSE(wait_finished(m, from).is_null());
  passes_go_by(4);
  ASSERT_EQ(placed(m, "sell").size(), 1u) << "one position only: " << describe(exchange(), m);
  EXPECT_NEAR(placed(m, "sell")[0].amount, 0.999, 1e-9);

  EXPECT_EQ(close_matching(m).value("success", Json()), true);
  const std::vector<SimOrder> sells = wait_placed(m, "sell", 3);
  ASSERT_EQ(sells.size(), 3u) << describe(exchange(), m);
  for (const SimOrder& sell : sells) {
    EXPECT_EQ(sell.type, "market");
    EXPECT_NEAR(sell.amount, 0.999, 1e-9);
  }
  EXPECT_TRUE(eventually([&] { return finished_by(m, "manual", from) == 3; })) << text(finished(m, from));
  EXPECT_NEAR(coins(m), 0, 1e-9);
  const Json empty = wait_info(m, [](const Json& r) { return details(r).empty(); }, from);
  EXPECT_FALSE(empty.is_null()) << text(last_info(m));

  // A command that names no pair, or a side that is none, is refused.
  for (const Json& bad : {command("closePosition", m.strategy_id, Json{{"side", "bid"}}),
                          close_position_command(m.strategy_id, m.identifier, "", "long")}) {
    const Json answer = send(bad);
    EXPECT_NE(answer.value("success", Json()), true) << text(bad) << " " << text(answer);
  }
}

// "closeAllPosition" acts while the strategy is paused, on every pair, while
// the source's signals are dropped.
TEST_F(FollowOpsEndToEnd, CloseAllWhilePausedSellsEveryPairAndSignalsAreDropped) {
  const Market m = market("fwpaused", 100);
  const Market other = second_pair(m, "fwpausedb", 20);
  const std::size_t from = host().frame_count();
  start_spot(m, 1000, by_ratio(1));
  source(m, "buy", 1, 100, "s1");
  source(other, "buy", 2, 20, "s2");
  ASSERT_TRUE(bought(m, 1) && bought(other, 1)) << told(host(), m.strategy_id, from);

  const std::size_t before_pause = host().frame_count();
  EXPECT_EQ(pause(m).value("success", Json()), true);
  ASSERT_TRUE(eventually([&] { return reported_status(host(), m.strategy_id, "processPaused", before_pause); }))
      << told(host(), m.strategy_id, before_pause);
  source(m, "buy", 1, 100, "s3");
  EXPECT_EQ(close_all(m).value("success", Json()), true);
  ASSERT_EQ(wait_placed(m, "sell", 1).size(), 1u) << told(host(), m.strategy_id, from);
  ASSERT_EQ(wait_placed(other, "sell", 1).size(), 1u) << describe(exchange(), other);
  EXPECT_NEAR(placed(m, "sell")[0].amount, 0.999, 1e-9);
  EXPECT_NEAR(placed(other, "sell")[0].amount, 1.998, 1e-9);
  EXPECT_TRUE(eventually([&] { return coins(m) < 1e-9 && coins(other) < 1e-9; }));

  // Running again: the closed positions reach the host; the dropped signal never opened one.
  const std::size_t before_resume = host().frame_count();
  EXPECT_EQ(resume(m).value("success", Json()), true);
  EXPECT_TRUE(eventually([&] { return reported_status(host(), m.strategy_id, "processRunning", before_resume); }));
  EXPECT_TRUE(eventually([&] { return finished_by(m, "manual", from) + finished_by(other, "manual", from) == 2; }))
      << text(finished(m, from)) << " " << text(finished(other, from));
  EXPECT_EQ(placed(m, "buy").size(), 1u) << describe(exchange(), m);
}

// ---- a close before the opening's fill was booked

// The exchange filled an opening whose check could not read it (the
// lookups refused for a while), so its position books nothing yet; the
// next check would come 20 s later. A close-all and a stop with selling in
// that time book the fill first and sell it.
TEST_F(FollowOpsEndToEnd, AClosingBooksAnOpeningFillItsCheckMissedAndSellsIt) {
  const Market all = market("fwunbookedall", 100);
  const Market stopped = market("fwunbookedstop", 100);
  const std::size_t from = host().frame_count();
  for (const Market* m : {&all, &stopped}) start_spot(*m, 1000, by_ratio(1));
  passes_go_by(4);
  SimFailure refused = failure(SimFault::retry, "getOrder");
  refused.lasting = 6000ms;
  exchange().inject(refused);
  for (const Market* m : {&all, &stopped}) source(*m, "buy", 1, 100, "s1");
  for (const Market* m : {&all, &stopped}) {
    ASSERT_EQ(wait_placed(*m, "buy", 1).size(), 1u) << told(host(), m->strategy_id, from);
    EXPECT_TRUE(eventually([&] { return coins(*m) > 0.99; }));
  }
  // Past the refusals, well before the next check.
  ASSERT_TRUE(failures_spent(exchange()));
  ASSERT_TRUE(notices(all, "createOrderSuccess", from).empty()) << "the opening was booked before the close";

  EXPECT_EQ(close_all(all).value("success", Json()), true);
  stop(stopped, Json{{"sellWhenStopped", "1"}});
  for (const Market* m : {&all, &stopped}) {
    SCOPED_TRACE(m->identifier);
    const std::vector<SimOrder> sells = wait_placed(*m, "sell", 1, 15000ms);
    ASSERT_EQ(sells.size(), 1u) << describe(exchange(), *m) << " " << told(host(), m->strategy_id, from);
    EXPECT_NEAR(sells[0].amount, 0.999, 1e-9);
    EXPECT_TRUE(eventually([&] { return coins(*m) < 1e-9; })) << coins(*m);
  }
  EXPECT_FALSE(wait_finished(all, from).is_null());
}

}  // namespace
