// Copy trading on Binance spot through the real engine binary on the
// simulated exchange: the end of a run, by the host's stop with and without
// selling, and by the loss limit with each of its close types.
//
// The pairs take a fee of 0.1% from what a buy brings in, so a buy of 1 coin
// holds 0.999.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/follow_e2e.h"

using namespace support::follow_e2e;

namespace {

class FollowStopsEndToEnd : public FollowEndToEnd {};

TEST_F(FollowStopsEndToEnd, AStopSellsEveryPositionOnlyWhenAskedTo) {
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
TEST_F(FollowStopsEndToEnd, TheLossLimitEndsTheRunByItsCloseType) {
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
  // The finished position is handed over once: reported by the finished-order
  // pass, or, when the run ended before that pass came round, kept in the
  // last status record's history for the host.
  const Json last = last_info(m);
  const Json unsent = history(last);
  std::size_t kept = 0;
  for (const auto& [id, record] : unsent.items()) {
    if (record.value("db_key", Json()) == m.identifier && record.value("closeType", Json()) == "follow") ++kept;
  }
  EXPECT_EQ(finished_by(m, "follow", froms[2]) + kept, 1u) << text(finished(m, froms[2])) << " " << text(last);
}

}  // namespace
