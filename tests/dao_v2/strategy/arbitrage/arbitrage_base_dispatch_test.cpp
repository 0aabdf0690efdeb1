// The open and close operations: the legs in role order under the order
// lock, the close gate on the legs' amounts, a failed hook turned into a
// stop that completes, and the order-phase state reports around a step.
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/arbitrage_fixture.h"

namespace {

using support::arbitrage_fixture::ArbitrageFixture;
using support::arbitrage_fixture::SPOT_ID;
using support::arbitrage_fixture::SWAP_ID;
using lib::Json;

class ArbitrageDispatchTest : public ArbitrageFixture {
 protected:
  void hold_amounts() {
    arb->primary_config["amount"] = "1";
    arb->secondary_config["amount"] = "2";
  }
};

TEST_F(ArbitrageDispatchTest, EachOperationHandsTheLegsInItsRoleOrderAndFreesTheLock) {
  struct Case {
    const char* name;
    std::function<asio::awaitable<void>(support::arbitrage_fixture::ProbeArbitrage&)> operation;
    const char* hook;
    const char* first_leg;
    double first_price;
  };
  const std::vector<Case> cases = {
      {"open high", [](auto& s) { return s.open_high(10, 20, 0.01); }, "_open", SPOT_ID, 10},
      {"open low", [](auto& s) { return s.open_low(10, 20, 0.01); }, "_open", SWAP_ID, 20},
      {"close high", [](auto& s) { return s.close_high(10, 20, 0.01); }, "_close", SPOT_ID, 10},
      {"close low", [](auto& s) { return s.close_low(10, 20, std::nullopt); }, "_close", SWAP_ID, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bare_arb();
    hold_amounts();
    run(c.operation(*arb));
    ASSERT_EQ(arb->calls.size(), 1u);
    const auto& call = arb->calls[0];
    EXPECT_EQ(call.hook, c.hook);
    EXPECT_EQ(call.first_leg, c.first_leg);
    EXPECT_EQ(call.first_price, c.first_price);
    EXPECT_EQ(call.second_price, c.first_price == 10 ? 20 : 10);
    EXPECT_TRUE(call.locked);
    EXPECT_EQ(call.close_multiple, 1);
    EXPECT_FALSE(call.first_price_type.has_value());
    EXPECT_FALSE(call.check_end);
    EXPECT_FALSE(arb->order_state);
  }
}

TEST_F(ArbitrageDispatchTest, AnOperationThatCannotRunChangesNothing) {
  struct Case {
    const char* name;
    std::function<void(support::arbitrage_fixture::ProbeArbitrage&)> setup;
    bool close;
  };
  const std::vector<Case> cases = {
      {"lock held", [](auto& s) { s.order_state = true; }, false},
      {"not running", [](auto& s) { s.core.run_state = false; }, false},
      {"primary amount 0", [](auto& s) { s.primary_config["amount"] = "0"; }, true},
      {"secondary amount negative", [](auto& s) { s.secondary_config["amount"] = "-1"; }, true},
      {"amount unreadable", [](auto& s) { s.primary_config["amount"] = "abc"; }, true},
      {"amount missing", [](auto& s) { s.secondary_config.erase("amount"); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bare_arb();
    hold_amounts();
    c.setup(*arb);
    const bool lock_before = arb->order_state;
    if (c.close) {
      run(arb->close_high(1, 1, std::nullopt));
      run(arb->close_low(1, 1, std::nullopt));
    } else {
      run(arb->open_high(1, 1, std::nullopt));
      run(arb->open_low(1, 1, std::nullopt));
    }
    EXPECT_TRUE(arb->calls.empty());
    EXPECT_EQ(arb->order_state, lock_before);
    EXPECT_TRUE(channel->logs.empty());
  }
}

TEST_F(ArbitrageDispatchTest, AFailedHookIsReportedStopsTheStrategyAndFreesTheLock) {
  bare_arb();
  arb->on_open = [] { throw std::runtime_error("leg refused"); };
  run(arb->open_high(1, 1, std::nullopt));
  const auto errors = logs_of("processError");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["log_type"], "processError");
  EXPECT_EQ(errors[0]["params"]["error"].get<std::string>().rfind("leg refused", 0), 0u);
  EXPECT_EQ(arb->strategy_status, "processError");
  EXPECT_FALSE(arb->core.run_state);
  EXPECT_EQ(arb->stop_msg_key, "processError");
  EXPECT_EQ(arb->fail_message->rfind("程序内部错误 leg refused", 0), 0u);
  EXPECT_FALSE(arb->order_state);
  // Stopped: nothing trades again.
  arb->on_open = nullptr;
  run(arb->open_high(1, 1, std::nullopt));
  EXPECT_EQ(arb->calls.size(), 1u);
}

TEST_F(ArbitrageDispatchTest, AFailedHookDuringTheRunLetsTheSpreadLoopEnd) {
  bare_arb();
  arb->on_open = [] { throw std::runtime_error("leg refused"); };
  set_books(101, 102, 99, 100);
  bool ended = false;
  in_background(arb->check_ratio(), ended);
  advance(5);
  EXPECT_EQ(arb->calls.size(), 1u);
  EXPECT_FALSE(arb->core.run_state);
  EXPECT_TRUE(ended);
}

TEST_F(ArbitrageDispatchTest, AFailureWithoutAPrimaryOrderObjectStillStops) {
  bare_arb();
  arb->on_close = [this]() -> Json {
    arb->primary_order = nullptr;
    throw std::runtime_error("gone");
  };
  hold_amounts();
  run(arb->close_low(1, 1, std::nullopt));
  EXPECT_TRUE(logs_of("processError").empty());
  EXPECT_EQ(arb->strategy_status, "processError");
  EXPECT_FALSE(arb->order_state);
}

TEST_F(ArbitrageDispatchTest, StepsCloseTogetherEndInOneFinishAfterTheQuietTime) {
  bare_arb();
  run(arb->send_create_start());
  run(arb->send_create_finish());
  advance(3);
  run(arb->send_create_start());
  run(arb->send_create_finish());
  advance(10);
  EXPECT_EQ(states(), (std::vector<std::string>{"start", "start"}));
  advance(2);
  EXPECT_EQ(states(), (std::vector<std::string>{"start", "start", "finish"}));
  EXPECT_FALSE(arb->is_sending_stop);
  // A step that ends after that finish, with no start between, ends a phase
  // of its own: it is told finished once more, after its own quiet time.
  run(arb->send_create_finish());
  advance(15);
  EXPECT_EQ(states(), (std::vector<std::string>{"start", "start", "finish", "finish"}));
}

TEST_F(ArbitrageDispatchTest, AStopSendsTheFinishAtOnce) {
  bare_arb();
  run(arb->send_create_start());
  run(arb->send_create_finish());
  advance(2);
  arb->core.run_state = false;
  advance(1.5);
  EXPECT_EQ(states(), (std::vector<std::string>{"start", "finish"}));
}

TEST_F(ArbitrageDispatchTest, TheSpreadLinesCarryTheRatioAndItsPercent) {
  bare_arb();
  run(arb->send_for_open(101, 100));
  run(arb->send_for_close(99, 100));
  const auto open = logs_of("openStart");
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0]["params"]["ratio"], "1.0");
  EXPECT_EQ(open[0]["trading_name"], "");
  const auto close = logs_of("closeStart");
  ASSERT_EQ(close.size(), 1u);
  EXPECT_EQ(close[0]["params"]["ratio"], "-1.0");
}

}  // namespace

// A leg's order that failed keeps every opening back (a maker-first round
// would place its maker leg alone), while closings still run; the next run
// clears it.
TEST_F(ArbitrageDispatchTest, AFailedLegOrderKeepsOpeningsBackUntilTheNextRun) {
  bare_arb();
  hold_amounts();
  arb->process_error = true;
  run(arb->open_high(10, 20, 0.01));
  run(arb->open_low(10, 20, 0.01));
  EXPECT_TRUE(arb->calls.empty());
  EXPECT_FALSE(arb->order_state);
  run(arb->close_high(10, 20, 0.01));
  ASSERT_EQ(arb->calls.size(), 1u);
  EXPECT_EQ(arb->calls[0].hook, "_close");

  run(arb->start_run_async_process_list());
  EXPECT_FALSE(arb->process_error);
  run(arb->open_high(10, 20, 0.01));
  ASSERT_EQ(arb->calls.size(), 2u);
  EXPECT_EQ(arb->calls[1].hook, "_open");
  arb->core.run_state = false;
  advance(3);
}

// The close-out at exit waits for an operation in flight to free the lock,
// then runs its rounds holding it, and frees it at the end.
TEST_F(ArbitrageDispatchTest, TheCloseOutWaitsForAnOperationInFlightAndHoldsTheLock) {
  bare_arb();
  set_books(101, 102, 99, 100);
  hold_amounts();
  arb->sell_when_stopped = "1";
  arb->on_close = [this]() -> Json {
    hold_amounts();
    arb->primary_config["amount"] = "0";
    return true;
  };
  arb->core.run_state = false;
  arb->order_state = true;  // an opening still placing its legs
  bool done = false;
  in_background(arb->close_all(), done);
  advance(5);
  EXPECT_FALSE(done);
  EXPECT_TRUE(arb->calls.empty());
  arb->order_state = false;
  advance(1.5);
  EXPECT_TRUE(done);
  ASSERT_EQ(arb->calls.size(), 1u);
  EXPECT_TRUE(arb->calls[0].locked);
  EXPECT_FALSE(arb->order_state);
  EXPECT_TRUE(logs_of("processError").empty());
}
