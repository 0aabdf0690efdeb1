// The spot follower's order objects per pair, its totals and status part, and
// the manual close of one position or of all of a pair and side.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/json_util.h"
#include "support/spot_follow_fixture.h"

namespace {

using lib::Json;
using support::spot_follow_fixture::SpotFollowFixture;

class SpotFollowTest : public SpotFollowFixture {};

TEST_F(SpotFollowTest, APairHasOneOrderObjectWhileAPositionOfItIsLeft) {
  auto first = run(follower->get_order("btcusdt:binance"));
  auto again = run(follower->get_order("btcusdt:binance"));
  EXPECT_EQ(first, again);
  EXPECT_EQ(client->ticker_subscribes, 1);
  EXPECT_EQ(client->trade_subscribes, 1);

  seeded(Json::object(), "btcusdt:binance_s2");
  run(follower->close_order(first, "btcusdt:binance"));
  EXPECT_EQ(follower->dao_list.size(), 1u);
  EXPECT_EQ(client->ticker_releases, 0);

  follower->position_list.clear();
  run(follower->close_order(first, "btcusdt:binance"));
  EXPECT_TRUE(follower->dao_list.empty());
  EXPECT_EQ(client->ticker_releases, 1);
  EXPECT_EQ(client->trade_releases, 1);
  // The next request makes a new one.
  EXPECT_NE(run(follower->get_order("btcusdt:binance")), first);
  EXPECT_EQ(client->ticker_subscribes, 2);
}

TEST_F(SpotFollowTest, ASubscriptionThatFailsKeepsTheObjectForTheNextRequest) {
  client->ticker_fails = true;
  EXPECT_THROW(run(follower->get_order("btcusdt:binance")), std::exception);
  ASSERT_EQ(follower->dao_list.size(), 1u);
  client->ticker_fails = false;
  EXPECT_EQ(run(follower->get_order("btcusdt:binance")), follower->dao_list["btcusdt:binance"]);
  EXPECT_EQ(client->ticker_subscribes, 1);
}

TEST_F(SpotFollowTest, TheTotalsValueEachPairAtItsLastPrice) {
  pair_order();
  seeded(Json{{"sheet", 1}, {"amount", 1}, {"trade", 100}, {"total_margin", 100}}, "btcusdt:binance_s1");
  seeded(Json{{"sheet", 1}, {"amount", 1}, {"trade", 120}, {"finish_sheet", 0.5}, {"use_trade", 60},
              {"use_amount", 0.5}, {"total_margin", 60}, {"side", "bid"}},
         "btcusdt:binance_s2");
  // No price yet: each position keeps its floating profit.
  follower->position_list["btcusdt:binance_s1"]["float_profit"] = 3.0;
  Json totals = run(follower->position_totals());
  EXPECT_DOUBLE_EQ(strategy->float_profit.get<double>(), 3);

  push_ticker(130);
  totals = run(follower->position_totals());
  ASSERT_EQ(totals.size(), 1u);
  const Json total = totals["btcusdt:binance"];
  EXPECT_DOUBLE_EQ(total["left_sheet"].get<double>(), 1.5);
  EXPECT_DOUBLE_EQ(total["left_amount"].get<double>(), 1.5);
  EXPECT_DOUBLE_EQ(total["left_trade"].get<double>(), 160);
  EXPECT_DOUBLE_EQ(total["price"].get<double>(), 106.67);
  EXPECT_DOUBLE_EQ(total["margin"].get<double>(), 160);
  // 130 - 100 and 65 - 60
  EXPECT_DOUBLE_EQ(total["float_profit"].get<double>(), 35);
  EXPECT_DOUBLE_EQ(strategy->float_profit.get<double>(), 35);
  EXPECT_DOUBLE_EQ(follower->position_list["btcusdt:binance_s2"]["float_profit"].get<double>(), 5);

  const Json info = run(follower->get_info());
  std::vector<std::string> keys;
  for (const auto& [key, value] : info.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"details", "total", "history"}));
  EXPECT_EQ(lib::json_util::decode(info["details"].get<std::string>()), follower->position_list);
  EXPECT_EQ(lib::json_util::decode(info["total"].get<std::string>()).size(), 1u);
  EXPECT_EQ(info["history"], "{}");
}

TEST_F(SpotFollowTest, AManualCloseTakesTheNamedPositionOrEveryOneOfThePairAndSide) {
  pair_order();
  push_ticker(100);
  struct Case {
    std::string name;
    Json op;
    std::size_t sells;
  };
  const std::vector<Case> cases = {
      {"all of the pair and side", Json{{"method", "close"}, {"position_id", ""}, {"side", "bid"},
                                        {"db_key", "btcusdt:binance"}, {"margin_mode", "cross"}}, 2},
      {"the other side", Json{{"method", "close"}, {"position_id", ""}, {"side", "ask"},
                              {"db_key", "btcusdt:binance"}}, 0},
      {"a named one, whatever its side", Json{{"method", "close"}, {"position_id", "btcusdt:binance_s2"},
                                             {"side", "ask"}, {"db_key", "ethusdt:binance"}}, 1},
      {"a position no longer held", Json{{"method", "close"}, {"position_id", "gone"}}, 0},
      {"not a close", Json{{"method", "open"}, {"position_id", ""}, {"side", "bid"},
                           {"db_key", "btcusdt:binance"}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    follower->position_list.clear();
    dao->placed.clear();
    seeded(Json{{"sheet", 1}}, "btcusdt:binance_s1");
    seeded(Json{{"sheet", 1}}, "btcusdt:binance_s2");
    run(follower->handler_op(c.op));
    EXPECT_EQ(dao->placed.size(), c.sells);
    for (const auto& [id, record] : follower->position_list.items()) {
      if (!record["close_id"].empty()) EXPECT_EQ(record["close_type"], "manual");
    }
  }
}

}  // namespace
