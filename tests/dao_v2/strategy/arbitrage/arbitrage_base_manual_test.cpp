// The host's manual position operations and the balance warning; the run
// lists: funding refresh, the close-out at exit and new leg order objects.
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/time_util.h"
#include "support/arbitrage_fixture.h"

namespace {

using support::arbitrage_fixture::ArbitrageFixture;
using support::arbitrage_fixture::SPOT_ID;
using support::arbitrage_fixture::SWAP_ID;
using lib::Json;

class ArbitrageManualTest : public ArbitrageFixture {
 protected:
  Json command(Json identifier, Json sheet, Json side) {
    return Json{{"method", "closePosition"}, {"opIdentifier", identifier}, {"opSheet", sheet}, {"orderSide", side}};
  }
};

TEST_F(ArbitrageManualTest, ACommandThatCannotBeQueuedIsRefusedByItsBadKey) {
  struct Case {
    const char* name;
    Json identifier, sheet, side;
    const char* param;
  };
  const std::vector<Case> cases = {
      {"no identifier", nullptr, 1, "bid", "opIdentifier"},
      {"identifier of no leg", "ethusdt:binance", 1, "bid", "opIdentifier"},
      {"size 0", SPOT_ID, 0, "bid", "opSheet"},
      {"size negative", SPOT_ID, -1, "ask", "opSheet"},
      {"size no number", SPOT_ID, "abc", "ask", "opSheet"},
      {"size missing", SPOT_ID, nullptr, "ask", "opSheet"},
      {"no side", SWAP_ID, 1, nullptr, "orderSide"},
      {"unknown side", SWAP_ID, 1, "buy", "orderSide"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bare_arb();
    const auto e = refusal_of(arb->close_position(command(c.identifier, c.sheet, c.side)));
    EXPECT_EQ(e.code, 10016);
    EXPECT_EQ(e.params, (Json{{"param", c.param}}));
    EXPECT_TRUE(arb->op_list.empty());
  }
}

TEST_F(ArbitrageManualTest, QueuedOperationsRunOneAPassInOrderUnderTheLock) {
  bare_arb();
  arb->op_list_limit = 2;
  run(arb->close_position(command(SWAP_ID, "5", "bid")));
  run(arb->close_position(command(SPOT_ID, 0.5, "ask")));
  const auto full = refusal_of(arb->close_position(command(SPOT_ID, 1, "ask")));
  EXPECT_EQ(full.code, 10016);
  ASSERT_EQ(arb->op_list.size(), 2u);
  EXPECT_EQ(arb->op_list.front().to_json(),
            (Json{{"op_type", "opPosition"}, {"identifier", SWAP_ID}, {"sheet", 5.0}, {"side", "bid"}, {"op", "close"}}));

  run(arb->handler_op_thread());  // no books yet: it waits
  EXPECT_TRUE(arb->op_orders.empty());
  set_books(101, 102, 99, 100);
  arb->order_state = true;  // an open holds the legs
  run(arb->handler_op_thread());
  EXPECT_TRUE(arb->op_orders.empty());
  arb->unlock_for_order();
  run(arb->handler_op_thread());
  run(arb->handler_op_thread());
  ASSERT_EQ(arb->op_orders.size(), 2u);
  EXPECT_EQ(arb->op_orders[0]["identifier"], SWAP_ID);
  EXPECT_EQ(arb->op_orders[0]["locked"], true);
  EXPECT_EQ(arb->op_orders[1]["identifier"], SPOT_ID);
  EXPECT_FALSE(arb->order_state);
}

// Where its pause ends, the queue's process asks whether the call would do
// anything: only a queued operation with both books in hand resumes it.
TEST_F(ArbitrageManualTest, TheQueueResumesItsProcessOnlyForAnOperationItCanRun) {
  bare_arb();
  EXPECT_TRUE(arb->quiet_op_thread());  // nothing queued
  run(arb->close_position(command(SWAP_ID, 1, "bid")));
  EXPECT_TRUE(arb->quiet_op_thread());  // no books yet
  set_books(101, 102, 99, 100);
  EXPECT_FALSE(arb->quiet_op_thread());
  arb->core.run_state = false;
  EXPECT_TRUE(arb->quiet_op_thread());
  EXPECT_EQ(arb->op_list.size(), 1u);
  EXPECT_TRUE(arb->op_orders.empty());
}

TEST_F(ArbitrageManualTest, AFailedOperationIsToldAndLeavesTheLockFree) {
  bare_arb();
  set_books(101, 102, 99, 100);
  arb->on_op_order = [] { throw std::runtime_error("order refused"); };
  run(arb->close_position(command(SWAP_ID, 1, "bid")));
  run(arb->handler_op_thread());
  drain();
  const auto errors = logs_of("processError");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["trading_name"], swap_order->name);
  EXPECT_EQ(errors[0]["params"]["error"].get<std::string>().rfind("order refused", 0), 0u);
  EXPECT_TRUE(arb->op_list.empty());
  EXPECT_FALSE(arb->order_state);
  EXPECT_TRUE(arb->core.run_state);
}

TEST_F(ArbitrageManualTest, TheBalanceWarningGoesOncePerChangeOfState) {
  struct Case {
    const char* name;
    bool high;
    const char* primary_amount;
    const char* secondary_amount;
    Json params;  // of the warning; null: no warning
  };
  const std::vector<Case> cases = {
      {"primary holds more, high", true, "3", "2",
       Json{{"change", 1.0}, {"changeUnit", "BTC"}, {"opIdentifier", SPOT_ID}, {"opName", "BTC/USDT"},
            {"opSheet", 1.0}, {"sheetIsCont", false}, {"sheetUnit", "BTC"}, {"orderSide", "bid"}, {"orderOp", ""}}},
      {"secondary holds more, high", true, "2", "3", Json{{"change", -1.0}, {"orderSide", "ask"}, {"orderOp", "close"}}},
      {"secondary holds more, low", false, "2", "3", Json{{"orderSide", "bid"}}},
      {"equal", true, "2", "2", nullptr},
      // 0.01 BTC at 101 is worth less than the pair's minimum of 5 USDT: nothing to trade.
      {"under the pair's minimum value", true, "2.01", "2", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bare_arb(c.high);
    channel->logs.clear();
    arb->is_equal_amount = true;
    set_books(101, 102, 99, 100);
    arb->primary_config["showAmount"] = c.primary_amount;
    arb->secondary_config["showAmount"] = c.secondary_amount;
    run(arb->_auto_position());
    run(arb->_auto_position());
    const auto warned = logs_of("arbPositionImbalance");
    if (c.params.is_null()) {
      EXPECT_TRUE(warned.empty());
      EXPECT_TRUE(arb->is_auto_position);
      continue;
    }
    ASSERT_EQ(warned.size(), 1u);
    for (auto it = c.params.begin(); it != c.params.end(); ++it) {
      EXPECT_EQ(warned[0]["params"][it.key()], it.value()) << it.key();
    }
    EXPECT_FALSE(arb->is_auto_position);
    EXPECT_FALSE(arb->order_state);
    // Back in balance: told once.
    arb->secondary_config["showAmount"] = c.primary_amount;
    run(arb->_auto_position());
    run(arb->_auto_position());
    EXPECT_EQ(logs_of("arbPositionBalance").size(), 1u);
    EXPECT_TRUE(arb->is_auto_position);
  }
}

TEST_F(ArbitrageManualTest, TheBalanceCheckRestsWhileOpeningIsOff) {
  bare_arb();
  arb->is_equal_amount = true;
  arb->open = false;
  set_books(101, 102, 99, 100);
  arb->primary_config["showAmount"] = "3";
  run(arb->_auto_position());
  EXPECT_TRUE(logs_of("arbPositionImbalance").empty());
  EXPECT_FALSE(arb->order_state);
}

// The check done where its process's pause ends is the whole check: it warns
// of an imbalance, leaves an operation's lock alone and frees its own.
TEST_F(ArbitrageManualTest, TheBalanceCheckWithoutItsProcessWarnsAndKeepsToTheLock) {
  bare_arb();
  arb->is_equal_amount = true;
  set_books(101, 102, 99, 100);
  arb->primary_config["showAmount"] = "3";
  arb->secondary_config["showAmount"] = "2";
  arb->order_state = true;  // an operation holds the legs
  arb->auto_position_pass();
  drain();
  EXPECT_TRUE(logs_of("arbPositionImbalance").empty());
  EXPECT_TRUE(arb->order_state);
  arb->unlock_for_order();
  arb->auto_position_pass();
  drain();
  EXPECT_EQ(logs_of("arbPositionImbalance").size(), 1u);
  EXPECT_FALSE(arb->is_auto_position);
  EXPECT_FALSE(arb->order_state);
}

TEST_F(ArbitrageManualTest, TheCloseOutFollowsTheHooksAnswersAndStopsOnAnEmptyLeg) {
  struct Case {
    const char* name;
    bool high;
    const char* sell_when_stopped;
    const char* primary_amount;
    std::vector<Json> answers;  // of _close, in turn
    std::size_t calls;
    const char* first_leg;
  };
  const std::vector<Case> cases = {
      {"not asked", true, "0", "1", {}, 0, nullptr},
      {"an empty leg", true, "1", "0", {}, 0, nullptr},
      {"a negative leg counts as empty", true, "1", "-1", {}, 0, nullptr},
      {"until the hook says no", true, "1", "1", {nullptr, true, false}, 3, SPOT_ID},
      {"low closes the secondary first", false, "1", "1", {false}, 1, SWAP_ID},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bare_arb(c.high);
    set_books(101, 102, 99, 100);
    arb->sell_when_stopped = c.sell_when_stopped;
    arb->primary_config["amount"] = c.primary_amount;
    arb->secondary_config["amount"] = "1";
    std::vector<Json> answers = c.answers;
    arb->on_close = [&answers]() -> Json {
      if (answers.empty()) return false;
      Json next = answers.front();
      answers.erase(answers.begin());
      return next;
    };
    run(arb->run_exit_sync_process_list());
    ASSERT_EQ(arb->calls.size(), c.calls);
    if (c.calls == 0) continue;
    EXPECT_EQ(arb->calls[0].first_leg, c.first_leg);
    EXPECT_EQ(arb->calls[0].close_multiple, 10);
    EXPECT_EQ(arb->calls[0].first_price_type, "over");
    EXPECT_TRUE(arb->calls[0].check_end);
    EXPECT_FALSE(arb->calls[0].cancel_ratio.has_value());
  }
}

TEST_F(ArbitrageManualTest, ACloseOutThatGivesUpTellsWhatIsLeft) {
  bare_arb();
  arb->sell_when_stopped = "1";
  arb->close_all_attempts = 3;
  arb->primary_config["amount"] = "1";
  arb->secondary_config["amount"] = "2";
  run(arb->close_all());  // no books at all
  drain();
  const auto errors = logs_of("processError");
  ASSERT_EQ(errors.size(), 1u);
  const std::string text = errors[0]["params"]["error"];
  EXPECT_NE(text.find("1.0"), std::string::npos);
  EXPECT_NE(text.find("2.0"), std::string::npos);
  EXPECT_TRUE(arb->calls.empty());
}

TEST_F(ArbitrageManualTest, TheFundingRefreshAsksOnlyPerpetualsAndOnlyWhenCompared) {
  bare_arb();
  future_dao->fund_reply = Json{{"fund_ratio", 0.0001}, {"fund_time", nullptr}};
  run(arb->update_fund_ratio());
  EXPECT_EQ(future_dao->fund_requests, 0);
  EXPECT_FALSE(arb->wants_fund_ratio());  // its process then does its calls without resuming
  arb->close_compare_type = "lt";
  EXPECT_TRUE(arb->wants_fund_ratio());
  arb->close_compare_type.clear();
  arb->open_compare_type = "gt";
  run(arb->update_fund_ratio());
  EXPECT_EQ(future_dao->fund_requests, 1);
  EXPECT_EQ(arb->secondary_fund_ratio, 0.0001);
  EXPECT_EQ(arb->secondary_fund_time, lib::time_util::local_milliseconds() + 600000);
  EXPECT_FALSE(arb->primary_fund_ratio.has_value());  // the spot leg
  future_dao->fund_reply = Json{{"fund_time", 1700000100000}};
  run(arb->update_fund_ratio());
  EXPECT_EQ(arb->secondary_fund_ratio, 0.0001);
  EXPECT_EQ(arb->secondary_fund_time, 1700000100000);
  future_dao->fund_reply = nullptr;  // failed: both stay
  run(arb->update_fund_ratio());
  EXPECT_EQ(arb->secondary_fund_time, 1700000100000);
}

TEST_F(ArbitrageManualTest, ANewLegOrderObjectKeepsTheLegsAccountAndLeavesItsMap) {
  bare_arb();
  arb->secondary_config["api_key_id"] = "key-2";
  const auto made = run(arb->create_new_secondary_order(SWAP_ID));
  ASSERT_TRUE(made);
  EXPECT_EQ(made->identifier, SWAP_ID);
  EXPECT_EQ(made->api_key_id, "key-2");
  arb->primary_config = nullptr;
  EXPECT_EQ(run(arb->create_new_primary_order(SPOT_ID)), nullptr);  // no key: built nothing, logged
  EXPECT_EQ(arb->secondary_config["identifier"], SWAP_ID);
}

TEST_F(ArbitrageManualTest, TheRunStartsItsThreeProcessesAndTheyEndWithTheRun) {
  bare_arb();
  arb->open_compare_type = "gt";
  future_dao->fund_reply = Json{{"fund_ratio", 0.0002}, {"fund_time", 1}};
  run(arb->start_run_async_process_list());
  advance(0.5);
  for (const char* name : {"update_fund_ratio", "auto_position_thread", "handler_op_thread"}) {
    EXPECT_TRUE(arb->all_process.contains(name)) << name;
  }
  EXPECT_EQ(future_dao->fund_requests, 1);  // the refresh runs at once
  arb->core.run_state = false;
  advance(3);
  EXPECT_FALSE(arb->all_process.contains("handler_op_thread"));
  EXPECT_FALSE(arb->all_process.contains("update_fund_ratio"));
}

TEST_F(ArbitrageManualTest, AFailedSubscriptionStaysInTheLocalLog) {
  bare_arb();
  order->restart_fails = true;
  swap_order->close_fails = true;
  run(arb->sub_websocket_primary_order_data());
  run(arb->unsub_websocket_secondary_order_data());
  run(arb->sub_websocket_secondary_order_data());
  EXPECT_TRUE(channel->logs.empty());
}

}  // namespace
