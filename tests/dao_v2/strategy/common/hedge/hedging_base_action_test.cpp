// The hedge's direction actions under the order lock, a failed action ending
// the run, the stop and pause command, the stops a round calls, the wait,
// the progress reports, the live reset, and a whole run reaching the runner.
#include <chrono>
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "exceptions/log_exception.h"
#include "support/hedging_fixture.h"

namespace {

using exceptions::log_exception::LogException;
using lib::Json;
using support::hedging_fixture::HedgingFixture;
using support::hedging_fixture::ProbeHedge;

class HedgingActionTest : public HedgingFixture {};

// A hedge whose start fails once its books are subscribed.
class FailingStartHedge : public ProbeHedge {
 public:
  using ProbeHedge::ProbeHedge;
  asio::awaitable<void> start_run(Json params) override {
    co_await ProbeHedge::start_run(std::move(params));
    throw std::runtime_error("the account could not be read");
  }
};

// A hedge whose second leg's book cannot be subscribed.
class FailingSecondBookHedge : public ProbeHedge {
 public:
  using ProbeHedge::ProbeHedge;
  asio::awaitable<void> sub_websocket_order_data(dao_v2::strategy::common::hedging_base::HedgeLeg& leg) override {
    co_await ProbeHedge::sub_websocket_order_data(leg);
    if (leg.role == "secondary") throw std::runtime_error("the book could not be subscribed");
  }
};

TEST_F(HedgingActionTest, AStartWhoseSecondBookFailsReleasesBothBooks) {
  const auto hedge = bare_hedge<FailingSecondBookHedge>();
  hedge->core.run_state = false;
  EXPECT_THROW(run(hedge->start(Json::object())), std::runtime_error);
  EXPECT_EQ(hedge->subscriptions,
            (std::vector<std::string>{"sub primary", "sub secondary", "unsub primary", "unsub secondary"}));
  EXPECT_FALSE(hedge->run_state());
}

TEST_F(HedgingActionTest, AFailedStartStillEndsItsHandOffsAndBooksAndTheRunnerHearsTheError) {
  const auto hedge = bare_hedge<FailingStartHedge>();
  hedge->core.run_state = false;
  const std::size_t infos = channel->of_type("info").size();
  EXPECT_THROW(run(hedge->start(Json::object())), std::runtime_error);
  EXPECT_EQ(hedge->subscriptions,
            (std::vector<std::string>{"sub primary", "sub secondary", "unsub primary", "unsub secondary"}));
  EXPECT_FALSE(hedge->run_state());
  EXPECT_FALSE(hedge->is_running);
  EXPECT_EQ(hedge->core.tasks.size(), 0u);  // the funding refresh ended with the run
  EXPECT_EQ(channel->of_type("info").size(), infos + 1);  // a failed run's last record goes out too
}

// A hedge whose exit notes what it meets: a hand-off still working when the
// run ends, and its unsubscriptions, each with the status records sent by then.
class NotedExitHedge : public ProbeHedge {
 public:
  using ProbeHedge::ProbeHedge;
  bool start_fails = false;
  std::function<std::size_t()> records;
  std::vector<std::pair<std::string, std::size_t>> events;
  asio::awaitable<void> start_run(Json params) override {
    co_await ProbeHedge::start_run(std::move(params));
    hand_off(late_work(), "late");
    if (start_fails) throw std::runtime_error("the account could not be read");
  }
  asio::awaitable<void> late_work() {
    co_await core.clocks.wait(std::chrono::seconds(3));
    events.emplace_back("hand-off", records());
  }
  asio::awaitable<void> unsub_websocket_order_data(dao_v2::strategy::common::hedging_base::HedgeLeg& leg) override {
    events.emplace_back("unsub " + leg.role, records());
    co_await ProbeHedge::unsub_websocket_order_data(leg);
  }
};

TEST_F(HedgingActionTest, WhateverEndsTheRunItsHandOffsEndThenItsLastRecordGoesThenItsBooksAreReleased) {
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "a failed start" : "the host's stop");
    const auto hedge = bare_hedge<NotedExitHedge>();
    hedge->core.run_state = false;
    hedge->start_fails = fails;
    hedge->records = [this] { return channel->of_type("info").size(); };
    runner->close_responses.clear();
    runner->command_closes = 0;
    if (fails) {
      EXPECT_THROW(run(hedge->start(Json::object())), std::runtime_error);
    } else {
      bool done = false;
      in_background(hedge->start(nullptr), done);
      advance(0.5);
      ASSERT_TRUE(hedge->run_state());
      run(hedge->close_process(nullptr));
      advance(10);
      ASSERT_TRUE(done);
    }
    ASSERT_EQ(hedge->events.size(), 3u);
    EXPECT_EQ(hedge->events[0].first, "hand-off");
    EXPECT_EQ(hedge->events[1].first, "unsub primary");
    EXPECT_EQ(hedge->events[2].first, "unsub secondary");
    // One forced record between the end of the hand-offs and the releases, none after.
    const std::size_t at_end = hedge->events[0].second;
    EXPECT_EQ(hedge->events[1].second, at_end + 1);
    EXPECT_EQ(hedge->events[2].second, at_end + 1);
    EXPECT_EQ(channel->of_type("info").size(), at_end + 1);
    // Only a run that did not fail has a close report; a failed one's error went to the runner.
    EXPECT_EQ(runner->command_closes, fails ? 0 : 1);
  }
}

TEST_F(HedgingActionTest, AnActionRunsItsHookUnderTheLockAndOneAtATime) {
  const auto hedge = bare_hedge();
  run(hedge->open_high(102.01, 100.5, 0.01));
  ASSERT_EQ(hedge->calls.size(), 1u);
  EXPECT_EQ(hedge->calls[0].hook, "_open_high");
  EXPECT_TRUE(hedge->calls[0].locked);
  EXPECT_DOUBLE_EQ(hedge->calls[0].primary_price, 102.01);
  EXPECT_EQ(hedge->calls[0].cancel_ratio, 0.01);
  EXPECT_FALSE(hedge->order_locked());
  // Held by another action, or the run down: the action returns at once.
  ASSERT_TRUE(hedge->lock_for_order());
  run(hedge->close_high(1, 1, std::nullopt));
  EXPECT_TRUE(hedge->order_locked());  // still its holder's
  hedge->unlock_for_order();
  hedge->core.run_state = false;
  EXPECT_FALSE(hedge->lock_for_order());
  run(hedge->open_low(1, 1, std::nullopt));
  EXPECT_EQ(hedge->calls.size(), 1u);
  EXPECT_FALSE(hedge->order_locked());
}

TEST_F(HedgingActionTest, AFailedHookIsToldKeepsTheLockAndEndsTheRun) {
  struct Case {
    bool open;
    const char* key;
    const char* prefix;
  };
  for (const Case& c : {Case{true, "openError", "开仓出错\n"}, Case{false, "closeError", "平仓出错\n"}}) {
    const auto hedge = bare_hedge();
    hedge->on_hook = [] { throw std::runtime_error("the leg could not be placed"); };
    channel->logs.clear();
    if (c.open) {
      run(hedge->open_high(1, 1, std::nullopt));
    } else {
      run(hedge->close_low(1, 1, std::nullopt));
    }
    drain();
    const std::vector<Json> errors = logs_of(c.key);
    ASSERT_EQ(errors.size(), 1u) << c.key;
    EXPECT_EQ(errors[0]["log_type"], "processError");
    const std::string error = errors[0]["params"]["error"].get<std::string>();
    EXPECT_EQ(error.rfind("the leg could not be placed", 0), 0u) << error;
    EXPECT_TRUE(hedge->order_locked());
    EXPECT_FALSE(hedge->run_state());
    EXPECT_EQ(hedge->stop_by_self, true);
    EXPECT_EQ(hedge->stop_params["log_key"], c.key);
    EXPECT_EQ(hedge->stop_params["params"]["error"], error);
    EXPECT_TRUE(hedge->primary.order->is_stopping);
    // Nothing trades again, even when the run is started once more.
    hedge->core.run_state = true;
    hedge->on_hook = nullptr;
    run(hedge->open_high(1, 1, std::nullopt));
    EXPECT_EQ(hedge->calls.size(), 1u);
  }
}

TEST_F(HedgingActionTest, StopAndPauseBringTheRunDownWithoutTouchingTheLock) {
  const auto hedge = bare_hedge();
  ASSERT_TRUE(hedge->lock_for_order());
  run(hedge->close_process(nullptr));
  EXPECT_FALSE(hedge->run_state());
  EXPECT_TRUE(hedge->is_stopping);
  EXPECT_TRUE(hedge->primary.order->is_stopping);
  EXPECT_TRUE(hedge->secondary.order->is_stopping);
  EXPECT_TRUE(hedge->order_locked());
  EXPECT_FALSE(hedge->stop_by_self);
}

TEST_F(HedgingActionTest, TheStopsTellTheirReasonAndTheirVerdict) {
  struct Case {
    const char* name;
    std::function<asio::awaitable<void>(ProbeHedge&)> stop;
    std::string key;
    Json params;
    bool stop_by_self;
  };
  const auto log_error = [](const char* key) {
    return std::make_exception_ptr(LogException({.log_key = key, .params = Json{{"a", 1}}, .print_str = "text"}));
  };
  const std::vector<Case> cases = {
      {"finish, balances",
       [](ProbeHedge& h) { return h.finish(nullptr, Json(0.123456785), Json(10)); },
       "stopForNotEnough",
       Json{{"now_balance", 0.12345679}, {"limit_balance", 10.0}},
       true},
      {"finish, refusal",
       [log_error](ProbeHedge& h) { return h.finish(log_error("cancelByMinAmount")); },
       "cancelByMinAmount",
       Json{{"a", 1}},
       true},
      {"balance short",
       [](ProbeHedge& h) { return h.not_enough_balance(true, nullptr, Json(20), Json(5)); },
       "stopByBalance",
       Json{{"now_balance", 5.0}, {"limit_balance", 20.0}},
       false},
      {"position short before the first action",
       [log_error](ProbeHedge& h) { return h.not_enough_balance(true, log_error("positionNotEnough")); },
       "positionNotEnoughFirst",
       Json{{"a", 1}},
       false},
      {"position zero",
       [](ProbeHedge& h) { return h.not_enough_position_first(h.secondary.order); },
       "positionNotEnoughFirst",
       nullptr,
       false},
  };
  for (const Case& c : cases) {
    const auto hedge = bare_hedge();
    channel->logs.clear();
    run(c.stop(*hedge));
    drain();
    EXPECT_FALSE(hedge->run_state()) << c.name;
    EXPECT_EQ(hedge->stop_by_self, c.stop_by_self) << c.name;
    const std::vector<Json> told = logs_of(c.key);
    ASSERT_EQ(told.size(), 1u) << c.name;
    if (!c.params.is_null()) EXPECT_EQ(told[0]["params"], c.params) << c.name;
  }
  // After the first action a position shortage is told as it is.
  const auto later = bare_hedge();
  later->check_first_open_close = false;
  channel->logs.clear();
  run(later->not_enough_balance(true, log_error("positionNotEnough")));
  drain();
  EXPECT_EQ(logs_of("positionNotEnough").size(), 1u);
}

TEST_F(HedgingActionTest, TheWaitEndsAtOnceWithTheRunAndAStepOfZeroStillEnds) {
  const auto hedge = bare_hedge();
  const double started = time.now();
  run(hedge->core.sleep(3, 0));
  EXPECT_NEAR(time.now() - started, 3, 0.01);
  bool done = false;
  const auto long_wait = [](std::shared_ptr<ProbeHedge> h) -> asio::awaitable<void> { co_await h->core.sleep(100); };
  in_background(long_wait(hedge), done);
  advance(2.5);
  EXPECT_FALSE(done);
  // The stop ends the wait itself, not the step under way.
  hedge->core.run_state = false;
  advance(0);
  EXPECT_TRUE(done);
}

TEST_F(HedgingActionTest, ProgressReportsGoThroughTheLegs) {
  const auto hedge = bare_hedge();
  hedge->send_for_open(101, 100);
  hedge->send_for_close(100.005, 100);
  hedge->open_finish(Json{{"sheet", 0.5}, {"price", 101}}, hedge->primary.identifier, hedge->primary.order);
  hedge->close_finish(Json{{"sheet", 0}, {"price", 0}}, hedge->secondary.identifier, hedge->secondary.order);
  hedge->close_finish(nullptr, hedge->secondary.identifier, hedge->secondary.order);
  drain();
  ASSERT_EQ(logs_of("openStart").size(), 1u);
  EXPECT_EQ(logs_of("openStart")[0]["params"], (Json{{"ratio", "1.0"}}));
  // A tie rounds to the even digit of the double: 0.0 rather than 0.0001.
  EXPECT_EQ(logs_of("closeStart")[0]["params"], (Json{{"ratio", "0.0"}}));
  ASSERT_EQ(logs_of("tradingOpenFinish").size(), 1u);
  EXPECT_EQ(logs_of("tradingOpenFinish")[0]["params"], (Json{{"sheet", "0.5"}, {"price", "101"}}));
  EXPECT_TRUE(logs_of("tradingCloseFinish").empty());
  EXPECT_THROW(hedge->send_for_open(1, 0), std::invalid_argument);
}

TEST_F(HedgingActionTest, TheFinishStateWaitsForQuietAfterABurstOfStarts) {
  const auto hedge = bare_hedge();
  run(hedge->send_create_start());
  run(hedge->send_create_finish());
  advance(5);
  run(hedge->send_create_start());
  run(hedge->send_create_finish());
  advance(9);
  EXPECT_EQ(states(), (std::vector<std::string>{"start", "start"}));
  advance(4);
  EXPECT_EQ(states(), (std::vector<std::string>{"start", "start", "finish"}));
  EXPECT_FALSE(hedge->is_sending_stop);
}

// A phase that starts and ends while the last finish is still on its way to
// the host is told finished too, once it has been quiet in its turn.
TEST_F(HedgingActionTest, APhaseEndingWhileTheLastFinishIsSentIsToldFinishedToo) {
  const auto hedge = bare_hedge();
  channel->state_wait = std::chrono::milliseconds(3000);
  run(hedge->send_create_start());
  run(hedge->send_create_finish());
  advance(11.5);
  ASSERT_EQ(states(), (std::vector<std::string>{"start", "finish"}));
  run(hedge->send_create_start());
  run(hedge->send_create_finish());
  advance(20);
  EXPECT_EQ(states(), (std::vector<std::string>{"start", "finish", "start", "finish"}));
  EXPECT_FALSE(hedge->is_sending_stop);
}

// One phase ends while the run is up: its waiter is handed off and begins
// only at the loop's next turn. In the same step the run stops and the other
// phase ends, whose finish is told at once and covers both; the handed-off
// waiter, finding the place free, tells no second one.
TEST_F(HedgingActionTest, AWaiterBegunAfterTheFinishThatCoversItsPhaseTellsNothing) {
  const auto hedge = bare_hedge();
  run(hedge->send_create_start());
  run(hedge->send_create_start());
  const auto end_stop_end = [](std::shared_ptr<ProbeHedge> h) -> asio::awaitable<void> {
    co_await h->send_create_finish();
    h->core.run_state = false;
    co_await h->send_create_finish();
  };
  run(end_stop_end(hedge));
  advance(2);
  EXPECT_EQ(states(), (std::vector<std::string>{"start", "start", "finish"}));
  EXPECT_FALSE(hedge->is_sending_stop);
  EXPECT_EQ(hedge->core.tasks.size(), 0u);
}

// The run ends while the finish waits, and its exit stops the hand-offs
// before the waiter's next look: the waiter still tells "finish", before the
// exit's end of the hand-offs is over. An action that ends after that tells
// it at once.
TEST_F(HedgingActionTest, TheFinishStateIsToldWhenTheRunEndsWhileItWaits) {
  const auto hedge = bare_hedge();
  run(hedge->send_create_start());
  run(hedge->send_create_finish());
  advance(2);
  ASSERT_EQ(states(), (std::vector<std::string>{"start"}));
  hedge->core.run_state = false;
  hedge->core.tasks.request_stop();
  advance(1);
  EXPECT_EQ(states(), (std::vector<std::string>{"start", "finish"}));
  EXPECT_FALSE(hedge->is_sending_stop);
  EXPECT_EQ(hedge->core.tasks.size(), 0u);

  hedge->is_creating = true;
  run(hedge->send_create_finish());
  EXPECT_EQ(states(), (std::vector<std::string>{"start", "finish", "finish"}));
  EXPECT_FALSE(hedge->is_creating);
}

TEST_F(HedgingActionTest, AResetIsCheckedWholeBeforeAnythingChanges) {
  const auto hedge = bare_hedge();
  hedge->open_op_type = "and";
  hedge->open_fee_ratio = 0.001;
  run(hedge->reset_conf(Json{{"number", "4"},
                              {"open_ratio", 0.02},
                              {"close_ratio", "abc"},
                              {"openFeeRate", ""},
                              {"closeOperator", "or"},
                              {"closeFeeRate", 0.0005}}));
  EXPECT_EQ(hedge->max_number, 4);
  EXPECT_EQ(hedge->open_pct, 0.02);
  EXPECT_EQ(hedge->high_open_pct, 0.02);
  EXPECT_EQ(hedge->high_close_pct, 0.002);
  EXPECT_FALSE(hedge->open_fee_ratio);
  EXPECT_EQ(hedge->open_op_type, "and");
  EXPECT_EQ(hedge->close_op_type, "or");
  EXPECT_EQ(hedge->close_fee_ratio, 0.0005);

  struct Case {
    Json reset;
    std::string param;
    bool number_log;
  };
  for (const Case& c : {Case{Json{{"number", 0}, {"open_ratio", 0.05}}, "number", true},
                        Case{Json{{"open_ratio", 0.05}}, "number", true},
                        Case{Json{{"number", 7}, {"open_ratio", 0.05}, {"openFeeRate", "x"}}, "openFeeRate", false},
                        Case{Json{{"number", 7}, {"closeOperator", "xor"}}, "closeOperator", false}}) {
    channel->logs.clear();
    const auto refusal = refusal_of(hedge->reset_conf(c.reset));
    drain();
    EXPECT_EQ(refusal.code, 10016);
    EXPECT_EQ(refusal.params, (Json{{"param", c.param}}));
    EXPECT_EQ(logs_of("numberError").size(), c.number_log ? 1u : 0u) << c.param;
    EXPECT_EQ(hedge->max_number, 4) << c.param;
    EXPECT_EQ(hedge->high_open_pct, 0.02) << c.param;
    EXPECT_EQ(hedge->close_op_type, "or") << c.param;
  }
}

TEST_F(HedgingActionTest, ARunEndsAtTheRunnerWithItsVerdict) {
  struct Case {
    const char* name;
    bool hook_fails;
    bool is_stop;
    Json log_key;
  };
  for (const Case& c : {Case{"stopped by the host", false, true, nullptr},
                        Case{"a failed opening", true, true, "openError"}}) {
    const auto hedge = bare_hedge();
    hedge->core.run_state = false;
    hedge->max_number = 1;
    if (c.hook_fails) hedge->on_hook = [] { throw std::runtime_error("no order"); };
    runner->close_responses.clear();
    runner->command_closes = 0;
    bool done = false;
    in_background(hedge->start(nullptr), done);
    advance(0.5);
    EXPECT_TRUE(hedge->run_state()) << c.name;
    EXPECT_FALSE(done) << c.name;
    set_books(102, 102.1, 100, 100.5);
    advance(3);
    if (!c.hook_fails) run(hedge->close_process(nullptr));
    advance(5);
    ASSERT_TRUE(done) << c.name;
    EXPECT_FALSE(hedge->calls.empty()) << c.name;
    ASSERT_EQ(runner->close_responses.size(), 1u) << c.name;
    EXPECT_EQ(runner->close_responses[0].is_stop, c.is_stop) << c.name;
    EXPECT_EQ(runner->close_responses[0].stop_params.value("log_key", Json(nullptr)), c.log_key) << c.name;
    // Ended by the host's command, the runner's own flag tells a stop from a pause.
    EXPECT_EQ(runner->command_closes, c.hook_fails ? 0 : 1) << c.name;
    EXPECT_TRUE(hedge->all_process.empty()) << c.name;
    EXPECT_FALSE(channel->of_type("info").empty());
    EXPECT_EQ(hedge->subscriptions,
              (std::vector<std::string>{"sub primary", "sub secondary", "unsub primary", "unsub secondary"}));
  }
}

// The runner keeps a paused strategy and starts the same hedge again on the
// host's next start. That run reports its own end: one the runner's stop
// ends is the runner's to judge, not the pause of the run before.
TEST_F(HedgingActionTest, ARunAfterAPauseReportsItsOwnEnd) {
  const auto hedge = bare_hedge();
  hedge->core.run_state = false;
  hedge->max_number = 1000;
  runner->close_responses.clear();
  runner->command_closes = 0;
  bool first = false;
  in_background(hedge->start(nullptr), first);
  advance(0.5);
  run(hedge->not_enough_balance(false));
  advance(5);
  ASSERT_TRUE(first);
  ASSERT_EQ(runner->close_responses.size(), 1u);
  EXPECT_FALSE(runner->close_responses[0].is_stop) << "paused by itself";

  bool second = false;
  in_background(hedge->start(nullptr), second);
  advance(0.5);
  EXPECT_TRUE(hedge->run_state());
  run(hedge->close_process(nullptr));
  advance(5);
  ASSERT_TRUE(second);
  ASSERT_EQ(runner->close_responses.size(), 2u) << "the second run's end reaches the runner";
  EXPECT_EQ(runner->command_closes, 1) << "judged by the runner, not by the earlier pause";
}

// A hedge whose funding refresh takes `refresh_seconds` and notes the steady
// time each one began.
class SlowFundingHedge : public ProbeHedge {
 public:
  using ProbeHedge::ProbeHedge;
  double refresh_seconds = 0;
  std::vector<double> began;
  asio::awaitable<void> update_fund_ratio() override {
    began.push_back(core.clocks.steady());
    co_await core.sleep(refresh_seconds);
  }
};

// The refresh runs at the start and then every interval of steady time: a
// refresh that takes a third of it does not put the next one off, and the
// one-second passes between do not add up to a later one.
TEST_F(HedgingActionTest, ASlowFundingRefreshKeepsTheNextOneToItsPeriod) {
  const auto hedge = bare_hedge<SlowFundingHedge>();
  hedge->core.run_state = false;
  hedge->fund_update_interval = 60;
  hedge->refresh_seconds = 20;
  run(hedge->start_run());
  advance(200);
  ASSERT_EQ(hedge->began.size(), 4u);
  for (std::size_t i = 1; i < hedge->began.size(); ++i) {
    const double gap = hedge->began[i] - hedge->began[i - 1];
    EXPECT_GE(gap, 60) << i;
    EXPECT_LE(gap, 61) << i;
  }
  // A pending pair switch holds the refresh back; once it is over the refresh comes at once.
  hedge->primary.change_order = true;
  advance(70);
  EXPECT_EQ(hedge->began.size(), 4u);
  EXPECT_EQ(hedge->primary.change_process_list.count("update_fund_ratio"), 1u);
  hedge->primary.change_order = false;
  advance(1);
  EXPECT_EQ(hedge->began.size(), 5u);
  run(hedge->close_process(nullptr));
  advance(1);
  EXPECT_EQ(hedge->core.tasks.size(), 0u);
}

}  // namespace

namespace {

// A hedge whose new order objects are the fixture's spot objects on the new pair.
class SwitchHedge : public ProbeHedge {
 public:
  using ProbeHedge::ProbeHedge;
  std::vector<std::string> made;
  asio::awaitable<dao_v2::common::order_base::OrderPtr> create_new_order(
      dao_v2::strategy::common::hedging_base::HedgeLeg&, std::string identifier) override {
    made.push_back(identifier);
    auto order = std::make_shared<support::spot_grid_fixture::ScriptedSpotOrder>(
        std::weak_ptr<void>(), conn_dao, identifier, std::string("key-1"), std::string("quant"), nullptr,
        std::nullopt);
    order->symbol = "BTCUSDT";
    order->dao = primary.dao;
    co_return order;
  }
};

class HedgingSwitchTest : public HedgingFixture {
 protected:
  // The relay now names the primary leg's symbol under another identifier.
  std::shared_ptr<SwitchHedge> repointed() {
    const auto hedge = bare_hedge<SwitchHedge>();
    const auto& old_order = hedge->primary.order;
    runner->engine->get<dao::coin::CoinContext>().map_symbol(
        dao::coin::Coin::symbol_key(lib::value_text::str(old_order->market_type), old_order->trade_type, "BTCUSDT"),
        "btcusdt:binance2");
    old_order->symbol = "BTCUSDT-OLD";
    return hedge;
  }
};

TEST_F(HedgingSwitchTest, ALegMovesToThePairItsSymbolNames) {
  const auto hedge = repointed();
  const auto old_order = hedge->primary.order;
  EXPECT_TRUE(run(hedge->check_primary_identifier()));
  EXPECT_EQ(hedge->primary.identifier, "btcusdt:binance2");
  EXPECT_NE(hedge->primary.order, old_order);
  EXPECT_EQ(hedge->made, (std::vector<std::string>{"btcusdt:binance2"}));
  EXPECT_EQ(hedge->subscriptions, (std::vector<std::string>{"unsub primary", "sub primary"}));
  EXPECT_FALSE(hedge->primary.change_order);
  EXPECT_FALSE(hedge->order_locked());
  EXPECT_EQ(channel->of_type("info").back()["primary"]["identifier"], "btcusdt:binance2");
  // On its pair: nothing to do.
  EXPECT_FALSE(run(hedge->check_primary_identifier()));
  EXPECT_FALSE(run(hedge->check_secondary_identifier()));
}

TEST_F(HedgingSwitchTest, ASwitchWaitsForTheActionInFlightAndGivesUpAfterItsLimit) {
  const auto hedge = repointed();
  hedge->switch_wait_limit = 5;
  ASSERT_TRUE(hedge->lock_for_order());
  bool done = false;
  in_background([](std::shared_ptr<SwitchHedge> h) -> asio::awaitable<void> {
    co_await h->check_primary_identifier();
  }(hedge), done);
  advance(3);
  EXPECT_FALSE(done);
  EXPECT_TRUE(hedge->made.empty());
  // The release hands the lock straight to the waiting switch.
  hedge->unlock_for_order();
  drain();
  EXPECT_TRUE(done);
  EXPECT_EQ(hedge->primary.identifier, "btcusdt:binance2");

  // A stop ends the wait at once, with no time gone by.
  const auto stopped = repointed();
  ASSERT_TRUE(stopped->lock_for_order());
  bool given_up = false;
  in_background([](std::shared_ptr<SwitchHedge> h) -> asio::awaitable<void> {
    co_await h->check_primary_identifier();
  }(stopped), given_up);
  drain();
  EXPECT_FALSE(given_up);
  stopped->core.run_state = false;
  drain();
  EXPECT_TRUE(given_up);
  EXPECT_TRUE(stopped->made.empty());
  EXPECT_EQ(stopped->order_lock.waiting(), 0u);

  const auto held = repointed();
  held->switch_wait_limit = 5;
  ASSERT_TRUE(held->lock_for_order());
  EXPECT_FALSE(run(held->check_primary_identifier()));
  EXPECT_EQ(held->primary.identifier, support::hedging_fixture::SPOT_ID);
  EXPECT_TRUE(held->made.empty());
  EXPECT_TRUE(held->order_locked());
}

// A switch whose steps after the new leg's build fail: the new leg is
// closed and the old one trades on, its book subscribed again; when even that
// fails the leg has no book and the run ends as the hedge's own stop.
class FlakySwitchHedge : public SwitchHedge {
 public:
  using SwitchHedge::SwitchHedge;
  // The subscription steps that raise: "unsub old", "sub new", "sub old".
  std::set<std::string> failing;
  dao_v2::common::order_base::OrderPtr old_order, new_order;
  asio::awaitable<dao_v2::common::order_base::OrderPtr> create_new_order(
      dao_v2::strategy::common::hedging_base::HedgeLeg& leg, std::string identifier) override {
    old_order = leg.order;
    new_order = co_await SwitchHedge::create_new_order(leg, std::move(identifier));
    co_return new_order;
  }
  asio::awaitable<void> sub_websocket_order_data(dao_v2::strategy::common::hedging_base::HedgeLeg& leg) override {
    if (failing.count(leg.order == new_order ? "sub new" : "sub old")) throw std::runtime_error("no book");
    return SwitchHedge::sub_websocket_order_data(leg);
  }
  asio::awaitable<void> unsub_websocket_order_data(dao_v2::strategy::common::hedging_base::HedgeLeg& leg) override {
    if (failing.count("unsub old")) throw std::runtime_error("the book cannot be released");
    return SwitchHedge::unsub_websocket_order_data(leg);
  }
};

TEST_F(HedgingSwitchTest, AReplacementThatFailsALaterStepIsClosedAndTheOldLegKept) {
  struct Case {
    std::set<std::string> failing;
    std::vector<std::string> subscriptions;
    bool runs_on;
  };
  for (const Case& c : {Case{{"unsub old"}, {}, true}, Case{{"sub new"}, {"unsub primary", "sub primary"}, true},
                        Case{{"sub new", "sub old"}, {"unsub primary"}, false}}) {
    SCOPED_TRACE(*c.failing.begin() + " " + std::to_string(c.failing.size()));
    const auto hedge = bare_hedge<FlakySwitchHedge>();
    runner->engine->get<dao::coin::CoinContext>().map_symbol(
        dao::coin::Coin::symbol_key(lib::value_text::str(hedge->primary.order->market_type),
                                    hedge->primary.order->trade_type, "BTCUSDT"),
        "btcusdt:binance2");
    hedge->primary.order->symbol = "BTCUSDT-OLD";
    hedge->failing = c.failing;
    channel->logs.clear();
    EXPECT_FALSE(run(hedge->check_primary_identifier()));
    ASSERT_TRUE(hedge->new_order);
    EXPECT_EQ(hedge->primary.order, hedge->old_order);
    EXPECT_EQ(hedge->primary.identifier, support::hedging_fixture::SPOT_ID);
    EXPECT_EQ(hedge->primary.dao, hedge->old_order->dao);
    EXPECT_EQ(std::static_pointer_cast<support::spot_grid_fixture::ScriptedSpotOrder>(hedge->new_order)->closes, 1);
    EXPECT_EQ(hedge->subscriptions, c.subscriptions);
    EXPECT_FALSE(hedge->order_locked());
    EXPECT_EQ(hedge->run_state(), c.runs_on);
    if (c.runs_on) {
      EXPECT_FALSE(hedge->stop_by_self);
      EXPECT_TRUE(logs_of("processError").empty());
    } else {
      EXPECT_EQ(hedge->stop_by_self, std::optional<bool>(true));
      EXPECT_EQ(hedge->stop_params["log_key"], "processError");
      EXPECT_EQ(logs_of("processError").size(), 1u);
    }
  }
}

// A whole run whose spread loop waits in a pair switch for the lock an action
// holds: the host's stop ends the wait at once, the action gives the lock
// back as it ends, and the close report follows at once, nothing switched.
TEST_F(HedgingSwitchTest, AStopDuringTheLockWaitReachesTheCloseReportAtOnce) {
  const auto hedge = repointed();
  hedge->core.run_state = false;
  hedge->switch_wait_limit = 60;
  runner->close_responses.clear();
  runner->command_closes = 0;
  bool done = false;
  in_background(hedge->start(nullptr), done);
  drain();
  ASSERT_TRUE(hedge->run_state());
  ASSERT_TRUE(hedge->lock_for_order());
  advance(3.5);
  ASSERT_EQ(hedge->order_lock.waiting(), 1u) << "the switch waits for the lock";
  EXPECT_FALSE(done);
  run(hedge->close_process(nullptr));
  hedge->unlock_for_order();
  advance(0.1);
  EXPECT_EQ(hedge->order_lock.waiting(), 0u);
  EXPECT_TRUE(done);
  EXPECT_EQ(runner->close_responses.size(), 1u);
  EXPECT_EQ(runner->command_closes, 1);
  EXPECT_TRUE(hedge->made.empty());
  EXPECT_EQ(hedge->primary.identifier, support::hedging_fixture::SPOT_ID);
}

}  // namespace
