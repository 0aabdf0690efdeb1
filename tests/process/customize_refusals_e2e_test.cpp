// The customized signal strategy's refusals through the real engine binary
// on the simulated exchange (a Binance spot pair each): every signal it does
// not act on leaves its outcome record ("signalStatus", status "4" or "9",
// with the log key that says why) and, where an order was refused, a failed
// order notice; "cancel_all_orders" answers "5" once it cancelled every live
// order and "4" when there was none; a repeated delivery of a signal opens
// nothing twice.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/customize_e2e.h"

using namespace support::customize_e2e;

namespace {

class CustomizeRefusalsEndToEnd : public CustomizeEndToEnd {};

TEST_F(CustomizeRefusalsEndToEnd, EachRefusedSignalLeavesItsRecordAndWarningAndPlacesNothing) {
  struct Case {
    const char* name;
    Json config;  // "orderConfig" over the usual one
    Json extra;   // top-level start parameters
    bool entered;  // whether a first entry "first" goes in before the refused signal
    std::string action;
    std::string script_id;
    const char* status;
    const char* log_key;
    const char* reported_action;
    Json log_params;  // checked when not null
    bool warned;      // whether a failed order notice follows
  };
  Json coin_exit = Json::array();
  coin_exit.push_back(order_command("enter_long", "market", 100, "usd"));
  coin_exit.push_back(order_command("exit_long_amount", "market", 1, "coin", "x1"));
  const std::vector<Case> cases = {
      // Version "v2" without multiple entries: one entry per side.
      {"czrentry", Json{{"multiEntry", false}}, Json{{"version", "v2"}}, true, "enter_long", "", "4",
       "customizeMaxEntryNumber", "ENTER_LONG", Json{{"max_entry_number", 1}, {"entry_number", 1}}, true},
      // An investment ceiling of 150 USDT: the second entry of 100 passes it.
      {"czrinvest3", Json{{"maxInvest", 150}}, Json::object(), true, "enter_long", "", "4", "customizeMaxInvest",
       "ENTER_LONG", nullptr, true},
      {"czrinvest4", Json{{"maxInvest", 150}}, Json{{"version", "v4"}}, true, "enter_long", "", "4",
       "customizeMaxInvest", "ENTER_LONG", nullptr, true},
      // A sell of 1 coin with none held by the strategy.
      {"czrposition", Json{{"command", coin_exit}}, Json::object(), false, "exit_long_amount", "x1", "9",
       "customizeNotEnoughCoin", "EXIT_LONG", nullptr, true},
      // No command under the script id.
      {"czrnoconf", Json::object(), Json::object(), false, "enter_long_amount", "nope", "4",
       "customizeNotHaveOrderConfig", "ENTER_LONG", nullptr, false},
      // The spot class holds no short.
      {"czrshort", Json::object(), Json::object(), false, "enter_short", "", "4", "customizeSignTypeNotSupport",
       "ENTER_SHORT", nullptr, false},
      {"czrunknown", Json::object(), Json::object(), false, "buy", "", "4", "customizeSignTypeNotSupport", "BUY",
       nullptr, false},
  };
  std::vector<Market> markets;
  std::vector<std::size_t> froms;
  for (const Case& c : cases) {
    markets.push_back(market(c.name, 100));
    froms.push_back(host().frame_count());
    start(markets.back(), customize_params(markets.back(), order_config(c.config), c.extra));
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (cases[i].entered) signal(markets[i], script_signal(markets[i], "enter_long", "first"));
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (!cases[i].entered) continue;
    SCOPED_TRACE(cases[i].name);
    EXPECT_FALSE(wait_stop(markets[i], "0", froms[i]).is_null()) << describe(exchange(), markets[i]);
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    signal(markets[i], script_signal(markets[i], cases[i].action, "refused", cases[i].script_id));
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const Market& m = markets[i];
    SCOPED_TRACE(c.name);
    const Json outcome = wait_outcome(m, "refused", froms[i]);
    ASSERT_FALSE(outcome.is_null()) << "no outcome: " << told(host(), m.strategy_id, froms[i]);
    EXPECT_EQ(outcome.value("status", Json()), c.status) << text(outcome);
    EXPECT_EQ(outcome.value("log_key", Json()), c.log_key) << text(outcome);
    EXPECT_EQ(outcome.value("action", Json()), c.reported_action) << text(outcome);
    EXPECT_EQ(outcome.value("type", Json()), "0") << text(outcome);
    EXPECT_EQ(outcome.value("strategy_type", Json()), STRATEGY_TYPE) << text(outcome);
    EXPECT_FALSE(outcome.contains("_send_type")) << text(outcome);
    if (!c.log_params.is_null()) {
      for (const auto& [key, value] : c.log_params.items()) {
        EXPECT_EQ(text(outcome["log_params"].value(key, Json())), text(value)) << key << " in " << text(outcome);
      }
    }
    if (c.warned) {
      ASSERT_TRUE(eventually([&] { return !notices(m, c.log_key, froms[i]).empty(); }))
          << text(order_notices(host(), m, froms[i]));
      EXPECT_EQ(notices(m, c.log_key, froms[i]).front().value("warningStatus", Json()), "fail");
    } else {
      EXPECT_TRUE(notices(m, c.log_key, froms[i]).empty());
    }
  }
  passes_go_by(4);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const Market& m = markets[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(placed(m, "buy").size(), c.entered ? 1u : 0u) << describe(exchange(), m);
    EXPECT_TRUE(placed(m, "sell").empty()) << describe(exchange(), m);
    EXPECT_EQ(outcomes(m, "refused", froms[i]).size(), 1u) << text(outcomes(m, "refused", froms[i]));
    EXPECT_FALSE(reported_status(host(), m.strategy_id, "processStop", froms[i]));
  }
}

TEST_F(CustomizeRefusalsEndToEnd, CancellingAllOrdersAnswersFiveOnceTheyAreGoneAndFourWhenThereWereNone) {
  Json commands = Json::array();
  commands.push_back(order_command("enter_long", "limit", 0.5, "coin"));
  commands.push_back(order_command("cancel_all_orders", "market", 1, "cont"));
  const Market m = market("czrcancel", 100);
  const std::size_t from = host().frame_count();
  start(m, customize_params(m, order_config(Json{{"command", commands}})));
  signal(m, script_signal(m, "enter_long", "rest-1", "", 95));
  signal(m, script_signal(m, "enter_long", "rest-2", "", 94));
  ASSERT_TRUE(eventually([&] { return orders_of(exchange(), m, true).size() == 2; })) << describe(exchange(), m);

  signal(m, script_signal(m, "cancel_all_orders", "cancel-1"));
  const Json cancelled = wait_outcome(m, "cancel-1", from);
  ASSERT_FALSE(cancelled.is_null()) << told(host(), m.strategy_id, from);
  EXPECT_EQ(cancelled.value("status", Json()), "5") << text(cancelled);
  EXPECT_EQ(cancelled.value("log_key", Json()), "cancelOrder") << text(cancelled);
  EXPECT_EQ(cancelled.value("action", Json()), "CANCEL_ALL_ORDERS") << text(cancelled);
  EXPECT_TRUE(orders_of(exchange(), m, true).empty()) << describe(exchange(), m);

  signal(m, script_signal(m, "cancel_all_orders", "cancel-2"));
  const Json none = wait_outcome(m, "cancel-2", from);
  ASSERT_FALSE(none.is_null()) << told(host(), m.strategy_id, from);
  EXPECT_EQ(none.value("status", Json()), "4") << text(none);
  EXPECT_EQ(none.value("log_key", Json()), "noOrdersToCancel") << text(none);

  // Each cancelled order is announced as ended without a full fill: "6".
  for (const SimOrder& order : orders_of(exchange(), m)) {
    const Json done = wait_record(
        host(), m.strategy_id, "orderDone",
        [&](const Json& r) { return r.value("orderId", Json()) == std::to_string(order.id); }, from);
    ASSERT_FALSE(done.is_null()) << "no completion notice for " << order.id;
    EXPECT_EQ(done.value("status", Json()), "6") << text(done);
  }
  EXPECT_TRUE(stops(m, "", from).empty()) << text(stops(m, "", from));
  // The strategy's list is empty again.
  const auto emptied = [](const Json& r) { return figure(r, "orderIndex") >= 2 && order_list(r).empty(); };
  EXPECT_FALSE(wait_info(m, emptied, from).is_null()) << text(last_info(m));
}

TEST_F(CustomizeRefusalsEndToEnd, ARepeatedDeliveryOfASignalOpensOnce) {
  const Market m = market("czrrepeat", 100);
  const std::size_t from = host().frame_count();
  start(m);
  const Json sign = script_signal(m, "enter_long", "same-id");
  signal(m, sign);
  signal(m, sign);
  // Its JSON text is the same signal.
  signal(m, Json(sign.dump()));
  ASSERT_FALSE(wait_stop(m, "0", from).is_null()) << describe(exchange(), m);
  passes_go_by(6);
  EXPECT_EQ(placed(m, "buy").size(), 1u) << describe(exchange(), m);
  EXPECT_EQ(stops(m, "0", from).size(), 1u);
  // Another id opens again.
  signal(m, script_signal(m, "enter_long", "other-id"));
  EXPECT_TRUE(eventually([&] { return placed(m, "buy").size() == 2; })) << describe(exchange(), m);
  EXPECT_TRUE(eventually([&] { return stops(m, "0", from).size() == 2; })) << text(stops(m, "", from));
}

}  // namespace
