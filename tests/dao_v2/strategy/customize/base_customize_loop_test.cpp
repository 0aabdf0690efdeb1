// The main loop's passes: one signal per pass, oldest first; its checks and
// the outcome of each refusal; the log line of a signal not recognised; a
// repeated delivery dropped; the counted fill check; a pass without a price;
// a failing pass ending the strategy.
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/customize_fixture.h"
#include "support/fake_order_dao.h"

namespace {

using dao_v2::strategy::customize::BaseCustomize;
using dao_v2::strategy::customize::OpAndSide;
using lib::Json;
using support::customize_fixture::CustomizeFixture;
using support::customize_fixture::HASH;
using support::customize_fixture::script_signal;
using support::fake_order_dao::order_with;

// An "enter_long" signal "s1" whose `key` is `value`.
Json signal_with(const char* key, Json value) {
  Json signal = script_signal("enter_long", "s1");
  signal[key] = std::move(value);
  return signal;
}

class LoopTest : public CustomizeFixture {
 protected:
  std::shared_ptr<support::customize_fixture::ScriptedCustomize> priced_strategy() {
    bare_strategy();
    dao_v2::strategy::customize::SignalOrderConfig market{"market", 1, "cont", false};
    for (const char* key : {"enter_long_", "exit_long_", "enter_short_", "exit_short_"}) {
      strategy->order_config[key] = market;
    }
    strategy->order_config["enter_long_7"] = {"market", 2, "usd", true};
    push_ticker(100);
    return strategy;
  }
  // A pass, made from the timers of the strategy's latest make.
  void pass() {
    if (!timers || timers_of != strategy.get()) {
      timers.emplace(strategy->loop_timers());
      timers_of = strategy.get();
    }
    run(strategy->main_pass(*timers));
  }
  // The single outcome record of `id`.
  Json outcome_of(const std::string& id) {
    const Json& list = strategy->new_signal_list[id];
    EXPECT_EQ(list.size(), 1u);
    return list.empty() ? Json() : list[0];
  }
  std::optional<BaseCustomize::LoopTimers> timers;
  const void* timers_of = nullptr;
};

TEST_F(LoopTest, OneSignalPerPassOldestFirst) {
  priced_strategy();
  strategy->signal_list.push_back(script_signal("ENTER_LONG", "s1").dump());
  strategy->signal_list.push_back(script_signal("enter_long_amount", "s2", "7"));
  pass();
  ASSERT_EQ(strategy->size_asks.size(), 1u);
  EXPECT_EQ(strategy->signal_list.size(), 1u);
  const auto& first = strategy->size_asks[0];
  EXPECT_EQ(first.unit_symbol, "cont");
  EXPECT_EQ(first.amount, 1);
  EXPECT_EQ(first.side, "bid");
  EXPECT_EQ(first.op, "open");
  EXPECT_EQ(first.signal_type, "enter_long");
  EXPECT_EQ(first.signal_id, "s1");
  pass();
  ASSERT_EQ(strategy->size_asks.size(), 2u);
  EXPECT_EQ(strategy->size_asks[1].unit_symbol, "usd");
  EXPECT_TRUE(strategy->size_asks[1].allow_global_positions);
  EXPECT_TRUE(strategy->signal_list.empty());
}

TEST_F(LoopTest, RefusedSignalsLeaveTheirOutcome) {
  struct Case {
    std::string name;
    Json signal;
    std::string log_key;
    std::string action;
  };
  const std::vector<Case> cases = {
      {"an order action without its command id", script_signal("enter_long_amount", "s1"),
       "customizeNotHaveOrderConfig", "ENTER_LONG"},
      {"a command id without its command", script_signal("exit_long_percent", "s1", "9"),
       "customizeNotHaveOrderConfig", "EXIT_LONG"},
      {"an action not in the table", script_signal("buy", "s1"), "customizeSignTypeNotSupport", "BUY"},
      {"an action the market refuses", script_signal("exit_short", "s1"), "customizeSignTypeNotSupport",
       "EXIT_SHORT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    priced_strategy();
    strategy->unsupported = {"exit_short"};
    strategy->signal_list.push_back(c.signal);
    pass();
    const Json record = outcome_of("s1");
    EXPECT_EQ(record["log_key"], c.log_key);
    EXPECT_EQ(record["action"], c.action);
    EXPECT_EQ(record["status"], "4");
    EXPECT_EQ(record["type"], "0");
    EXPECT_TRUE(strategy->size_asks.empty());
  }
}

TEST_F(LoopTest, MalformedOrForeignSignalsAreOnlyLogged) {
  const Json foreign = signal_with("hash", "other");
  const Json numeric_action = signal_with("action", 5);
  const Json numeric_script = signal_with("script_id", 7);
  const Json other_method = signal_with("method", "trading_view");
  const std::vector<Json> cases = {foreign, numeric_action, numeric_script, other_method, "[1, 2]", "not json", 42};
  for (const Json& signal : cases) {
    SCOPED_TRACE(signal.dump());
    priced_strategy();
    strategy->signal_list.push_back(signal);
    pass();
    EXPECT_TRUE(strategy->signal_list.empty());
    EXPECT_TRUE(strategy->new_signal_list.empty());
    EXPECT_TRUE(strategy->size_asks.empty());
    // Not a failure of the strategy.
    EXPECT_TRUE(strategy->core.run_state);
  }
}

TEST_F(LoopTest, UnrecognisedSignalsLeaveTheirLogLine) {
  struct Case {
    Json signal;
    int unrecognised;  // lines "信号识别失败"
    int unreadable;    // lines "信号处理有误"
  };
  const std::vector<Case> cases = {
      {signal_with("action", 5), 1, 0},
      {signal_with("script_id", 7), 1, 0},
      {signal_with("hash", "other"), 1, 0},
      {"[1, 2]", 1, 0},
      // A text that is no JSON fails before the identity check.
      {"not json", 0, 1},
  };
  priced_strategy();
  int unrecognised = 0;
  int unreadable = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signal.dump());
    strategy->signal_list.push_back(c.signal);
    pass();
    unrecognised += c.unrecognised;
    unreadable += c.unreadable;
    EXPECT_EQ(info_count("信号识别失败"), unrecognised);
    EXPECT_EQ(info_count("信号处理有误 invalid JSON"), unreadable);
  }
  EXPECT_TRUE(strategy->new_signal_list.empty());
  EXPECT_TRUE(strategy->size_asks.empty());
  EXPECT_TRUE(strategy->core.run_state);
}

TEST_F(LoopTest, RepeatedDeliveryIsDroppedWithinTheBound) {
  priced_strategy();
  strategy->max_handled_signal_ids = 2;
  for (const char* id : {"a", "a", "b", "c", "a"}) {
    strategy->signal_list.push_back(script_signal("enter_long", id));
    pass();
  }
  // The second "a" was dropped; the third came after "a" had left the bound.
  ASSERT_EQ(strategy->size_asks.size(), 4u);
  EXPECT_EQ(strategy->handled_signal_ids, Json::array({"c", "a"}));
  // A signal without id is acted on every time and never kept.
  strategy->signal_list.push_back(script_signal("enter_long", nullptr));
  pass();
  strategy->signal_list.push_back(script_signal("enter_long", nullptr));
  pass();
  EXPECT_EQ(strategy->size_asks.size(), 6u);
  EXPECT_TRUE(strategy->new_signal_list.empty());
}

TEST_F(LoopTest, HandledIdsComeBackFromTheSavedRecord) {
  priced_strategy();
  strategy->restore_handled_signal_ids(Json{{"handledSignalIds", "[\"a\", 5, \"b\"]"}});
  EXPECT_EQ(strategy->handled_signal_ids, Json::array({"a", "b"}));
  strategy->signal_list.push_back(script_signal("enter_long", "b"));
  pass();
  EXPECT_TRUE(strategy->size_asks.empty());
  strategy->restore_handled_signal_ids(Json{{"handledSignalIds", 3}});
  EXPECT_TRUE(strategy->handled_signal_ids.empty());
}

TEST_F(LoopTest, CancelAllSignalAnswersByTheCancels) {
  priced_strategy();
  strategy->signal_list.push_back(script_signal("cancel_all_orders", "s1"));
  pass();
  EXPECT_EQ(outcome_of("s1")["log_key"], "noOrdersToCancel");
  EXPECT_EQ(outcome_of("s1")["status"], "4");
  EXPECT_EQ(outcome_of("s1")["action"], "CANCEL_ALL_ORDERS");
  strategy->order_list = Json{{"1", {{"id", "1"}, {"order_id", "o1"}, {"side", "bid"}, {"op", "open"}}}};
  dao->order_replies.push_back(order_with("o1", "canceled"));
  strategy->signal_list.push_back(script_signal("cancel_all_orders", "s2"));
  pass();
  EXPECT_EQ(outcome_of("s2")["log_key"], "cancelOrder");
  EXPECT_EQ(outcome_of("s2")["status"], "5");
  EXPECT_EQ(strategy->checked, std::vector<std::string>({"1"}));
}

TEST_F(LoopTest, FillCheckEveryTwentySecondsOfSteadyTimeAndNotWithoutAPrice) {
  bare_strategy();
  strategy->order_list = Json{{"1", {{"id", "1"}, {"order_id", "o1"}, {"order_price", 100}}}};
  strategy->signal_list.push_back(script_signal("enter_long", "s1"));
  // No price: the pass stops before the signal, but the time goes on.
  dao->on_server_kline = [](const Json&) { return Json::array(); };
  pass();
  for (int i = 0; i < 45; ++i) {
    advance(0.5);
    pass();
  }
  EXPECT_TRUE(strategy->checked.empty());
  EXPECT_EQ(strategy->signal_list.size(), 1u);
  push_ticker(100);
  // The first pass with a price runs the overdue check.
  pass();
  EXPECT_EQ(strategy->checked.size(), 2u);  // highest and lowest: the one entry twice
  advance(19.9);
  pass();
  EXPECT_EQ(strategy->checked.size(), 2u);
  advance(0.1);
  pass();
  EXPECT_EQ(strategy->checked.size(), 4u);
  // Slow passes: the check keeps its period of time, not of passes.
  advance(7);
  pass();
  advance(7);
  pass();
  EXPECT_EQ(strategy->checked.size(), 4u);
  advance(7);
  pass();
  EXPECT_EQ(strategy->checked.size(), 6u);
}

TEST_F(LoopTest, FailingPassEndsTheStrategy) {
  priced_strategy();
  strategy->loop_pass_seconds = 0.5;
  strategy->order_list = Json{{"1", {{"id", "1"}, {"order_id", "o1"}, {"order_price", 100}}}};
  strategy->on_check = [](support::customize_fixture::ScriptedCustomize&, const std::string&) {
    throw std::runtime_error("broken book");
  };
  run(strategy->check_ratio(), 60);
  EXPECT_FALSE(strategy->core.run_state);
  EXPECT_EQ(strategy->stop_msg_key, "processError");
  EXPECT_TRUE(strategy->all_process.empty());
}

TEST_F(LoopTest, OperationAndSideOfEachKey) {
  bare_strategy();
  const std::vector<std::pair<std::string, OpAndSide>> cases = {
      {"enter_long", {"open", "bid"}},   {"exit_long", {"close", "ask"}}, {"enter_short", {"open", "ask"}},
      {"exit_short", {"close", "bid"}},  {"EXIT_SHORT", {}},             {"cancel_all_orders", {}},
  };
  for (const auto& [key, expected] : cases) {
    const OpAndSide got = run(strategy->get_op_and_side(key));
    EXPECT_EQ(got.op, expected.op) << key;
    EXPECT_EQ(got.side, expected.side) << key;
  }
}

}  // namespace
