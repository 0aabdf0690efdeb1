// The runs and what surrounds them: the lock around the hooks, the closing
// run's holding test, a failed hook as a process error that frees the lock,
// the start lines with the cycle's ratio, the "start"/"finish" states, the
// close-out of the three legs at exit and the legs' book subscriptions.
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/split_fixture.h"
#include "support/tri_arb_fixture.h"

namespace {

using lib::Json;
using support::tri_arb_fixture::ETH_SWAP_ID;
using support::tri_arb_fixture::SPOT_ID;
using support::tri_arb_fixture::SWAP_ID;
using support::tri_arb_fixture::TriArbFixture;

class TriArbRunTest : public TriArbFixture {};

TEST_F(TriArbRunTest, ARunHandsTheLegsInOrderUnderTheLockAndFreesIt) {
  bare_tri();
  hold("1");
  run(tri->run_open_position(99, 10.1, 10.3, 0.05));
  run(tri->run_close_position(100, 10, 10.2, std::nullopt));
  ASSERT_EQ(tri->calls.size(), 2u);
  for (const auto& call : tri->calls) {
    EXPECT_EQ(call.legs, (std::vector<std::string>{SPOT_ID, SWAP_ID, ETH_SWAP_ID}));
    EXPECT_TRUE(call.locked);
  }
  EXPECT_EQ(tri->calls[0].prices, (std::vector<double>{99, 10.1, 10.3}));
  EXPECT_EQ(tri->calls[1].hook, "_close");
  EXPECT_FALSE(tri->calls[1].check_end);
  EXPECT_FALSE(tri->calls[1].cancel_ratio.has_value());
  EXPECT_FALSE(tri->order_state);
  tri->core.run_state = false;  // refused: nothing runs
  run(tri->run_open_position(99, 10.1, 10.3, 0.05));
  EXPECT_EQ(tri->calls.size(), 2u);
}

TEST_F(TriArbRunTest, AClosingRunNeedsEveryLegHolding) {
  struct Case {
    const char* name;
    Json tertiary_amount;  // null: absent
    bool runs;
  };
  const std::vector<Case> cases = {
      {"all hold", "0.5", true},
      {"tertiary 0", "0", false},
      {"tertiary absent", nullptr, false},
      {"tertiary negative", "-1", false},
      {"tertiary no number", "abc", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bare_tri();
    hold("1");
    if (c.tertiary_amount.is_null()) {
      tri->tertiary_config.erase("amount");
    } else {
      tri->tertiary_config["amount"] = c.tertiary_amount;
    }
    run(tri->run_close_position(100, 10, 10.2, 0));
    EXPECT_EQ(tri->calls.size(), c.runs ? 1u : 0u);
    EXPECT_FALSE(tri->order_state);
    EXPECT_TRUE(channel->logs.empty());
  }
}

TEST_F(TriArbRunTest, AFailedHookStopsTheStrategyAndFreesTheLock) {
  bare_tri();
  tri->on_open = [] { throw std::runtime_error("the legs cannot be sized"); };
  bool ended = false;
  in_background(tri->_check_ratio(), ended);
  run(tri->run_open_position(99, 10.1, 10.3, 0.05));
  EXPECT_FALSE(tri->core.run_state);
  EXPECT_EQ(tri->strategy_status, "processError");
  EXPECT_EQ(tri->stop_msg_key, "processError");
  const auto errors = logs_of("processError");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["log_type"], "processError");
  EXPECT_EQ(errors[0]["trading_name"], "BTC/USDT");
  EXPECT_NE(errors[0]["params"]["error"].get<std::string>().find("the legs cannot be sized"), std::string::npos);
  // Freed once the failure is reported: the watch ends and the exit steps may run.
  EXPECT_FALSE(tri->order_state);
  advance(3);
  EXPECT_TRUE(ended);
  EXPECT_FALSE(tri->lock_for_order());

  // Without a primary order object nothing is told, and the strategy still stops.
  bare_tri();
  tri->primary_order = nullptr;
  tri->on_open = [] { throw std::runtime_error("no legs"); };
  channel->logs.clear();
  run(tri->run_open_position(99, 10.1, 10.3, 0.05));
  EXPECT_TRUE(channel->logs.empty());
  EXPECT_FALSE(tri->core.run_state);
  EXPECT_EQ(tri->stop_params["error"].is_string(), true);
  EXPECT_FALSE(tri->order_state);
}

TEST_F(TriArbRunTest, TheStartLinesLogTheRatioOfTheRunsPricesInTheirOwnOrientation) {
  struct Case {
    const char* name;
    bool open;
    const char* sides[3];
    double prices[3];
    const char* key;
    const char* percent;
  };
  const std::vector<Case> cases = {
      {"opening", true, {"ask", "bid", "bid"}, {99, 10.1, 10.3}, "openStart", "-4.835144"},
      {"closing", false, {"ask", "bid", "bid"}, {100, 10, 10.2}, "closeStart", "2.0"},
      {"all buying opens at one over the product", true, {"bid", "bid", "bid"}, {2, 2, 2}, "openStart", "-87.5"},
      {"all buying closes at the product", false, {"bid", "bid", "bid"}, {2, 2, 2}, "closeStart", "700.0"},
      {"a tiny ratio", true, {"ask", "bid", "bid"}, {1.0000001, 1, 1}, "openStart", "1e-05"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bare_tri();
    tri->primary_side = c.sides[0];
    tri->secondary_side = c.sides[1];
    tri->tertiary_side = c.sides[2];
    if (c.open) {
      run(tri->send_for_open(c.prices[0], c.prices[1], c.prices[2]));
    } else {
      run(tri->send_for_close(c.prices[0], c.prices[1], c.prices[2]));
    }
    const auto lines = logs_of(c.key);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["params"]["ratio"], c.percent);
    EXPECT_EQ(lines[0]["log_type"], "log");
    EXPECT_EQ(lines[0]["trading_name"], "");
  }
  bare_tri();
  EXPECT_THROW(run(tri->send_for_open(99, 0, 10.3)), std::invalid_argument);
  EXPECT_TRUE(channel->logs.empty());
}

TEST_F(TriArbRunTest, FinishGoesOutOnceAfterTheQuietInterval) {
  bare_tri();
  run(tri->send_create_start());
  run(tri->send_create_start());  // a second phase before any finish
  run(tri->send_create_finish());
  advance(5);
  run(tri->send_create_finish());  // restarts the quiet time
  advance(9);
  EXPECT_EQ(states(), (std::vector<std::string>{"start", "start"}));
  advance(3);
  EXPECT_EQ(states(), (std::vector<std::string>{"start", "start", "finish"}));
  EXPECT_FALSE(tri->is_sending_stop);
  // A stopped strategy does not wait.
  tri->core.run_state = false;
  run(tri->send_create_finish());
  EXPECT_EQ(states().size(), 4u);
}

TEST_F(TriArbRunTest, TheCloseOutFollowsTheHooksAnswersUntilEveryLegIsEmpty) {
  struct Case {
    const char* name;
    const char* sell_when_stopped;
    const char* amounts[3];
    std::vector<Json> answers;  // of _close, in turn; then each call empties the legs
    std::size_t calls;
    bool left;  // what is left is told
  };
  const std::vector<Case> cases = {
      {"not asked", "0", {"1", "1", "1"}, {}, 0, false},
      {"all empty", "1", {"0", "0", "0"}, {}, 0, false},
      {"less than nothing is empty", "1", {"0", "-0.001", "0"}, {}, 0, false},
      {"one leg still holds", "1", {"0", "abc", "0.2"}, {}, 1, false},
      {"until the legs are empty", "1", {"1", "1", "1"}, {nullptr, true}, 3, false},
      {"the hook says no", "1", {"1", "1", "1"}, {false}, 1, true},
      {"the attempts run out", "1", {"1", "1", "1"}, {true, true, true, true, true}, 4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bare_tri();
    tri->close_all_attempts = 4;
    set_tri_books(99, 100, 10, 10.1, 10.2, 10.3);
    tri->sell_when_stopped = c.sell_when_stopped;
    tri->primary_config["amount"] = c.amounts[0];
    tri->secondary_config["amount"] = c.amounts[1];
    tri->tertiary_config["amount"] = c.amounts[2];
    std::vector<Json> answers = c.answers;
    tri->on_close = [&]() -> Json {
      if (answers.empty()) {
        hold("0");
        return true;
      }
      Json next = answers.front();
      answers.erase(answers.begin());
      return next;
    };
    run(tri->run_exit_sync_process_list());
    drain();
    ASSERT_EQ(tri->calls.size(), c.calls);
    const auto errors = logs_of("processError");
    EXPECT_EQ(errors.size(), c.left ? 1u : 0u);
    if (c.left) {
      const std::string text = errors[0]["params"]["error"];
      EXPECT_NE(text.find("ETH/USDT 1.0"), std::string::npos) << text;
    }
    if (c.calls == 0) continue;
    // Every leg at its best bid, whatever its side; the last slice flag; no ratio.
    EXPECT_EQ(tri->calls[0].prices, (std::vector<double>{99, 10, 10.2}));
    EXPECT_TRUE(tri->calls[0].check_end);
    EXPECT_FALSE(tri->calls[0].cancel_ratio.has_value());
    EXPECT_TRUE(tri->calls[0].locked);
  }
}

TEST_F(TriArbRunTest, ACloseOutWithoutBooksOrWithAFailingHookEndsAndTellsWhatIsLeft) {
  bare_tri();
  tri->sell_when_stopped = "1";
  tri->close_all_attempts = 5;
  hold("2");
  const double started = time.now();
  run(tri->close_all());  // no books at all: a pause per attempt
  drain();
  EXPECT_TRUE(tri->calls.empty());
  EXPECT_NEAR(time.now() - started, 0.5, 0.05);
  ASSERT_EQ(logs_of("processError").size(), 1u);

  bare_tri();
  tri->sell_when_stopped = "1";
  hold("2");
  set_tri_books(99, 100, 10, 10.1, 10.2, 10.3);
  tri->on_close = []() -> Json { throw std::runtime_error("the close slice failed"); };
  run(tri->close_all());
  drain();
  EXPECT_EQ(tri->calls.size(), 1u);
  EXPECT_EQ(logs_of("processError").size(), 1u);
}

TEST_F(TriArbRunTest, EachLegIsSubscribedAndEndedOnItsOwnAndFailuresStayLocal) {
  bare_tri();
  std::vector<std::shared_ptr<support::split_fixture::BookClient>> clients;
  for (const auto& leg : tri->legs()) {
    clients.push_back(std::make_shared<support::split_fixture::BookClient>(leg.dao->identifier));
    leg.dao->exchange = clients.back();
    leg.order->close();  // as an earlier run left it
  }
  order->restart_fails = true;
  run(tri->sub_websocket_data());
  // The primary's restart failed: its book is not asked for; the others go on.
  EXPECT_EQ(clients[0]->book_subscribes, 0);
  EXPECT_EQ(clients[1]->book_subscribes, 1);
  EXPECT_EQ(clients[2]->book_subscribes, 1);
  EXPECT_TRUE(swap_order->run_state);
  EXPECT_TRUE(eth_order->run_state);

  swap_order->close_fails = true;
  const int eth_closes = eth_order->closes;
  run(tri->unsub_websocket_data());
  for (const auto& client : clients) EXPECT_EQ(client->book_releases, 1);
  EXPECT_EQ(eth_order->closes, eth_closes + 1);  // the leg after the failure is still ended
  EXPECT_FALSE(eth_order->run_state);
  EXPECT_TRUE(channel->logs.empty());

  // A leg without a data-access object is skipped.
  order->restart_fails = false;
  tri->tertiary_dao = nullptr;
  run(tri->sub_websocket_data());
  EXPECT_EQ(clients[0]->book_subscribes, 1);
  EXPECT_EQ(clients[2]->book_subscribes, 1);
  EXPECT_FALSE(eth_order->run_state);
}

TEST_F(TriArbRunTest, TheStartStepDoesNothing) {
  bare_tri();
  run(tri->start_run_async_process_list());
  advance(2);
  EXPECT_TRUE(tri->all_process.empty());
  EXPECT_TRUE(channel->logs.empty());
}

}  // namespace
