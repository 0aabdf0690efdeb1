#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dao_v2/strategy/dca/spot_dca.h"
#include "support/spot_dca_fixture.h"

namespace {

using lib::Json;
using support::spot_dca_fixture::HookedDca;

class DcaCommands : public support::spot_dca_fixture::SpotDcaFixture {};

// The stop: the sell-out flag from 1 or "1" only, kept on a local call, the
// method recorded, the order object stopping and the final status by the
// status it stops from.
TEST_F(DcaCommands, CloseProcessMarksTheStop) {
  struct Case {
    const char* name;
    Json params;
    bool local;
    std::string status_before;
    std::string sell_when_stopped;
    std::string status_after;
    Json last_method;
  };
  const std::vector<Case> cases{
      {"integer 1", {{"sellWhenStopped", 1}}, false, "running", "1", "cancelSuccess", "before"},
      {"text 1", {{"sellWhenStopped", "1"}, {"method", "stop"}}, false, "running", "1", "cancelSuccess", "stop"},
      {"text true", {{"sellWhenStopped", "true"}}, false, "running", "0", "cancelSuccess", "before"},
      {"integer 0", {{"sellWhenStopped", 0}}, false, "running", "0", "cancelSuccess", "before"},
      {"no key", Json::object(), false, "waitTrigger", "0", "canceled", "before"},
      {"no params", nullptr, false, "waitTrigger", "0", "canceled", "before"},
      {"local keeps the flag", {{"sellWhenStopped", 0}}, true, "createOrderError", "kept", "cancelSuccess", "before"},
      {"a null method is no method", {{"method", nullptr}}, false, "running", "0", "cancelSuccess", "before"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = hooked_dca();
    s->core.run_state = true;
    s->is_exit = false;
    s->sell_when_stopped = "kept";
    s->last_method = "before";
    s->strategy_status = c.status_before;
    run(s->close_process(c.params, c.local));
    EXPECT_EQ(s->sell_when_stopped, c.sell_when_stopped);
    EXPECT_EQ(s->strategy_status, c.status_after);
    EXPECT_EQ(s->last_method, c.last_method);
    EXPECT_FALSE(s->core.run_state);
    EXPECT_TRUE(s->is_exit);
    EXPECT_TRUE(order->is_stopping);
    order->is_stopping = false;
  }
}

// The round end: counters advance, the round's values reset, the ladder
// cancelled first, and an urgent status record handed off.
TEST_F(DcaCommands, FinishRoundAdvancesTheCounters) {
  auto s = hooked_dca();
  s->open_price = 101;
  s->one_win = 3;
  for (int round = 0; round < 3; ++round) {
    s->dca_index = 5;
    s->create_profit = "1";
    run(s->finish_round());
  }
  EXPECT_EQ(s->finish_number, 3);
  EXPECT_EQ(s->open_index, 4);
  EXPECT_EQ(s->dca_index, 0);
  EXPECT_EQ(s->create_profit, "0");
  EXPECT_EQ(s->open_price, 0);
  EXPECT_EQ(s->one_win, 0);
  EXPECT_EQ(s->profit_time, static_cast<std::int64_t>(time.now()));
  EXPECT_EQ(s->count("cancel_dca_orders"), 3u);
  EXPECT_EQ(s->info_calls, 3u);
}

// The price caps: at most 0.3 % above the last price for a buy, at least the
// last price / 1.003 for a sell, at the pair's price decimals; no known price,
// or one of 0, leaves the asked price.
TEST_F(DcaCommands, ThePriceCapsFollowTheLastPrice) {
  struct Case {
    std::optional<double> last;
    double bid;
    double capped_bid;
    double ask;
    double capped_ask;
  };
  const std::vector<Case> cases{
      {100, 101, 100.3, 99, 99.7},
      {100, 99, 99, 101, 101},
      {std::nullopt, 101, 101, 99, 99},
      {0, 101, 101, 99, 99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.last.value_or(-1));
    auto s = hooked_dca();
    order->price_precision = 2;
    s->script_prices = [c](HookedDca& d) { d.last_ticker_price = c.last; };
    EXPECT_DOUBLE_EQ(run(s->get_order_bid_price(c.bid)), c.capped_bid);
    EXPECT_DOUBLE_EQ(run(s->get_order_ask_price(c.ask)), c.capped_ask);
  }
}

// The ticker subscription restarts the order object; its failures are
// logged and swallowed, and a failed unsubscription leaves the object open.
TEST_F(DcaCommands, TheSubscriptionsSwallowTheirFailures) {
  auto s = hooked_dca();
  order->is_stopping = true;
  EXPECT_NO_THROW(run(s->sub_websocket_one_order_data()));
  EXPECT_FALSE(order->is_stopping);

  order->restart_fails = true;
  EXPECT_NO_THROW(run(s->sub_websocket_one_order_data()));

  // Without the data-access object the unsubscription fails, and the order
  // object is closed all the same: none is left working.
  s->one_dao = nullptr;
  EXPECT_NO_THROW(run(s->unsub_websocket_one_order_data()));
  EXPECT_EQ(order->closes, 1);
}

// Signals are queued in order; a command without a sign is ignored; with no
// named signal type nothing would ever read the queue, so signals are dropped;
// the queue keeps the newest 100.
TEST_F(DcaCommands, HandlerSignalQueuesBoundedAndOnlyWhenRead) {
  auto s = hooked_dca();
  s->signal_type = "golden";
  run(s->handler_signal(Json{{"sign", "a"}}));
  run(s->handler_signal(Json{{"other", "b"}}));
  run(s->handler_signal(Json{{"sign", nullptr}}));
  run(s->handler_signal(Json{{"sign", ""}}));
  run(s->handler_signal(Json{{"sign", {{"method", "signal_trigger"}}}}));
  ASSERT_EQ(s->signal_list.size(), 3u);
  EXPECT_EQ(s->signal_list[0], "a");
  EXPECT_EQ(s->signal_list[1], "");
  EXPECT_TRUE(s->signal_list[2].is_object());

  for (int i = 0; i < 150; ++i) run(s->handler_signal(Json{{"sign", i}}));
  ASSERT_EQ(s->signal_list.size(), 100u);
  EXPECT_EQ(s->signal_list.front(), 50);
  EXPECT_EQ(s->signal_list.back(), 149);

  for (const char* type : {"", "price"}) {
    SCOPED_TRACE(type);
    s->signal_list.clear();
    s->signal_type = type;
    run(s->handler_signal(Json{{"sign", "x"}}));
    EXPECT_TRUE(s->signal_list.empty());
  }
}

}  // namespace
