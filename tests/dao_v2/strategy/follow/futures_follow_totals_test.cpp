// The futures follower's position totals and the strategy's floating profit.
#include <string>

#include <gtest/gtest.h>

#include "support/futures_follow_fixture.h"

namespace {

using namespace support::futures_follow_fixture;

class FuturesFollowTotalsTest : public FuturesFollowFixture {
 protected:
  Json totals() { return run(follower->position_totals()); }
  // A copy of the fixture's position under another id, side and margin mode.
  void add(const std::string& id, const std::string& side, const std::string& margin_mode, Json total_margin) {
    Json made = open_position(side, margin_mode);
    made["position_id"] = id;
    made["total_margin"] = std::move(total_margin);
    follower->position_list.erase(std::string(IDENTIFIER) + "_s1");
    follower->position_list[id] = made;
  }
};

TEST_F(FuturesFollowTotalsTest, NoPositionsNoTotals) {
  strategy->float_profit = 5.0;
  EXPECT_EQ(totals(), Json::object());
  EXPECT_EQ(strategy->float_profit, 0);
}

TEST_F(FuturesFollowTotalsTest, PositionsMarkedAndGroupedByPairModeAndSide) {
  push_ticker(110);
  add("a", "bid", "cross", 100);
  add("b", "bid", "cross", "not a number");
  add("c", "ask", "cross", 100);
  add("d", "bid", "isolated", 100);
  const Json groups = totals();
  ASSERT_EQ(groups.size(), 3u);
  const std::string key = std::string(IDENTIFIER) + "_cross_bid";
  ASSERT_EQ(groups.begin().key(), key);
  const Json& longs = groups[key];
  EXPECT_DOUBLE_EQ(longs["left_sheet"].get<double>(), 20);
  EXPECT_DOUBLE_EQ(longs["left_trade"].get<double>(), 2000);
  EXPECT_DOUBLE_EQ(longs["price"].get<double>(), 100);
  EXPECT_DOUBLE_EQ(longs["margin"].get<double>(), 100);
  EXPECT_DOUBLE_EQ(longs["float_profit"].get<double>(), 200);
  EXPECT_DOUBLE_EQ(groups[std::string(IDENTIFIER) + "_cross_ask"]["float_profit"].get<double>(), -100);
  EXPECT_DOUBLE_EQ(follower->position_list["c"]["float_profit"].get<double>(), -100);
  EXPECT_DOUBLE_EQ(strategy->float_profit.get<double>(), 200);
}

TEST_F(FuturesFollowTotalsTest, WithoutAPriceTheLastMarkCounts) {
  add("a", "bid", "cross", 100);
  follower->position_list["a"]["float_profit"] = 7;
  // The fixture's ticker is the only price source: without it nothing is known.
  push_ticker(0);
  strategy->all_tickers.clear();
  totals();
  EXPECT_DOUBLE_EQ(strategy->float_profit.get<double>(), 7);
}

class CoinMarginedTotalsTest : public FuturesFollowTotalsTest {
 protected:
  void SetUp() override {
    pair = support::future_grid_fixture::coin_margined_record();
    FuturesFollowTotalsTest::SetUp();
  }
};

TEST_F(CoinMarginedTotalsTest, CoinProfitsJoinTheQuoteTotalAtTheLastPrice) {
  // 10 contracts of 100 USD bought at 20000: 0.05 BTC; at 25000 they are worth 0.04 BTC.
  add("a", "bid", "cross", 0.005);
  Json& position = follower->position_list["a"];
  position["amount"] = 0.05;
  position["price"] = 20000;
  push_ticker(25000);
  const Json groups = totals();
  EXPECT_NEAR(position["float_profit"].get<double>(), 0.01, 1e-12);
  EXPECT_NEAR(groups.begin().value()["float_profit"].get<double>(), 0.01, 1e-12);
  EXPECT_NEAR(strategy->float_profit.get<double>(), 250, 1e-6);
}

}  // namespace
