// The follower's reports: the placement failure and the take-profit and
// stop-loss warnings, and the pass that hands the finished positions to the
// host one by one.
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/spot_follow_fixture.h"

namespace {

using lib::Json;
using support::spot_follow_fixture::SpotFollowFixture;

class FollowReportTest : public SpotFollowFixture {
 protected:
  std::vector<std::string> sent_ids() const {
    std::vector<std::string> ids;
    for (const Json& info : channel->of_type("followPosition")) ids.push_back(info.value("positionId", Json("")));
    return ids;
  }
  void fill_history(const std::vector<std::string>& ids) {
    for (const std::string& id : ids) follower->position_history[id] = Json{{"positionId", id}};
  }
};

TEST_F(FollowReportTest, TheWarningsCarryThePairTheFiguresAsTextsAndTheQuoteCurrency) {
  pair_order();
  strategy->init_currency = 1000.0;
  run(follower->send_order_fail(order, "followMaxBalance", Json{{"free_balance", 1}}));
  run(follower->send_profit(order, 12.5, ""));
  run(follower->send_loss(order, -3.0, 95.5));
  const auto fails = warnings_of("createOrderFail");
  ASSERT_EQ(fails.size(), 1u);
  EXPECT_EQ(fails[0], Json({{"dbKey", "btcusdt:binance"},
                            {"log_key", "followMaxBalance"},
                            {"log_params", {{"free_balance", 1}}}}));
  const auto profits = warnings_of("profitSuccess");
  ASSERT_EQ(profits.size(), 1u);
  EXPECT_EQ(profits[0], Json({{"dbKey", "btcusdt:binance"},
                              {"price", ""},
                              {"profit", "12.5"},
                              {"initCurrency", "1000.0"},
                              {"currency", "USDT"}}));
  const auto losses = warnings_of("lossSuccess");
  ASSERT_EQ(losses.size(), 1u);
  EXPECT_EQ(losses[0]["price"], "95.5");
  EXPECT_EQ(losses[0]["profit"], "-3.0");
  ASSERT_EQ(channel->warnings.size(), 3u);
  EXPECT_EQ(channel->warnings[2].data["warningStatus"], "fail");
  EXPECT_EQ(channel->warnings[2].type, "followWarning");

  // A warning that cannot be sent costs the caller nothing.
  channel->before_send = [](const std::string&, const std::string&) { throw std::runtime_error("link down"); };
  run(follower->send_profit(order, 1.0, 2.0));
  EXPECT_EQ(warnings_of("profitSuccess").size(), 1u);
}

TEST_F(FollowReportTest, EachFinishedPositionTheHostTookIsForgotten) {
  fill_history({"a", "b", "c"});
  follower->position_history["gone"] = nullptr;
  // The host refuses "b" once.
  int refusals = 0;
  channel->before_send = [this, &refusals](const std::string& kind, const std::string& type) {
    if (kind == "info" && type == "followPosition" && refusals == 0 &&
        channel->of_type("followPosition").size() == 1) {
      ++refusals;
      throw std::runtime_error("host busy");
    }
  };
  run(follower->send_finish_order());
  EXPECT_EQ(sent_ids(), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(follower->position_history.size(), 1u);
  ASSERT_TRUE(follower->position_history.contains("b"));
  // The next pass sends it with the number its first try took.
  const Json first_id = follower->position_history["b"]["requestId"];
  run(follower->send_finish_order());
  EXPECT_EQ(sent_ids(), (std::vector<std::string>{"a", "c", "b"}));
  EXPECT_EQ(channel->of_type("followPosition").back()["requestId"], first_id);
  EXPECT_TRUE(follower->position_history.empty());
  EXPECT_FALSE(follower->send_order_info_lock);
}

TEST_F(FollowReportTest, APassEndsOnceTheStrategyStopsUnlessAskedToRunThrough) {
  fill_history({"a", "b"});
  channel->before_send = [this](const std::string&, const std::string&) { strategy->core.run_state = false; };
  run(follower->send_finish_order(true));
  EXPECT_EQ(sent_ids(), (std::vector<std::string>{"a"}));
  EXPECT_FALSE(follower->send_order_info_lock);
  run(follower->send_finish_order(false));
  EXPECT_EQ(sent_ids(), (std::vector<std::string>{"a", "b"}));
  // A pass that finds another running sends nothing.
  fill_history({"c"});
  follower->send_order_info_lock = true;
  run(follower->send_finish_order(false));
  EXPECT_EQ(sent_ids().size(), 2u);
}

TEST_F(FollowReportTest, AStopEndsTheGapBetweenTwoFinishedPositionsAtOnce) {
  fill_history({"a", "b", "c"});
  follower->finish_order_gap = std::chrono::milliseconds(1000);
  const double start = time.now();
  bool done = false;
  in_background(follower->send_finish_order(true), done);
  drain();
  EXPECT_EQ(sent_ids(), (std::vector<std::string>{"a"}));
  advance(0.3);
  strategy->core.run_state = false;
  drain();
  // The pass goes on to the next position at once and ends there.
  EXPECT_TRUE(done);
  EXPECT_EQ(sent_ids(), (std::vector<std::string>{"a", "b"}));
  EXPECT_NEAR(time.now() - start, 0.3, 1e-6);
}

}  // namespace
