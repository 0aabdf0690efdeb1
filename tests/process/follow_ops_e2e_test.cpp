// Copy trading on Binance spot through the real engine binary on the
// simulated exchange, driven by the host's commands: the manual close of one
// position and of all of a pair, the close of everything while paused, a
// stop with and without selling, and the loss limit with each of its close
// types.
//
// The pairs take a fee of 0.1% from what a buy brings in, so a buy of 1 coin
// holds 0.999.
#include <gtest/gtest.h>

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

// ---- stops

TEST_F(FollowOpsEndToEnd, AStopSellsEveryPositionOnlyWhenAskedTo) {
  struct Case {
    const char* name;
    const char* sell_when_stopped;
  };
  const std::vector<Case> cases = {{"fwstopsell", "1"}, {"fwstopkeep", "0"}};
  std::vector<Market> markets;
  std::vector<std::size_t> froms;
  for (const Case& c : cases) {
    markets.push_back(market(c.name, 100));
    froms.push_back(host().frame_count());
    start_spot(markets.back(), 1000, by_ratio(1));
    source(markets.back(), "buy", 1, 100, "s1");
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    ASSERT_TRUE(bought(markets[i], 1)) << told(host(), markets[i].strategy_id, froms[i]);
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const Market& m = markets[i];
    SCOPED_TRACE(c.name);
    stop(m, Json{{"sellWhenStopped", c.sell_when_stopped}});
    const bool sells = std::string(c.sell_when_stopped) == "1";
    EXPECT_EQ(placed(m, "sell").size(), sells ? 1u : 0u) << describe(exchange(), m);
    EXPECT_NEAR(coins(m), sells ? 0 : 0.999, 1e-9);
    if (sells) {
      EXPECT_EQ(finished(m, froms[i]).size(), 1u) << "the close-out's positions reach the host before the end";
    }
    // The last status record is the one a restart would take.
    const Json info = last_info(m);
    EXPECT_EQ(info.value("runState", Json()), "stop") << text(info);
    EXPECT_EQ(details(info).empty(), sells) << text(info);
  }
}

// The loss limit: past it, "market" stops selling everything, "manual"
// stops and keeps the positions, "follow" keeps running until the source
// has closed them, then stops.
TEST_F(FollowOpsEndToEnd, TheLossLimitEndsTheRunByItsCloseType) {
  struct Case {
    const char* name;
    const char* close_type;
  };
  const std::vector<Case> cases = {{"fwlossmarket", "market"}, {"fwlossmanual", "manual"}, {"fwlossfollow", "follow"}};
  std::vector<Market> markets;
  std::vector<std::size_t> froms;
  for (const Case& c : cases) {
    markets.push_back(market(c.name, 100));
    froms.push_back(host().frame_count());
    start_spot(markets.back(), 1000, by_ratio(1), Json{{"totalStopLoss", 5}, {"closeType", c.close_type}});
    source(markets.back(), "buy", 1, 100, "s1");
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    ASSERT_TRUE(bought(markets[i], 1)) << told(host(), markets[i].strategy_id, froms[i]);
  }
  // 0.999 coins bought for 100 are worth 89.91 at 90: more than 5 lost.
  for (const Market& m : markets) move(m, 90);
  for (std::size_t i = 0; i < 2; ++i) {
    const Case& c = cases[i];
    const Market& m = markets[i];
    SCOPED_TRACE(c.name);
    const Json end = end_report(host(), m.strategy_id, froms[i]);
    ASSERT_FALSE(end.is_null()) << told(host(), m.strategy_id, froms[i]);
    ended(m);
    EXPECT_EQ(end.value("status", Json()), "processStop") << text(end);
    const bool sells = std::string(c.close_type) == "market";
    EXPECT_EQ(placed(m, "sell").size(), sells ? 1u : 0u) << describe(exchange(), m);
    EXPECT_NEAR(coins(m), sells ? 0 : 0.999, 1e-9);
    const Json info = last_info(m);
    EXPECT_EQ(info.is_object() ? info.value("isLossClose", Json()) : Json(), "1") << text(info);
  }
  // "follow": still running with its position, until the source closes it.
  const Market& m = markets[2];
  passes_go_by(10);
  EXPECT_FALSE(reported_status(host(), m.strategy_id, "processStop", froms[2]));
  EXPECT_TRUE(placed(m, "sell").empty()) << describe(exchange(), m);
  source(m, "sell", 1, 90, "s1");
  ASSERT_EQ(wait_placed(m, "sell", 1).size(), 1u) << told(host(), m.strategy_id, froms[2]);
  const Json end = end_report(host(), m.strategy_id, froms[2]);
  ASSERT_FALSE(end.is_null()) << told(host(), m.strategy_id, froms[2]);
  ended(m);
  EXPECT_EQ(end.value("status", Json()), "processStop") << text(end);
  EXPECT_NEAR(coins(m), 0, 1e-9);
  EXPECT_EQ(finished_by(m, "follow", froms[2]), 1u) << text(finished(m, froms[2]));
}

}  // namespace
