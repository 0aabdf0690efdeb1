#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "support/follow_fixture.h"

namespace {

using lib::Json;
using support::follow_fixture::fresh_params;

class FollowDaoReportTest : public support::follow_fixture::FollowFixture {};

TEST_F(FollowDaoReportTest, TheStatusRecordCarriesTheStartKeysBack) {
  Json params = fresh_params();
  params["handledSignalIds"] = "[\"a\"]";
  params["leverage"] = 5;
  ready_strategy(params);
  strategy->stop_time.reset();
  strategy->win = 1.5;
  strategy->float_profit = -0.25;
  strategy->request_index = 7;
  const Json info = run(strategy->get_info());
  const std::vector<std::string> keys = {
      "api_key_id", "positions", "leverage", "marginMode", "initCurrency", "followType", "openRatio",
      "openTrade", "totalMargin", "winPercentInterval", "winPercentList", "win", "floatProfit", "createTime",
      "startTime", "stopTime", "followTradeType", "totalStopLoss", "profitRatio", "lossRatio", "requestId",
      "closeType", "sellWhenStopped", "isLossClose", "updateTime", "runState", "handledSignalIds"};
  std::vector<std::string> got;
  for (const auto& [key, value] : info.items()) got.push_back(key);
  EXPECT_EQ(got, keys);
  EXPECT_EQ(info["positions"], follower->info);
  EXPECT_EQ(info["leverage"], "5.0");
  EXPECT_EQ(info["initCurrency"], Json(1000.0));
  EXPECT_EQ(info["openRatio"], "0.5");
  EXPECT_EQ(info["openTrade"], "0.0");
  EXPECT_EQ(info["win"], "1.5");
  EXPECT_EQ(info["floatProfit"], "-0.25");
  EXPECT_EQ(strategy->total_profit, Json(1.25));
  EXPECT_EQ(info["stopTime"], "");
  EXPECT_EQ(info["closeType"], "None");
  EXPECT_EQ(info["requestId"], "8");
  EXPECT_EQ(info["runState"], "pause");
  EXPECT_EQ(info["handledSignalIds"], "[\"a\"]");
  // The record starts the strategy again where it stood.
  ready_strategy(info);
  EXPECT_EQ(strategy->request_index, 8);
  EXPECT_EQ(strategy->leverage, 5);
  EXPECT_EQ(strategy->handled_signal_ids, Json{"a"});
  EXPECT_EQ(follower->restored, std::vector<Json>{info["positions"]});

  strategy->is_exit = true;
  EXPECT_EQ(run(strategy->get_info())["runState"], "stop");
  strategy->core.run_state = true;
  EXPECT_EQ(run(strategy->get_info())["runState"], "running");
}

TEST_F(FollowDaoReportTest, AFinishedPositionKeepsItsFirstRequestId) {
  ready_strategy();
  strategy->request_index = 3;
  Json record{{"db_key", "btcusdt:binance"}, {"profit", "1.0"}};
  int refusals = 1;
  channel->before_send = [&refusals](const std::string& kind, const std::string&) {
    if (kind == "info" && refusals-- > 0) throw std::runtime_error("host refused");
  };
  EXPECT_FALSE(run(strategy->send_finish_order(record)));
  EXPECT_EQ(record["requestId"], "4");
  EXPECT_EQ(run(strategy->get_info())["requestId"], "5");
  EXPECT_TRUE(run(strategy->send_finish_order(record)));
  const std::vector<Json> sent = channel->of_type("followPosition");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["requestId"], "4");
  EXPECT_EQ(sent[0]["db_key"], "btcusdt:binance");
  EXPECT_EQ(strategy->request_index, 5);

  // No channel: nothing is sent and no number taken.
  strategy->conn_dao.reset();
  Json other{{"db_key", "x"}};
  EXPECT_TRUE(run(strategy->send_finish_order(other)));
  EXPECT_FALSE(other.contains("requestId"));
  EXPECT_EQ(strategy->request_index, 5);
}

TEST_F(FollowDaoReportTest, OneFinishedOrderReporterRunsWhileTheStrategyRuns) {
  ready_strategy();
  // Stopped at launch: it registers, makes no pass and leaves.
  run(strategy->send_finish_order_thread());
  EXPECT_TRUE(follower->finish_passes.empty());
  EXPECT_TRUE(strategy->all_process.empty());

  strategy->core.run_state = true;
  bool first_done = false;
  bool second_done = false;
  in_background(strategy->send_finish_order_thread(), first_done);
  in_background(strategy->send_finish_order_thread(), second_done);
  drain();
  EXPECT_TRUE(second_done);
  advance(11);
  EXPECT_EQ(follower->finish_passes, (std::vector<bool>{true, true}));
  strategy->core.run_state = false;
  advance(1);
  EXPECT_TRUE(first_done);
  EXPECT_TRUE(strategy->all_process.empty());
}

}  // namespace
