// The run of the subscription buy: the check loop's order check every 5.5 s
// and its queued signals, a pass that fails ending the run as a process error
// with the loop's registration gone, a start that fails answering the runner
// with an error stop, the sell-out on a stop (asked for or not, looked at
// once a second until it is booked, at most the bound of a strategy's
// remaining orders), and the status record.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "conf/process_config.h"
#include "lib/json.h"
#include "support/fake_order_dao.h"
#include "support/spot_ieo_fixture.h"

using lib::Json;
using namespace support::spot_ieo_fixture;
using support::fake_order_dao::filled_order;
using support::fake_order_dao::order_with;

namespace {

class SpotIeoRun : public SpotIeoFixture {
 protected:
  ~SpotIeoRun() override { conf::process_config::reset_for_tests(); }

  // Started in the background; the start answer given.
  void started() {
    in_background(ieo->start(nullptr), ended);
    advance(1.5);
    ASSERT_EQ(runner->start_responses.size(), 1u) << ieo->fail_message.value_or("");
  }
  // Stopped by the host's command; the run over.
  void stop(Json params = Json::object()) {
    run(ieo->close_process(std::move(params)));
    advance(30);
    ASSERT_TRUE(ended);
    ASSERT_EQ(runner->close_responses.size(), 1u);
  }
  bool ended = false;
};

}  // namespace

TEST_F(SpotIeoRun, TheOrderCheckComesEveryElevenPassesAndSignalsEveryPass) {
  ready();
  push_ticker(100);
  ieo->open_order_id = "11";
  started();
  const double from = time.now();
  advance(12);
  // Looked up 5.5 s and 11 s into the loop, the loop beginning a second after the start.
  const std::vector<double> asked = dao->times("get_order");
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_NEAR(asked[1] - asked[0], 5.5, 0.05);
  EXPECT_LE(asked[0] - from, 5.5);
  // The buy fills; a signal queued meanwhile is refused while it is not booked.
  dao->order_replies.push_back(filled_order("11", "buy", 1, 100, -0.001, 2));
  run(ieo->handler_signal(Json{{"sign", trade_signal()}}));
  advance(1);
  EXPECT_TRUE(ieo->signal_list.empty());
  EXPECT_TRUE(dao->placed.empty());
  advance(6);
  EXPECT_EQ(ieo->open_order_id, "");
  EXPECT_DOUBLE_EQ(ieo->open_sheet.get<double>(), 0.999);
  stop();
  EXPECT_TRUE(runner->close_responses[0].is_stop);
  EXPECT_TRUE(ieo->all_process.empty());
}

TEST_F(SpotIeoRun, AFailingPassEndsTheRunAsAProcessErrorAndFreesTheLoopsName) {
  ready();
  push_ticker(100);
  ieo->open_order_id = "11";
  dao->order_lookup_fault = [](const Json&) { throw std::runtime_error("no order record"); };
  started();
  advance(30);
  ASSERT_TRUE(ended);
  ASSERT_EQ(runner->close_responses.size(), 1u);
  EXPECT_TRUE(runner->close_responses[0].is_stop);
  const Json& record = runner->close_responses[0].stop_params;
  EXPECT_EQ(record.value("error", false), true) << record.dump();
  EXPECT_EQ(record.value("strategy_status", ""), "processError");
  EXPECT_EQ(ieo->strategy_status, "processError");
  EXPECT_TRUE(ieo->all_process.empty());
  // Nothing is sold after a failure, whatever was asked.
  EXPECT_TRUE(dao->placed.empty());
}

TEST_F(SpotIeoRun, AFailingStartAnswersTheRunnerWithAnErrorStop) {
  ready();
  order->restart_fails = true;
  run(ieo->start(nullptr));
  EXPECT_TRUE(runner->start_responses.empty());
  ASSERT_EQ(runner->close_responses.size(), 1u);
  EXPECT_TRUE(runner->close_responses[0].is_stop);
  const Json& record = runner->close_responses[0].stop_params;
  EXPECT_EQ(record.value("error", false), true) << record.dump();
  EXPECT_EQ(record.value("strategy_status", ""), "processError");
  EXPECT_FALSE(ieo->process_is_running);
  EXPECT_TRUE(ieo->end);
}

TEST_F(SpotIeoRun, AStopSellsTheHoldingOnlyWhenItAsksForIt) {
  struct Case {
    const char* name;
    Json stop_params;
    bool sells;
  };
  const std::vector<Case> cases = {
      {"asked", Json{{"sellWhenStopped", "1"}}, true},
      {"asked by number", Json{{"sellWhenStopped", 1}}, true},
      {"not asked", Json::object(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runner->start_responses.clear();
    runner->close_responses.clear();
    ended = false;
    holding();
    ieo->core.run_state = false;
    dao->placed.clear();
    push_ticker(110);
    // The sale fills two looks later.
    dao->on_place = [](const auto&) { return std::optional<support::fake_order_dao::Order>(order_with("61")); };
    dao->order_replies.push_back(order_with("61", "open"));
    dao->order_replies.push_back(filled_order("61", "sell", 1, 110, -0.11));
    started();
    stop(c.stop_params);
    ASSERT_EQ(dao->placed.size(), c.sells ? 1u : 0u);
    const Json last = channel->of_type("ieoInfo").back();
    if (!c.sells) {
      EXPECT_EQ(last.value("openSheet", Json()), "1.0");
      continue;
    }
    EXPECT_DOUBLE_EQ(dao->placed[0].amount.get<double>(), 1.0);
    EXPECT_DOUBLE_EQ(dao->placed[0].price.get<double>(), 109.67);
    // Booked before the last record: the sale, its profit and the exit's status.
    EXPECT_EQ(last.value("closeOrderId", Json()), "");
    EXPECT_EQ(last.value("closeSheet", Json()), "1.0");
    EXPECT_EQ(last.value("win", Json()), "9.89");
    EXPECT_EQ(last.value("processExitType", Json()), "exit");
    EXPECT_EQ(last.value("strategyStatus", Json()), "cancelSuccess");
    EXPECT_EQ(last.value("runState", Json()), "stop");
  }
}

TEST_F(SpotIeoRun, AStartThatOnlyStopsProbesNothingAndSellsWhenAsked) {
  holding();
  ieo->core.run_state = false;
  push_ticker(110);
  dao->on_place = [](const auto&) { return std::optional<support::fake_order_dao::Order>(order_with("81")); };
  dao->order_replies.push_back(filled_order("81", "sell", 1, 110, -0.11));
  const auto began = static_cast<std::int64_t>(time.now());
  run(ieo->start(Json{{"method", "init_and_stop"}, {"sellWhenStopped", "1"}}));
  EXPECT_TRUE(runner->start_responses.empty());
  // No look at the account key, no check loop: the sale alone.
  EXPECT_EQ(dao->count("cancel"), 0u);
  EXPECT_EQ(dao->placed.size(), 1u);
  ASSERT_EQ(runner->close_responses.size(), 1u);
  EXPECT_TRUE(runner->close_responses[0].is_stop);
  EXPECT_EQ(runner->close_responses[0].stop_params.value("error", true), false);
  // Stamped on the exchange's clock on the way out.
  ASSERT_TRUE(ieo->stop_time);
  EXPECT_GE(*ieo->stop_time, began);
  EXPECT_LE(*ieo->stop_time, static_cast<std::int64_t>(time.now()));
  EXPECT_DOUBLE_EQ(ieo->open_sheet.get<double>(), 0);
}

TEST_F(SpotIeoRun, ASaleThatDoesNotEndWithinTheBoundIsLeftInTheLastRecord) {
  conf::process_config::get().process_mot = 5;
  holding();
  ieo->core.run_state = false;
  push_ticker(110);
  dao->on_place = [](const auto&) { return std::optional<support::fake_order_dao::Order>(order_with("71")); };
  started();
  const std::size_t lookups_before = lookups();
  stop(Json{{"sellWhenStopped", "1"}});
  EXPECT_EQ(dao->placed.size(), 1u);
  // A look a second, for the five seconds of the bound.
  EXPECT_GE(lookups() - lookups_before, 5u);
  EXPECT_LE(lookups() - lookups_before, 7u);
  const Json last = channel->of_type("ieoInfo").back();
  EXPECT_EQ(last.value("closeOrderId", Json()), "71");
  EXPECT_EQ(last.value("openSheet", Json()), "1.0");
}

TEST_F(SpotIeoRun, TheStatusRecordHasItsFortyOneKeysInOrder) {
  holding();
  ieo->open_order_id = "";
  ieo->open_time = 1700;
  ieo->close_avg_price = 0.00001;
  push_ticker(110);
  const Json info = run(ieo->get_info());
  std::vector<std::string> keys;
  for (const auto& item : info.items()) keys.push_back(item.key());
  const std::vector<std::string> expected = {
      "api_key_id",   "identifier",    "checkSymbol",     "trade_type",      "isolated",      "margin_coin",
      "account_type", "initCurrency",  "openOrderId",     "closeOrderId",    "profitRatio",   "lossRatio",
      "openSheet",    "openTrade",     "openAvgPrice",    "openCurrencyFee", "openCoinFee",   "openAmount",
      "closeSheet",   "closeAmount",   "closeTrade",      "closeAvgPrice",   "win",           "totalProfit",
      "floatProfit",  "profitPrice",   "strategyStatus",  "lossPrice",       "openTime",      "closeTime",
      "createTime",   "startTime",     "stopTime",        "processExitType", "sellWhenStopped", "winPercentList",
      "winPercentInterval", "coinShow", "orders",         "updateTime",      "runState"};
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(info["openTime"], "1700");
  EXPECT_EQ(info["initCurrency"], "100.0");
  EXPECT_EQ(info["closeAvgPrice"], "1e-05");
  EXPECT_EQ(info["floatProfit"], "10.0");
  EXPECT_EQ(info["totalProfit"], "10.0");
  EXPECT_EQ(info["stopTime"], "");
  EXPECT_EQ(info["runState"], "running");
}
