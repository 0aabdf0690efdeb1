#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "support/follow_fixture.h"

namespace {

using lib::Json;
using support::follow_fixture::follow_signal;
using support::follow_fixture::fresh_params;
using LoopTimers = support::follow_fixture::FollowDao::LoopTimers;

class FollowDaoRunTest : public support::follow_fixture::FollowFixture {
 protected:
  // `count` passes, each `pace` seconds after the one before (the loop's period
  // and the pass's own time).
  void passes(LoopTimers& timers, int count, double pace = 0.5) {
    for (int i = 0; i < count; ++i) {
      advance(pace);
      run(strategy->loop_pass(timers));
    }
  }
  // A whole run in the background, until `stop` ends it; true when start returned.
  bool whole_run(const std::function<void()>& stop, double seconds = 30) {
    bool done = false;
    in_background(strategy->start(), done);
    advance(seconds);
    stop();
    advance(120);
    return done;
  }
};

TEST_F(FollowDaoRunTest, OrderAndStopChecksComeEveryFiveAndTenSecondsOfSteadyTime) {
  ready_strategy();
  strategy->core.run_state = true;
  LoopTimers timers = strategy->loop_timers();
  passes(timers, 9);
  EXPECT_EQ(follower->order_checks, 0);
  passes(timers, 1);
  EXPECT_EQ(follower->order_checks, 1);
  passes(timers, 9);
  EXPECT_EQ(follower->stop_checks, 0);
  passes(timers, 1);
  EXPECT_EQ(follower->stop_checks, 1);
  EXPECT_EQ(follower->order_checks, 2);
}

TEST_F(FollowDaoRunTest, SlowPassesKeepTheChecksOnTheirPeriodsOfTime) {
  ready_strategy();
  strategy->core.run_state = true;
  LoopTimers timers = strategy->loop_timers();
  // Passes of 3 s: the order check at the first pass 5 s after the last one,
  // not after eleven passes.
  passes(timers, 1, 3);
  EXPECT_EQ(follower->order_checks, 0);
  passes(timers, 1, 3);
  EXPECT_EQ(follower->order_checks, 1);
  passes(timers, 2, 3);
  EXPECT_EQ(follower->order_checks, 2);
  EXPECT_EQ(follower->stop_checks, 1);
}

TEST_F(FollowDaoRunTest, EveryQueuedSignalIsTakenInOnePassAfterTheCommands) {
  ready_strategy();
  strategy->core.run_state = true;
  run(strategy->close_position(Json{{"side", "bid"}, {"dbKey", "btcusdt:binance"}}));
  Json later = follow_signal();
  later["order_id"] = "s2";
  strategy->signal_list.push_back(follow_signal());
  strategy->signal_list.push_back(nullptr);
  // A signal queued while the pass runs is taken in the same pass.
  follower->on_op = [this, later](const Json&) { strategy->signal_list.push_back(later); };
  strategy->signal_list.push_back(follow_signal().dump());
  LoopTimers timers = strategy->loop_timers();
  passes(timers, 1);
  EXPECT_EQ(follower->ops.size(), 1u);
  EXPECT_EQ(follower->signals, (std::vector<Json>{follow_signal(), follow_signal(), later}));
  EXPECT_TRUE(strategy->signal_list.empty());
}

// How the loss limit winds the strategy down, by close type.
TEST_F(FollowDaoRunTest, TheLossLimitStopsByItsCloseType) {
  const struct {
    const char* close_type;
    bool empty;
    bool stops;
  } cases[] = {
      {"market", false, true},
      {"manual", false, true},
      {"follow", false, false},
      {"follow", true, true},
  };
  for (const auto& c : cases) {
    Json params = fresh_params();
    params["totalStopLoss"] = 10;
    params["closeType"] = c.close_type;
    ready_strategy(params);
    follower->empty = c.empty;
    follower->on_stop_check = [this](auto&) { strategy->is_loss_close = "1"; };
    strategy->core.run_state = true;
    LoopTimers timers = strategy->loop_timers();
    passes(timers, 19);
    EXPECT_TRUE(strategy->core.run_state) << c.close_type;
    passes(timers, 1);
    EXPECT_EQ(!strategy->core.run_state, c.stops) << c.close_type << " " << c.empty;
    EXPECT_EQ(strategy->exit_state, c.stops);
  }
}

TEST_F(FollowDaoRunTest, AStopWithSellingClosesOutAndAlwaysAnswers) {
  ready_strategy();
  // The close-out fails: the finished positions still go, and the runner hears of the stop.
  follower->on_close_all = [](const std::string&) { throw std::runtime_error("close failed"); };
  EXPECT_TRUE(whole_run([this] { run(strategy->close_process(Json{{"sellWhenStopped", "1"}})); }));
  EXPECT_EQ(follower->close_alls, std::vector<std::string>{"exit"});
  // The reporter's passes while running, then the close-out's last one.
  ASSERT_FALSE(follower->finish_passes.empty());
  EXPECT_TRUE(follower->finish_passes.front());
  EXPECT_FALSE(follower->finish_passes.back());
  EXPECT_EQ(follower->unsubscribes, 1);
  ASSERT_EQ(runner->close_responses.size(), 1u);
  EXPECT_TRUE(runner->close_responses[0].is_stop);
  EXPECT_FALSE(channel->of_type("followInfo").empty());
  EXPECT_EQ(channel->of_type("followInfo").back()["runState"], "stop");
  EXPECT_TRUE(strategy->all_process.empty());
}

TEST_F(FollowDaoRunTest, APauseOrAStopWithoutSellingLeavesThePositions) {
  ready_strategy();
  EXPECT_TRUE(whole_run([this] { run(strategy->pause()); }));
  EXPECT_TRUE(follower->close_alls.empty());
  ASSERT_EQ(runner->close_responses.size(), 1u);
  EXPECT_FALSE(runner->close_responses[0].is_stop);
  EXPECT_EQ(channel->of_type("followInfo").back()["runState"], "pause");

  ready_strategy();
  EXPECT_TRUE(whole_run([this] { run(strategy->close_process(Json{{"sellWhenStopped", "0"}})); }));
  EXPECT_TRUE(follower->close_alls.empty());
  EXPECT_TRUE(runner->close_responses.back().is_stop);
}

TEST_F(FollowDaoRunTest, AFailingPassStopsTheStrategyWithTheProcessError) {
  ready_strategy();
  follower->on_stop_check = [](auto&) { throw std::runtime_error("totals failed"); };
  strategy->core.run_state = true;
  run(strategy->check_ratio(), 60);
  EXPECT_FALSE(strategy->core.run_state);
  EXPECT_TRUE(strategy->stop_by_self);
  EXPECT_FALSE(strategy->exit_state);
  EXPECT_EQ(follower->stop_checks, 1);
  EXPECT_TRUE(strategy->all_process.empty());
}

TEST_F(FollowDaoRunTest, TheLossLimitAtMarketClosesOutOnItsOwnStop) {
  Json params = fresh_params();
  params["totalStopLoss"] = 10;
  params["closeType"] = "market";
  params["sellWhenStopped"] = "0";
  ready_strategy(params);
  follower->on_stop_check = [this](auto&) { strategy->is_loss_close = "1"; };
  bool done = false;
  in_background(strategy->start(), done);
  advance(60);
  EXPECT_TRUE(done);
  EXPECT_EQ(follower->close_alls, std::vector<std::string>{"exit"});
  ASSERT_EQ(runner->close_responses.size(), 1u);
  EXPECT_TRUE(runner->close_responses[0].is_stop);
}

}  // namespace
