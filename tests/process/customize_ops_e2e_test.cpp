// The host's manual operations on a customized signal strategy through the
// real engine binary on the simulated exchange (a Binance spot pair each):
// "addPosition", a partial and a clean "closePosition", "cancelTpsl", a live
// "reset" of the configuration, the stops with and without the close-out and
// with the pending orders kept, and a pause with the signals sent meanwhile.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/customize_e2e.h"

using namespace support::customize_e2e;

namespace {

class CustomizeOpsEndToEnd : public CustomizeEndToEnd {
 protected:
  // The usual commands and a resting buy of 0.5 coin at the signal's limit
  // price under the script id "rest".
  static Json with_resting_buy() {
    Json commands = order_config()["command"];
    commands.push_back(order_command("enter_long_amount", "limit", 0.5, "coin", "rest"));
    return order_config(Json{{"command", commands}});
  }
};

TEST_F(CustomizeOpsEndToEnd, ManualOperationsAreCheckedWhenTheyComeAndRefusedWithTheParameterTheyLack) {
  const Market m = market("czoparams", 100);
  start(m);
  struct Case {
    const char* method;
    Json params;
  };
  const std::vector<Case> refused = {
      {"addPosition", Json{{"orderType", "limit"}, {"sheet", 1}, {"positionMode", "long"}}},  // no price
      {"addPosition", Json{{"orderType", "stop"}, {"sheet", 1}, {"positionMode", "long"}}},
      {"addPosition", Json{{"orderType", "market"}, {"sheet", 0}, {"positionMode", "long"}}},
      {"closePosition", Json{{"orderType", "market"}, {"closeAll", "maybe"}, {"positionMode", "long"}}},
      {"closePosition", Json{{"orderType", "market"}, {"closeAll", "false"}, {"positionMode", "long"}}},  // no sheet
      {"cancelTpsl", Json::object()},
  };
  for (const Case& c : refused) {
    const Json answer = manual(m, c.method, c.params);
    EXPECT_EQ(answer.value("success", Json()), false) << c.method << " " << text(c.params) << ": " << text(answer);
  }
  passes_go_by(4);
  EXPECT_TRUE(orders_of(exchange(), m).empty()) << describe(exchange(), m);
}

TEST_F(CustomizeOpsEndToEnd, AnAddedPositionIsProtectedAndClosedInPartThenCleanlyInFull) {
  const Market m = market("czoadd", 100);
  const std::size_t from = host().frame_count();
  start(m);
  // One coin, of which the fee leaves 0.999: a whole number of the pair's steps.
  EXPECT_EQ(add_position(m, "market", 1).value("success", Json()), true);
  ASSERT_TRUE(eventually([&] { return placed(m, "buy").size() == 1; })) << told(host(), m.strategy_id, from);
  expect_market_buy(placed(m, "buy")[0], 1, 100);
  const Json made = wait_stop(m, "0", from);
  ASSERT_FALSE(made.is_null()) << describe(exchange(), m) << " " << told(host(), m.strategy_id, from);
  // The operation names itself: a signal id of the strategy's own.
  EXPECT_NE(made.value("orderId", std::string()).find("-py-"), std::string::npos) << text(made);
  EXPECT_NEAR(figure(made, "amount"), 0.999, 1e-9) << text(made);

  // A resting add is no closing order: the clean close leaves it.
  EXPECT_EQ(add_position(m, "limit", 0.3, 95).value("success", Json()), true);
  ASSERT_TRUE(eventually([&] { return placed(m, "buy").size() == 2; })) << describe(exchange(), m);
  EXPECT_EQ(placed(m, "buy")[1].type, "limit");
  EXPECT_DOUBLE_EQ(placed(m, "buy")[1].price, 95);
  EXPECT_DOUBLE_EQ(placed(m, "buy")[1].amount, 0.3);

  EXPECT_EQ(close_position(m, "market", false, 0.4).value("success", Json()), true);
  ASSERT_TRUE(eventually([&] { return placed(m, "sell").size() == 1; })) << describe(exchange(), m);
  EXPECT_EQ(placed(m, "sell")[0].type, "market");
  EXPECT_DOUBLE_EQ(placed(m, "sell")[0].amount, 0.4);
  ASSERT_TRUE(eventually([&] { return exchange().order(placed(m, "sell")[0].id)->state == "closed"; }));

  EXPECT_EQ(close_position(m, "market", true, 0, "1").value("success", Json()), true);
  ASSERT_TRUE(eventually([&] { return placed(m, "sell").size() == 2; })) << describe(exchange(), m);
  EXPECT_EQ(placed(m, "sell")[1].type, "market");
  EXPECT_DOUBLE_EQ(placed(m, "sell")[1].amount, 0.599);
  // The side emptied: its record is cancelled, and the book holds nothing.
  const Json cancelled = wait_stop(m, "3", from, [&](const Json& r) { return r.value("id", Json()) == made["id"]; });
  EXPECT_FALSE(cancelled.is_null()) << text(stops(m, "", from));
  const Json flat = wait_info(
      m, [](const Json& r) { return figure(r, "longOpenSheet") == 0 && stop_order_list(r).empty(); }, from);
  EXPECT_FALSE(flat.is_null()) << text(last_info(m));
  passes_go_by(4);
  EXPECT_EQ(placed(m, "sell").size(), 2u) << describe(exchange(), m);
  EXPECT_TRUE(exchange().order(placed(m, "buy")[1].id)->is_open()) << describe(exchange(), m);
  EXPECT_NEAR(coins(m), 0, 1e-9);
}

TEST_F(CustomizeOpsEndToEnd, ACancelledRecordIsReportedAndNoLongerWatchedAndAnUnknownIdIsReportedCancelled) {
  const Market m = market("czotpsl", 100);
  const std::size_t from = host().frame_count();
  start(m);
  const Json made = enter(m, "in-1", from);
  ASSERT_FALSE(made.is_null());
  const std::size_t asked = host().frame_count();
  EXPECT_EQ(cancel_tpsl(m, made["id"]).value("success", Json()), true);
  const Json cancelled = wait_stop(m, "3", from);
  ASSERT_FALSE(cancelled.is_null()) << text(stops(m, "", from));
  EXPECT_EQ(cancelled.value("id", Json()), made["id"]);
  EXPECT_FALSE(wait_info(m, [](const Json& r) { return stop_order_list(r).empty(); }, asked).is_null())
      << text(last_info(m));
  move(m, 111);
  passes_go_by(6);
  EXPECT_TRUE(placed(m, "sell").empty()) << describe(exchange(), m);

  // The host may clear its copy of an id the strategy does not know.
  EXPECT_EQ(cancel_tpsl(m, "no-such-record").value("success", Json()), true);
  const Json unknown = wait_stop(m, "3", from, [](const Json& r) { return r.value("id", Json()) == "no-such-record"; });
  EXPECT_FALSE(unknown.is_null()) << text(stops(m, "", from));
}

TEST_F(CustomizeOpsEndToEnd, AResetChangesTheNextEntriesOnly) {
  const Market m = market("czoreset", 100);
  const std::size_t from = host().frame_count();
  start(m);
  const Json first = enter(m, "before", from);
  ASSERT_FALSE(first.is_null());
  EXPECT_NEAR(figure(first, "tpPrice"), 110, 0.011);

  // A refused reset changes nothing.
  const Json bad = send(command("reset", m.strategy_id, Json{{"orderConfig", order_config(Json{{"longLeverage", 0}})}}));
  EXPECT_EQ(bad.value("success", Json()), false) << text(bad);
  const Json reset =
      send(command("reset", m.strategy_id, Json{{"orderConfig", order_config(Json{{"profitNumber", 0.2}})}}));
  ASSERT_EQ(reset.value("success", Json()), true) << text(reset);
  signal(m, script_signal(m, "enter_long", "after"));
  const Json second = wait_stop(m, "0", from, [](const Json& r) { return r.value("orderId", Json()) == "after"; });
  ASSERT_FALSE(second.is_null()) << text(stops(m, "", from));
  EXPECT_NEAR(figure(second, "tpPrice"), 120, 0.011) << text(second);
  EXPECT_NEAR(figure(second, "slPrice"), 90, 0.011) << text(second);
  passes_go_by(4);
  // The first entry's record keeps its level.
  EXPECT_EQ(stops(m, "0", from).size(), 2u) << text(stops(m, "", from));
  const Json info = wait_info(m, [](const Json& r) { return stop_order_list(r).size() == 2; }, from);
  const Json records = stop_order_list(info);
  ASSERT_EQ(records.size(), 2u) << text(last_info(m));
  std::vector<double> take_profits;
  for (const auto& [id, record] : records.items()) take_profits.push_back(figure(record, "profit_price"));
  std::sort(take_profits.begin(), take_profits.end());
  EXPECT_NEAR(take_profits[0], 110, 0.011);
  EXPECT_NEAR(take_profits[1], 120, 0.011);
}

TEST_F(CustomizeOpsEndToEnd, AStopClosesOutOrKeepsThePendingOrdersAsAsked) {
  struct Case {
    const char* name;
    Json stop_params;
    bool sells;
    bool keeps_pending;
  };
  const std::vector<Case> cases = {
      {"czostopsell", Json{{"sellWhenStopped", "1"}}, true, false},
      {"czostopkeep", Json{{"sellWhenStopped", "0"}, {"keepPendingOrders", "1"}}, false, true},
      {"czostopplain", Json{{"sellWhenStopped", "0"}}, false, false},
  };
  std::vector<Market> markets;
  std::vector<std::size_t> froms;
  for (const Case& c : cases) {
    markets.push_back(market(c.name, 100));
    froms.push_back(host().frame_count());
    start(markets.back(), customize_params(markets.back(), with_resting_buy()));
    signal(markets.back(), script_signal(markets.back(), "enter_long", "in-1"));
    signal(markets.back(), script_signal(markets.back(), "enter_long_amount", "rest-1", "rest", 95));
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    ASSERT_FALSE(wait_stop(markets[i], "0", froms[i]).is_null()) << describe(exchange(), markets[i]);
    ASSERT_TRUE(eventually([&] { return orders_of(exchange(), markets[i], true).size() == 1; }))
        << describe(exchange(), markets[i]);
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const Market& m = markets[i];
    SCOPED_TRACE(c.name);
    const SimOrder resting = orders_of(exchange(), m, true).front();
    stop(m, c.stop_params);
    EXPECT_EQ(exchange().order(resting.id)->is_open(), c.keeps_pending) << describe(exchange(), m);
    const std::vector<SimOrder> sells = placed(m, "sell");
    if (c.sells) {
      ASSERT_EQ(sells.size(), 1u) << describe(exchange(), m);
      EXPECT_EQ(sells[0].type, "market");
      EXPECT_DOUBLE_EQ(sells[0].amount, 0.999);
      EXPECT_NEAR(coins(m), 0, 1e-9);
      EXPECT_FALSE(wait_stop(m, "3", froms[i]).is_null()) << text(stops(m, "", froms[i]));
    } else {
      EXPECT_TRUE(sells.empty()) << describe(exchange(), m);
      EXPECT_NEAR(coins(m), 0.999, 1e-9);
    }
  }
}

TEST_F(CustomizeOpsEndToEnd, SignalsSentWhilePausedRunAfterTheResume) {
  const Market m = market("czopause", 100);
  const std::size_t from = host().frame_count();
  start(m);
  const Json paused = send(command("pause", m.strategy_id));
  ASSERT_EQ(paused.value("success", Json()), true) << text(paused);
  ASSERT_TRUE(eventually([&] { return reported_status(host(), m.strategy_id, "processStop", from) ||
                                      reported_status(host(), m.strategy_id, "processPaused", from); }))
      << told(host(), m.strategy_id, from);
  signal(m, script_signal(m, "enter_long", "while-paused"));
  passes_go_by(6);
  EXPECT_TRUE(orders_of(exchange(), m).empty()) << describe(exchange(), m);

  const Json resumed = send(command("start", m.strategy_id));
  ASSERT_EQ(resumed.value("success", Json()), true) << text(resumed);
  ASSERT_TRUE(eventually([&] { return placed(m, "buy").size() == 1; })) << told(host(), m.strategy_id, from);
  EXPECT_FALSE(wait_stop(m, "0", from).is_null());
  passes_go_by(4);
  EXPECT_EQ(placed(m, "buy").size(), 1u) << describe(exchange(), m);
}

}  // namespace
