#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "exceptions/common_exception.h"
#include "support/follow_fixture.h"

namespace {

using exceptions::common_exception::CommonException;
using lib::Json;
using support::follow_fixture::follow_signal;
using support::follow_fixture::fresh_params;

class FollowDaoSignalTest : public support::follow_fixture::FollowFixture {};

TEST_F(FollowDaoSignalTest, SignalsQueueOnlyWhileRunning) {
  ready_strategy();
  run(strategy->handler_signal(Json{{"sign", "x"}}));
  EXPECT_TRUE(strategy->signal_list.empty());
  strategy->core.run_state = true;
  run(strategy->handler_signal(Json{{"method", "signal"}}));
  run(strategy->handler_signal(Json{{"sign", nullptr}}));
  run(strategy->handler_signal(Json{{"sign", "text"}}));
  run(strategy->handler_signal(Json{{"sign", follow_signal()}}));
  EXPECT_EQ(strategy->signal_list, (Json{"text", follow_signal()}));
}

// Which raw signals reach the futures follower; the others are dropped alone.
TEST_F(FollowDaoSignalTest, OnlyAFollowSignalOfTheStrategysMarketReachesTheFollower) {
  ready_strategy();
  Json wrong_method = follow_signal();
  wrong_method["method"] = "signal";
  Json no_type = follow_signal();
  no_type.erase("trade_type");
  const struct {
    Json raw;
    bool reaches;
  } cases[] = {
      {follow_signal("futures"), true},
      {follow_signal("future"), true},
      {Json(follow_signal().dump()), true},
      {follow_signal("spot"), false},
      {follow_signal("swap"), false},
      {no_type, false},
      {wrong_method, false},
      {Json("{not json"), false},
      {Json("null"), false},
      {Json("[1, 2]"), false},
      {Json("\"text\""), false},
      {Json(12), false},
  };
  for (const auto& c : cases) {
    follower->signals.clear();
    run(strategy->handler_one_signal(c.raw));
    EXPECT_EQ(follower->signals.size(), c.reaches ? 1u : 0u) << c.raw;
  }
  EXPECT_TRUE(channel->warnings.empty());

  Json spot_params = fresh_params();
  spot_params["followTradeType"] = "spot";
  ready_strategy(spot_params);
  run(strategy->handler_one_signal(follow_signal("futures")));
  run(strategy->handler_one_signal(follow_signal("spot")));
  EXPECT_EQ(follower->signals, std::vector<Json>{follow_signal("spot")});
}

TEST_F(FollowDaoSignalTest, ARepeatedSignalIdIsDroppedAndTheIdsStayBounded) {
  ready_strategy();
  strategy->max_handled_signal_ids = 2;
  Json first = follow_signal();
  first["signal_id"] = "a";
  Json second = follow_signal();
  second["signal_id"] = 7;
  for (const Json& s : {first, first, second, second}) run(strategy->handler_one_signal(s));
  EXPECT_EQ(follower->signals, (std::vector<Json>{first, second}));
  // Without an id every delivery counts.
  for (int i = 0; i < 2; ++i) run(strategy->handler_one_signal(follow_signal()));
  EXPECT_EQ(follower->signals.size(), 4u);
  // The oldest id leaves past the bound, so that id counts again.
  Json third = follow_signal();
  third["signal_id"] = "c";
  run(strategy->handler_one_signal(third));
  EXPECT_EQ(strategy->handled_signal_ids, (Json{"7", "c"}));
  run(strategy->handler_one_signal(first));
  EXPECT_EQ(follower->signals.size(), 6u);
}

TEST_F(FollowDaoSignalTest, ASignalTheFollowerFailsOnIsRefusedAloneWithTheErrorsKey) {
  ready_strategy();
  int calls = 0;
  follower->on_signal = [&calls](const Json&) {
    ++calls;
    if (calls == 1) {
      throw CommonException({.message = "获取交易对配置失败", .log_key = "trading_conf_error",
                             .params = Json{{"trading", "btcusdt:binance"}}});
    }
    if (calls == 2) throw std::runtime_error("boom");
  };
  strategy->core.run_state = true;
  for (int i = 0; i < 3; ++i) strategy->signal_list.push_back(follow_signal());
  support::follow_fixture::FollowDao::LoopTimers timers = strategy->loop_timers();
  run(strategy->loop_pass(timers));
  EXPECT_EQ(calls, 3);
  EXPECT_TRUE(strategy->core.run_state);
  const std::vector<Json> fails = warnings_of("createOrderFail");
  ASSERT_EQ(fails.size(), 2u);
  EXPECT_EQ(fails[0], (Json{{"dbKey", "btcusdt:binance"},
                            {"log_key", "trading_conf_error"},
                            {"log_params", Json{{"trading", "btcusdt:binance"}}}}));
  EXPECT_EQ(fails[1], (Json{{"dbKey", "btcusdt:binance"},
                            {"log_key", "followOrderError"},
                            {"log_params", Json{{"msg", "boom"}}}}));
  EXPECT_EQ(channel->warnings[0].type, "followWarning");
}

TEST_F(FollowDaoSignalTest, ACloseCommandIsCheckedThenQueued) {
  ready_strategy();
  const struct {
    Json command;
    std::string refused;
  } refusals[] = {
      {Json{{"marginMode", "CROSS"}, {"side", "buy"}}, "marginMode"},
      {Json{{"side", "buy"}, {"dbKey", "d"}}, "side"},
      {Json{{"dbKey", "d"}}, "side"},
      {Json{{"side", "bid"}}, "dbKey"},
  };
  for (const auto& c : refusals) {
    const CommonException e = refusal_of(strategy->close_position(c.command));
    EXPECT_EQ(e.get_code(), 10016);
    EXPECT_EQ(e.params, (Json{{"param", c.refused}})) << c.command;
  }
  EXPECT_TRUE(strategy->op_list.empty());
  run(strategy->close_position(Json{{"side", "ask"}, {"dbKey", "btcusdt:binance"}}));
  run(strategy->close_position(
      Json{{"marginMode", "isolated"}, {"side", "bid"}, {"positionId", "p1"}, {"dbKey", "btcusdt:binance"}}));
  const Json expected = Json::array({
      Json{{"method", "close"}, {"margin_mode", ""}, {"position_id", ""}, {"side", "ask"}, {"db_key", "btcusdt:binance"}},
      Json{{"method", "close"}, {"margin_mode", "isolated"}, {"position_id", "p1"}, {"side", "bid"},
           {"db_key", "btcusdt:binance"}},
  });
  EXPECT_EQ(strategy->op_list, expected);
  EXPECT_EQ(strategy->op_list[0].begin().key(), "method");

  // The queue goes to the follower in order; a close that fails leaves the next one to run.
  follower->on_op = [](const Json& record) {
    if (record["position_id"] == "") throw std::runtime_error("close failed");
  };
  run(strategy->handler_op());
  EXPECT_EQ(follower->ops, (std::vector<Json>{expected[0], expected[1]}));
  EXPECT_TRUE(strategy->op_list.empty());
}

TEST_F(FollowDaoSignalTest, CloseAllActsWhetherRunningOrPaused) {
  ready_strategy();
  // Between runs nothing takes a hand-off: the command closes before its answer.
  strategy->core.tasks.request_stop();
  run(strategy->close_all_position(Json::object()));
  EXPECT_EQ(follower->close_alls, std::vector<std::string>{"manual"});
  strategy->core.tasks.reopen();
  strategy->core.run_state = true;
  run(strategy->close_all_position(Json::object()));
  EXPECT_EQ(follower->close_alls, (std::vector<std::string>{"manual", "manual"}));
}

}  // namespace

namespace {

using support::follow_fixture::follow_signal;

class FollowDaoPackageSignalTest : public support::follow_fixture::FollowFixture {};

TEST_F(FollowDaoPackageSignalTest, APairThatCannotBeTradedIsRefusedAndTheNextSignalGoesOn) {
  for (const char* market : {"future", "spot"}) {
    channel->warnings.clear();
    Json params = support::follow_fixture::fresh_params();
    params["followTradeType"] = market;
    make_strategy(params);
    strategy->follower_factory = nullptr;
    ASSERT_TRUE(run(strategy->init()));
    strategy->core.run_state = true;
    Json signal = follow_signal(std::string(market) == "spot" ? "spot" : "futures");
    signal["db_key"] = "nosuch:binance";
    strategy->signal_list.push_back(signal);
    strategy->signal_list.push_back(signal);
    support::follow_fixture::FollowDao::LoopTimers timers = strategy->loop_timers();
    run(strategy->loop_pass(timers));
    EXPECT_TRUE(strategy->core.run_state) << market;
    const std::vector<Json> fails = warnings_of("createOrderFail");
    ASSERT_EQ(fails.size(), 2u) << market;
    EXPECT_EQ(fails[0]["dbKey"], "nosuch:binance");
    EXPECT_TRUE(fails[0]["log_key"].is_string() && !fails[0]["log_key"].get<std::string>().empty()) << fails[0];
  }
}

}  // namespace
