// A run of the futures grid from the start command to the runner's answer,
// and the runner's commands that end or steer it.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "conf/strategy_status_constant.h"
#include "exchange/socket_dao.h"
#include "support/future_grid_fixture.h"

namespace {

namespace status = conf::strategy_status_constant;
using exchange::socket_dao::TickerHandler;
using exchange::socket_dao::TradeHandler;
using lib::Json;
using support::future_grid_fixture::FutureUsdGrid;
using support::future_grid_fixture::IDENTIFIER;

// A request client that keeps the grid's subscriptions instead of reaching a socket.
class RecordingClient : public exchange::socket_dao::SocketDao {
 public:
  RecordingClient() : SocketDao(nullptr, IDENTIFIER) {}
  std::vector<TickerHandler> tickers;
  std::vector<TradeHandler> trades;
  // The counters hold attempts and the two lists hold the handlers still subscribed. After a
  // failed subscription the count is 1 and the list is empty.
  int ticker_subscribes = 0, ticker_releases = 0, trade_subscribes = 0, trade_releases = 0;
  bool ticker_fails = false;
  bool ticker_release_fails = false;

  asio::awaitable<void> subscribe_ticker(TickerHandler handler) override {
    // Counted before the possible throw, so a failed attempt is seen too.
    ++ticker_subscribes;
    if (ticker_fails) throw std::runtime_error("ticker feed down");
    tickers.push_back(std::move(handler));
    co_return;
  }
  asio::awaitable<void> unsubscribe_ticker(TickerHandler handler) override {
    ++ticker_releases;
    // Throwing before the erase leaves the handler in the list, as a release that never happened
    // would.
    if (ticker_release_fails) throw std::runtime_error("ticker feed gone");
    // Removes by equality, so the list becomes empty only if the grid releases with a handler
    // equal to the one it subscribed with.
    std::erase(tickers, handler);
    co_return;
  }
  asio::awaitable<void> subscribe_trade(TradeHandler handler) override {
    ++trade_subscribes;
    trades.push_back(std::move(handler));
    co_return;
  }
  asio::awaitable<void> unsubscribe_trade(TradeHandler handler) override {
    ++trade_releases;
    std::erase(trades, handler);
    co_return;
  }
};

// A run started here lives on the event loop as a background coroutine, while the test sends
// commands with run() and moves the clock with advance(). The recording client shows the streams
// the run holds, and the runner's recorded answers show how it began and ended.
class FutureGridStart : public support::future_grid_fixture::FutureGridFixture {
 protected:
  // The client goes into the dao before the base SetUp() runs, so it is in place for everything
  // done there. One test calls this again for each of its cases, which resets the grid but keeps
  // the client, its counters and the runner.
  void SetUp() override {
    dao->exchange = client;
    FutureGridFixture::SetUp();
    // Waiting for a trigger far above the price: no levels, nothing to cancel.
    bare_grid();
    grid->is_triggered = "0";
    grid->trigger_type = "gt";
    grid->trigger_price = 190;
    grid->strategy_status = std::string(status::TRIGGER);
    // With a "gt" trigger at 190 a price of 150 does not fire it, so the run stays in waitTrigger
    // until a test sends a command.
    push_ticker(150);
  }

  // Runs `work` on the loop beside the test, which moves time; `done` tells when it ended.
  void in_background(asio::awaitable<void> work, bool& done) {
    // The lambda's coroutine gets everything as parameters, because the closure is a temporary
    // that is gone before the coroutine ends, while parameters live in its frame. The shared
    // pointer keeps the grid alive for the whole run. The flag is held by reference and must
    // outlive it.
    asio::co_spawn(
        *loop,
        [](std::shared_ptr<FutureUsdGrid> held, asio::awaitable<void> inner, bool& ended) -> asio::awaitable<void> {
          co_await std::move(inner);
          // Reached only if the work returns normally. With asio::detached an escaping exception
          // is dropped, and the flag staying false is then the only sign of it.
          ended = true;
        }(grid, std::move(work), done),
        asio::detached);
  }
  // Hands the run to the loop and returns at once; its result is seen after advance(). Null
  // parameters mean a plain start, while a "method" entry such as init_and_stop selects another
  // course.
  void start(Json params = nullptr) { in_background(grid->start(std::move(params)), started); }

  // Built as a member initializer, so it already exists when SetUp() hands it to the dao.
  std::shared_ptr<RecordingClient> client = std::make_shared<RecordingClient>();
  // Becomes true when start() has returned, which for a normal run is its end and not its
  // beginning.
  bool started = false;
};

TEST_F(FutureGridStart, AStopEndsTheRunAndTheRunnerHearsOfIt) {
  start();
  // Gives the run time to subscribe and answer the runner. The run is then waiting, and start()
  // has not returned.
  advance(5);
  EXPECT_TRUE(grid->process_is_running);
  EXPECT_TRUE(grid->run_state);
  EXPECT_EQ(client->ticker_subscribes, 1);
  EXPECT_EQ(client->trade_subscribes, 1);
  ASSERT_EQ(runner->start_responses.size(), 1u);
  EXPECT_EQ(runner->start_responses[0], (Json{{"strategy_status", "waitTrigger"}}));

  // A second start while the run is active only answers again.
  run(grid->start(nullptr));
  EXPECT_EQ(runner->start_responses.size(), 2u);
  EXPECT_EQ(client->ticker_subscribes, 1);
  EXPECT_FALSE(grid->end);

  // The command itself only asks for the end. The streams are released and the closing answer is
  // sent by the run, so the checks come after time has moved.
  run(grid->close_process(Json{{"method", "stop"}}));
  advance(30);
  EXPECT_TRUE(started);
  EXPECT_TRUE(grid->end);
  EXPECT_FALSE(grid->process_is_running);
  EXPECT_TRUE(grid->all_process.empty());
  // A stop time is set by a final stop; after a pause it stays empty.
  EXPECT_TRUE(grid->stop_time);
  EXPECT_TRUE(client->tickers.empty());
  EXPECT_TRUE(client->trades.empty());
  EXPECT_GE(order->closes, 1);
  EXPECT_FALSE(channel->of_type("gridInfo").empty());
  ASSERT_EQ(runner->close_responses.size(), 1u);
  EXPECT_EQ(runner->close_responses[0].is_stop, true);
  // The status is "canceled" because the grid was still waiting for its trigger. A stop of a
  // running grid gives "cancelSuccess" instead.
  EXPECT_EQ(runner->close_responses[0].stop_params, (Json{{"strategy_status", "canceled"}}));
}

TEST_F(FutureGridStart, AManualCancelEndsTheRunWithTheCloseWarning) {
  start();
  advance(5);
  // Unlike a stop command, this marks the grid as stopped by itself and sends one warning, and the
  // closing answer carries its own status.
  run(grid->cancel_by_user());
  advance(30);
  EXPECT_TRUE(grid->end);
  EXPECT_EQ(grid->stop_by_self, std::optional<bool>(true));
  ASSERT_EQ(channel->warnings.size(), 1u);
  EXPECT_EQ(channel->warnings[0].data["warningKey"], "cancelOrder");
  ASSERT_EQ(runner->close_responses.size(), 1u);
  EXPECT_EQ(runner->close_responses[0].is_stop, true);
  EXPECT_EQ(runner->close_responses[0].stop_params, (Json{{"strategy_status", "exitByCancelOrder"}}));
}

TEST_F(FutureGridStart, APauseEndsTheRunButLeavesTheGridResumable) {
  start();
  advance(5);
  run(grid->pause(nullptr));
  // Checked before time moves, so the flag comes from pause() itself and not from the exit of the
  // run.
  EXPECT_TRUE(order->is_stopping);
  advance(30);
  EXPECT_TRUE(started);
  EXPECT_TRUE(grid->end);
  EXPECT_FALSE(grid->is_exit);
  EXPECT_FALSE(grid->stop_time);
  EXPECT_TRUE(channel->warnings.empty());
  EXPECT_TRUE(client->tickers.empty());
  ASSERT_EQ(runner->close_responses.size(), 1u);
  // Since pause() leaves is_exit false, the answer says the grid is not stopped and repeats its
  // unchanged status, from which it can be started again.
  EXPECT_EQ(runner->close_responses[0].is_stop, false);
  EXPECT_EQ(runner->close_responses[0].stop_params, (Json{{"strategy_status", "waitTrigger"}}));

  // The same grid starts again: the order object works again and the streams are back.
  started = false;
  start();
  advance(5);
  EXPECT_FALSE(order->is_stopping);
  EXPECT_TRUE(grid->run_state);
  EXPECT_EQ(client->ticker_subscribes, 2);
  run(grid->close_process(nullptr));
  advance(30);
  EXPECT_TRUE(started);
  EXPECT_EQ(runner->close_responses.size(), 2u);
}

TEST_F(FutureGridStart, InitAndStopWindsUpAGridThatNeverTraded) {
  // This course takes the ticker stream once, releases it and ends as a final stop. The runner
  // gets the closing answer but no start answer.
  start(Json{{"method", "init_and_stop"}});
  advance(30);
  EXPECT_TRUE(started);
  EXPECT_EQ(grid->last_method, "init_and_stop");
  EXPECT_TRUE(runner->start_responses.empty());
  EXPECT_EQ(client->ticker_subscribes, 1);
  EXPECT_EQ(client->ticker_releases, 1);
  EXPECT_TRUE(grid->stop_time);
  ASSERT_EQ(runner->close_responses.size(), 1u);
  EXPECT_EQ(runner->close_responses[0].is_stop, true);
}

TEST_F(FutureGridStart, InitAndStopBesideARunLeavesTheExitToThatRun) {
  start();
  advance(5);
  // With a run already active the call only sets the flags and returns without answering. The
  // active run sees them, leaves and sends the single closing answer, so the runner does not get
  // two.
  run(grid->start(Json{{"method", "init_and_stop"}}));
  EXPECT_FALSE(grid->run_state);
  EXPECT_TRUE(grid->is_exit);
  EXPECT_TRUE(runner->close_responses.empty());
  advance(30);
  EXPECT_TRUE(started);
  EXPECT_EQ(client->ticker_subscribes, 1);
  EXPECT_EQ(runner->close_responses.size(), 1u);
}

TEST_F(FutureGridStart, WithoutARunnerTheRunStillEnds) {
  // Only the grid's link to the runner is cut. The fixture still holds the runner, so the test can
  // check that no answer reached it.
  grid->master.reset();
  start();
  advance(5);
  run(grid->close_process(nullptr));
  advance(30);
  EXPECT_TRUE(started);
  EXPECT_TRUE(grid->end);
  EXPECT_TRUE(runner->start_responses.empty());
  EXPECT_TRUE(runner->close_responses.empty());
}

TEST_F(FutureGridStart, AFailureStopAnswersWithItsReason) {
  start();
  advance(5);
  // This is a plain call and no coroutine; it records the reason and lets the run end by itself.
  // The answer's strategy_status holds the reason key, while the parameters are passed on as
  // given.
  grid->process_fail("symbolNotExist", "币对不存在", Json{{"symbol", "BTCUSDT"}});
  advance(30);
  EXPECT_TRUE(grid->end);
  ASSERT_EQ(runner->close_responses.size(), 1u);
  EXPECT_EQ(runner->close_responses[0].is_stop, true);
  EXPECT_EQ(runner->close_responses[0].stop_params,
            (Json{{"error", true}, {"strategy_status", "symbolNotExist"}, {"params", {{"symbol", "BTCUSDT"}}}}));
}

TEST_F(FutureGridStart, TheExitWaitsForEveryProcessToEnd) {
  start();
  advance(5);
  // The name is made up, so no part of the run removes it. The exit must wait as long as the set
  // has an entry: after 60 seconds there is still no answer, and once the entry is erased the run
  // ends within 10.
  grid->all_process.insert("held");
  run(grid->close_process(nullptr));
  advance(60);
  EXPECT_FALSE(grid->end);
  EXPECT_TRUE(runner->close_responses.empty());
  grid->all_process.erase("held");
  advance(10);
  EXPECT_TRUE(grid->end);
  EXPECT_EQ(runner->close_responses.size(), 1u);
}

// The runner hears of every run's end, also one that failed on its way.
TEST_F(FutureGridStart, AFailingStepEndsTheRunAsAnErrorStop) {
  struct Case {
    std::string name;
    bool ticker_fails;
    bool ticker_release_fails;
  };
  // The first case breaks the run while it starts, the second only when it leaves after the pause.
  // Both must end in the same final error state.
  for (const Case& one : std::vector<Case>{{"the ticker subscription", true, false},
                                           {"the ticker release in the exit", false, true}}) {
    SCOPED_TRACE(one.name);
    // Each case begins again from the waiting grid. The runner and the order object carry over,
    // which is why the old answers are cleared and the number of closes is compared with a value
    // taken before the run.
    SetUp();
    runner->close_responses.clear();
    client->ticker_fails = one.ticker_fails;
    client->ticker_release_fails = one.ticker_release_fails;
    started = false;
    const int closes_before = order->closes;
    start();
    advance(5);
    // A pause alone would leave the grid resumable. The failure outweighs it: is_exit becomes
    // true, the stop time is set and the answer is a final stop.
    run(grid->pause(nullptr));
    advance(120);
    EXPECT_TRUE(started);
    EXPECT_FALSE(grid->process_is_running);
    EXPECT_TRUE(grid->end);
    EXPECT_TRUE(grid->is_exit);
    EXPECT_TRUE(grid->stop_time);
    EXPECT_EQ(grid->strategy_status, status::PROCESS_ERROR);
    EXPECT_GT(order->closes, closes_before);
    // The trade stream is released after a failed ticker release too.
    EXPECT_TRUE(client->trades.empty());
    ASSERT_EQ(runner->close_responses.size(), 1u);
    const Json& report = runner->close_responses[0].stop_params;
    EXPECT_EQ(runner->close_responses[0].is_stop, true);
    EXPECT_EQ(report["error"], true);
    EXPECT_EQ(report["strategy_status"], "processError");
    // Only the presence of the error text is checked, not its wording.
    EXPECT_TRUE(report["params"].contains("error"));
  }
}

// ---- the runner's commands ----

TEST_F(FutureGridStart, AStopCommandReadsTheCloseOutChoice) {
  struct Case {
    Json sell;  // the command's sellWhenStopped; null: no such key
    std::string expected;
  };
  // The number 1, 1.0, true and the text "1" ask for the close-out. All else gives "0", including
  // the text "true", the number 2 and a command without the key.
  const std::vector<Case> cases = {
      {1, "1"},     {1.0, "1"},    {true, "1"},  {"1", "1"},         {0, "0"}, {"0", "0"},
      {false, "0"}, {"true", "0"}, {2, "0"},     {nullptr, "0"},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.sell.dump());
    // Starting from "1" shows that a command which does not ask for the close-out turns it off and
    // does not keep the old choice.
    grid->sell_when_stopped = "1";
    Json params{{"method", "stop"}};
    if (!one.sell.is_null()) params["sellWhenStopped"] = one.sell;
    run(grid->close_process(params));
    EXPECT_EQ(grid->sell_when_stopped, one.expected);
  }
  // Parameters that are not a mapping ask for nothing.
  grid->sell_when_stopped = "1";
  run(grid->close_process(Json::array({1})));
  EXPECT_EQ(grid->sell_when_stopped, "0");
  // The grid's own stop keeps what was configured.
  grid->sell_when_stopped = "1";
  run(grid->close_process(Json{{"sellWhenStopped", 0}}, true));
  EXPECT_EQ(grid->sell_when_stopped, "1");
}

TEST_F(FutureGridStart, EachCommandMovesItsFlagsAndStatus) {
  struct Case {
    std::string name;
    std::string status_before;
    // Takes the grid by reference and returns the command's coroutine, which run() then carries to
    // its end.
    std::function<asio::awaitable<void>(FutureUsdGrid&)> command;
    bool run_state;
    bool is_exit;
    bool stopping;
    std::string status_after;
  };
  // The commands differ in few places. A pause ends the run without is_exit, a manual cancel
  // leaves the order object's stopping flag alone, and a stop check changes none of these four
  // values.
  const std::vector<Case> cases = {
      {"stop while waiting", "waitTrigger", [](FutureUsdGrid& g) { return g.close_process(nullptr); }, false, true,
       true, "canceled"},
      {"stop while running", "running", [](FutureUsdGrid& g) { return g.close_process(nullptr); }, false, true, true,
       "cancelSuccess"},
      {"pause", "running", [](FutureUsdGrid& g) { return g.pause(nullptr); }, false, false, true, "running"},
      {"manual cancel", "running", [](FutureUsdGrid& g) { return g.cancel_by_user(); }, false, true, false,
       "exitByCancelOrder"},
      {"stop check", "running", [](FutureUsdGrid& g) { return g.stop_check(nullptr); }, true, false, false,
       "running"},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.name);
    // The cases share one grid, so every flag a command may move is set back before the next one.
    grid->run_state = true;
    grid->is_exit = false;
    grid->is_check_state = true;
    grid->stop_by_self = std::nullopt;
    order->is_stopping = false;
    grid->strategy_status = one.status_before;
    run(one.command(*grid));
    EXPECT_EQ(static_cast<bool>(grid->run_state), one.run_state);
    EXPECT_EQ(grid->is_exit, one.is_exit);
    EXPECT_EQ(order->is_stopping, one.stopping);
    EXPECT_EQ(grid->strategy_status, one.status_after);
  }
  // The loop sets this flag to true for each case, so what is read here is the effect of the last
  // one, the stop check. That case has to stay last.
  EXPECT_FALSE(grid->is_check_state);
  // A stop and a pause decide the runner's answer alike.
  grid->strategy_status = "running";
  // Clears what earlier commands left, so check_stop() depends on the two commands below: a pause
  // gives false, a stop gives true.
  grid->last_method = std::nullopt;
  run(grid->pause(nullptr));
  EXPECT_FALSE(grid->check_stop());
  run(grid->close_process(Json{{"method", "stop"}}));
  EXPECT_TRUE(grid->check_stop());
}

TEST_F(FutureGridStart, ATriggerStartsTheGridOnce) {
  run(grid->trigger(nullptr));
  EXPECT_EQ(grid->is_triggered, "1");
  EXPECT_EQ(grid->strategy_status, "running");
  ASSERT_EQ(runner->start_responses.size(), 1u);
  EXPECT_EQ(runner->start_responses[0], (Json{{"strategy_status", "running"}}));
  // is_triggered is "1" by now, so the second call does nothing and no second answer goes out.
  run(grid->trigger(nullptr));
  EXPECT_EQ(runner->start_responses.size(), 1u);
}

TEST_F(FutureGridStart, TheStartAnswerCarriesOnlyAStartedStatus) {
  for (const std::string state : {"waitTrigger", "running", "processError", ""}) {
    SCOPED_TRACE(state);
    runner->start_responses.clear();
    grid->strategy_status = state;
    run(grid->send_start_response());
    ASSERT_EQ(runner->start_responses.size(), 1u);
    Json expected = Json::object();
    // An answer is sent for every status, but only these two are named in it. For "processError"
    // and the empty status the runner gets an empty mapping.
    if (state == "waitTrigger" || state == "running") expected["strategy_status"] = state;
    EXPECT_EQ(runner->start_responses[0], expected);
  }
}

}  // namespace
