// The run from the start command to the close report and the last
// deliveries: a normal start and stop, the initialise-and-stop command, the
// stop options, a pause, and a failing start that still winds up.
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/customize_fixture.h"
#include "support/fake_order_dao.h"

namespace {

using lib::Json;
using support::customize_fixture::CustomizeFixture;
using support::fake_order_dao::order_with;

class RunTest : public CustomizeFixture {
 protected:
  void SetUp() override {
    CustomizeFixture::SetUp();
    bare_strategy();
    strategy->core.run_state = false;
    strategy->timing.drain_step = std::chrono::milliseconds(100);
    dao->on_server_kline = [](const Json&) { return Json::array(); };
    push_ticker(100);
  }
  int cancels() const {
    int count = 0;
    // The key probe cancels the order id 1: only the strategy's own order counts.
    for (const auto& call : dao->calls) count += call.what == "cancel" && call.arg == "o1";
    return count;
  }
  // Starts in the background and lets the run settle in.
  void start(Json params = Json::object()) {
    in_background(strategy->start(std::move(params)), done);
    advance(5);
  }
  void finish() {
    advance(400);
    ASSERT_TRUE(done);
  }
  bool done = false;
};

TEST_F(RunTest, StartAnswersOnceAndAStopWindsUp) {
  strategy->order_list = Json{{"1", {{"id", "1"}, {"order_id", "o1"}, {"order_price", 1}, {"side", "bid"}}}};
  dao->order_replies.push_back(order_with("o1", "canceled"));
  start();
  EXPECT_EQ(runner->start_responses.size(), 1u);
  EXPECT_EQ(strategy->subscriptions, std::vector<std::string>({"sub"}));
  EXPECT_TRUE(strategy->all_process.contains("check_ratio"));
  EXPECT_TRUE(strategy->all_process.contains("sync_order_thread"));
  // A second start only answers again.
  run(strategy->start(Json::object()));
  EXPECT_EQ(runner->start_responses.size(), 2u);
  run(strategy->close_process(Json{{"sellWhenStopped", "0"}}));
  finish();
  EXPECT_EQ(cancels(), 1);
  ASSERT_EQ(runner->close_responses.size(), 1u);
  EXPECT_TRUE(runner->close_responses[0].is_stop);
  EXPECT_EQ(strategy->subscriptions.back(), "unsub");
  EXPECT_TRUE(strategy->finish_time.has_value());
  EXPECT_TRUE(strategy->end);
  EXPECT_FALSE(strategy->process_is_running);
}

TEST_F(RunTest, InitAndStopOnAnIdleStrategyCancelsUnlessKeptAndReportsTheStop) {
  for (const char* keep : {"0", "1"}) {
    SCOPED_TRACE(keep);
    bare_strategy();
    strategy->timing.drain_step = std::chrono::milliseconds(100);
    runner->start_responses.clear();
    runner->close_responses.clear();
    dao->calls.clear();
    done = false;
    strategy->order_list = Json{{"1", {{"id", "1"}, {"order_id", "o1"}, {"order_price", 1}}}};
    dao->order_replies.push_back(order_with("o1", "canceled"));
    start(Json{{"method", "init_and_stop"}, {"keepPendingOrders", keep}});
    finish();
    EXPECT_TRUE(runner->start_responses.empty());
    EXPECT_EQ(cancels(), std::string(keep) == "1" ? 0 : 1);
    ASSERT_EQ(runner->close_responses.size(), 1u);
    EXPECT_TRUE(runner->close_responses[0].is_stop);
  }
}

TEST_F(RunTest, PauseNeitherCancelsNorDeliversAtTheEnd) {
  strategy->order_list = Json{{"1", {{"id", "1"}, {"order_id", "o1"}, {"order_price", 1}}}};
  start();
  run(strategy->pause(Json::object()));
  finish();
  EXPECT_EQ(cancels(), 0);
  ASSERT_EQ(runner->close_responses.size(), 1u);
  EXPECT_FALSE(runner->close_responses[0].is_stop);
}

TEST_F(RunTest, StopForGoodDeliversAndSavesWhatIsPending) {
  start();
  // Refused while the strategy runs, taken after its close report.
  bool refusing = true;
  channel->before_send = [&refusing](const std::string& kind, const std::string& type) {
    if (kind == "info" && type == "signalStatus" && refusing) throw std::runtime_error("refused");
  };
  run(strategy->signal_error(4, "k", "s1"));
  advance(5);
  EXPECT_TRUE(channel->of_type("signalStatus").empty());
  refusing = false;
  strategy->saved.clear();
  run(strategy->close_process(Json::object()));
  finish();
  EXPECT_EQ(channel->of_type("signalStatus").size(), 1u);
  // Delivered, so gone from the maps and from the last stored record.
  EXPECT_TRUE(strategy->new_signal_list.value("s1", Json::array()).empty());
  ASSERT_FALSE(strategy->saved.empty());
  EXPECT_EQ(strategy->saved.back()["newSignal"].get<std::string>().find("\"k\""), std::string::npos);
}

TEST_F(RunTest, FailingStartStillUnsubscribesReleasesAndAnswersAnErrorStop) {
  runner->before_answer = [](const std::string& answer) {
    if (answer == "start") throw std::runtime_error("runner gone");
  };
  start();
  finish();
  ASSERT_EQ(runner->close_responses.size(), 1u);
  EXPECT_TRUE(runner->close_responses[0].is_stop);
  EXPECT_EQ(runner->close_responses[0].stop_params.value("error", Json()), true);
  EXPECT_EQ(strategy->subscriptions.back(), "unsub");
  EXPECT_GT(order->closes, 0);
  EXPECT_FALSE(strategy->process_is_running);
}

TEST_F(RunTest, MarketDataFailuresAreLoggedNotRaised) {
  // The scripted data-access object has no exchange client to subscribe through.
  EXPECT_NO_THROW(run(strategy->BaseCustomize::sub_websocket_one_order_data()));
  EXPECT_NO_THROW(run(strategy->BaseCustomize::unsub_websocket_one_order_data()));
}

TEST_F(RunTest, StatusWaitsForTheRunsOwnMethod) {
  strategy->last_method = "init_and_stop";
  strategy->strategy_status = "initFailed";
  run(strategy->init_strategy_status());
  EXPECT_EQ(strategy->strategy_status, "initFailed");
  strategy->last_method = "start";
  run(strategy->init_strategy_status());
  EXPECT_EQ(strategy->strategy_status, "running");
}

}  // namespace
