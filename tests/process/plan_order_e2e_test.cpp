// The plan order through the real engine binary on the simulated Binance
// spot: a spot pair with prices to 2 places, amounts to 5 and a least order
// value of 5. It waits for its trigger, buys at market once the price falls
// to it, books the fill and sells it at market at its take-profit; its size
// of 0, an expiry gone by, a resume after the close and a live change each
// behave as the host expects.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/plan_order_e2e.h"

using namespace support::plan_order_e2e;
using namespace std::chrono_literals;

namespace {

// One plan is followed from waiting to closed. Each step waits for its log or status before the
// orders are read, because the engine works in its own process and an order list read too early
// would prove nothing.
TEST_F(PlanOrderEndToEnd, ABuyAtItsTriggerIsBookedAndSoldAtItsTakeProfit) {
  const Market m = btc("potp", 60500);
  // Taken before the start, so that no frame the plan sends from its first moment on is missed by
  // the searches below.
  const std::size_t from = host().frame_count();
  start(m, plan(m));
  ASSERT_TRUE(eventually([&] { return reported_status(host(), m.strategy_id, "processRunning", from); }))
      << told(host(), m.strategy_id, from);
  // The last price goes out every 3 s; above the trigger nothing is placed.
  ASSERT_TRUE(eventually([&] { return last_prices(m, from).size() >= 2; })) << told(host(), m.strategy_id, from);
  // Figures reach the host as text, so the price 60500 is compared as "60500.0" and not as a
  // number.
  EXPECT_EQ(last_prices(m, from).back().value("last", Json()), "60500.0");
  EXPECT_TRUE(orders_of(exchange(), m).empty()) << describe(exchange(), m);
  const Json waiting = last_record(m, from);
  // An empty order_id is how the record shows that no opening has gone out yet.
  EXPECT_EQ(waiting.value("order_id", Json()), "") << text(waiting);
  EXPECT_EQ(waiting.value("trigger_price", Json()), "60000.0") << text(waiting);

  move(m, 59990);
  ASSERT_TRUE(eventually([&] { return !logs_of(m, "triggerSuccess", from).empty(); }))
      << told(host(), m.strategy_id, from);
  // This has to be an ASSERT: front() on an empty list would be undefined behaviour.
  ASSERT_EQ(orders_of(exchange(), m).size(), 1u) << describe(exchange(), m);
  const support::SimOrder bought = orders_of(exchange(), m).front();
  EXPECT_EQ(bought.side, "buy");
  EXPECT_EQ(bought.type, "market");
  // 100 / 59990 = 0.0016669..., cut to 5 places.
  EXPECT_DOUBLE_EQ(bought.amount, 0.00166) << describe(exchange(), m);
  const Json told_success = logs_of(m, "triggerSuccess", from).front();
  const Json success_params = told_success.value("params", Json::object());
  EXPECT_EQ(success_params.value("takeProfitPrice", Json()), "63000.0") << text(told_success);
  EXPECT_EQ(success_params.value("stopLossPrice", Json()), "58000.0") << text(told_success);
  // The fill is booked from the exchange's record, the fee taken in coin off the quantity.
  const std::string placed_id = std::to_string(bought.id);
  const Json booked = booked_record(m, from);
  ASSERT_FALSE(booked.is_null()) << told(host(), m.strategy_id, from);
  EXPECT_EQ(booked.value("order_id", Json()), placed_id) << text(booked);
  // The order is read again because `bought` is a copy taken as soon as the trigger was told; the
  // cost to compare with is the one the exchange holds now.
  const support::SimOrder filled = exchange().find_order(m.key, bought.id);
  EXPECT_NEAR(figure(booked, "open_cost"), filled.cost, 1e-9) << text(booked);
  // With the fee off, a little less than 0.00166 is left, and cut to 5 places that gives 0.00165.
  // This is the quantity the close may sell.
  EXPECT_NEAR(figure(booked, "open_sheet"), 0.00165, 1e-12) << text(booked);

  // At 63010 the coins go at market.
  const std::size_t before_close = host().frame_count();
  // before_close only shortens the frames printed on a failure; the waits themselves search from
  // the start of the plan.
  move(m, 63010);
  ASSERT_TRUE(eventually([&] { return !logs_of(m, "takeProfitSuccess", from).empty(); }))
      << told(host(), m.strategy_id, before_close);
  ASSERT_TRUE(eventually([&] { return reported_status(host(), m.strategy_id, "processStop", from); }))
      << told(host(), m.strategy_id, before_close);
  ended(m);
  const std::vector<support::SimOrder> all = orders_of(exchange(), m);
  ASSERT_EQ(all.size(), 2u) << describe(exchange(), m);
  EXPECT_EQ(all.back().side, "sell");
  EXPECT_EQ(all.back().type, "market");
  // The close sells the booked 0.00165 and not the 0.00166 ordered, since the fee has already
  // taken part of those coins.
  EXPECT_DOUBLE_EQ(all.back().amount, 0.00165) << describe(exchange(), m);
  const Json final_record = last_record(m, from);
  EXPECT_EQ(final_record.value("close_order_id", Json()), std::to_string(all.back().id)) << text(final_record);
  EXPECT_EQ(final_record.value("close_stop_type", Json()), "profit") << text(final_record);
  // The two closes exclude each other: a plan ended by its take-profit must not tell of a
  // stop-loss too.
  EXPECT_TRUE(logs_of(m, "stopLossSuccess", from).empty());
  EXPECT_EQ(closing_key(m, from), "profitSuccess") << told(host(), m.strategy_id, from);
}

// Each case spoils a good plan in one place, or in two to show which is blamed, and reads the
// refusal straight from the answer to the command.
TEST_F(PlanOrderEndToEnd, BadParametersAreRefusedByTheFirstKeyThatBreaksARule) {
  const Market m = btc("porefuse", 60500);
  struct Case {
    const char* name;
    Json changes;  // applied to the good plan; null removes the key
    int code;
    const char* message;
  };
  // The row "side" breaks two rules at once, order_side and trigger_type, and expects order_side
  // to be named, which pins the order of the checks. "limit without price" sets a valid
  // price_type, so the price it then needs is what is blamed. An unknown pair has a code of its
  // own, 10013, while a bad value gives 10016.
  const std::vector<Case> cases = {
      {"no pair", Json{{"identifier", nullptr}}, 10016, "参数identifier有误"},
      {"unknown pair", Json{{"identifier", "nosuch_usdt:binance"}}, 10013, "获取交易对nosuch_usdt:binance配置有误"},
      {"side", Json{{"order_side", "buy"}, {"trigger_type", "up"}}, 10016, "参数order_side有误"},
      {"trigger price", Json{{"trigger_price", "abc"}}, 10016, "参数trigger_price有误"},
      {"trigger type", Json{{"trigger_type", "GT"}}, 10016, "参数trigger_type有误"},
      {"price type", Json{{"price_type", "maker"}}, 10016, "参数price_type有误"},
      {"limit without price", Json{{"price_type", "limit"}}, 10016, "参数price有误"},
      {"take profit", Json{{"take_profit_price", -1}}, 10016, "参数take_profit_price有误"},
      {"no size", Json{{"total_trade", 0}}, 10016, "参数total_amount / total_trade / free_percent有误"},
  };
  // Numbers the commands, so that the nine cases go out under nine strategy ids, ending in -1 to
  // -9, and none can be taken for a repeat of another.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json params = plan(m);
    for (auto it = c.changes.begin(); it != c.changes.end(); ++it) {
      // The key is erased and not sent as null, so the engine meets a parameter that is really
      // absent.
      if (it.value().is_null()) {
        params.erase(it.key());
      } else {
        params[it.key()] = it.value();
      }
    }
    const Json answer = send(command("strategy", m.strategy_id + "-" + std::to_string(++n), params));
    // The null default makes a missing key fail the comparison with a readable message.
    EXPECT_EQ(answer.value("success", Json()), false) << text(answer);
    EXPECT_EQ(answer.value("code", Json()), c.code) << text(answer);
    EXPECT_EQ(answer.value("msg", Json()), c.message) << text(answer);
  }
  EXPECT_TRUE(orders_of(exchange(), m).empty());
}

// Three plans that must end by themselves without an order: one finds no money, one is past its
// time and one was already closed before it was resumed.
TEST_F(PlanOrderEndToEnd, ASizeOfNothingAnExpiryGoneByAndAResumeAfterTheClosePlaceNothing) {
  struct Case {
    const char* name;
    Json changes;
    // The quote balance the case's account starts with.
    double usdt;
    const char* report;    // the log key that tells the end
    const char* closing;   // the status the stop report carries
  };
  // The simulated exchange's clock gives milliseconds and expire_time is in seconds, hence the
  // division; now - 10 is then ten seconds gone.
  const std::int64_t now = exchange().now_ms() / 1000;
  // The first row lifts the trigger to 61000, above the price of 60500, so it is met without a
  // move and the plan gets as far as sizing its order. The last row carries both an opening and a
  // close order id, so the plan has only its outcome left to report.
  const std::vector<Case> cases = {
      // The whole free quote, of which there is none: 0 twice.
      {"ponofunds", Json{{"total_trade", 0}, {"free_percent", 1}, {"trigger_price", 61000}}, 0, "triggerFail",
       "createOrderError"},
      {"poexpired", Json{{"expire_time", now - 10}}, 1000, "triggerExpire", "expired"},
      {"poresumed",
       Json{{"order_id", "77"}, {"open_cost", "99.8"}, {"open_amount", "0.00166"}, {"open_sheet", "0.00165"},
            {"close_order_id", "78"}, {"close_stop_type", "profit"}},
       1000, "takeProfitSuccess", "profitSuccess"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Market m = btc(c.name, 60500, c.usdt);
    Json params = plan(m);
    // Changes are only added or written over here; unlike in the refusal cases, a null would be
    // passed on as it is.
    for (auto it = c.changes.begin(); it != c.changes.end(); ++it) params[it.key()] = it.value();
    const std::size_t from = host().frame_count();
    start(m, params);
    ASSERT_TRUE(eventually([&] { return !logs_of(m, c.report, from).empty(); })) << told(host(), m.strategy_id, from);
    // The order list is checked only after the stop is reported, as an empty list proves nothing
    // while the plan could still place an order.
    ASSERT_TRUE(eventually([&] { return reported_status(host(), m.strategy_id, "processStop", from); }))
        << told(host(), m.strategy_id, from);
    ended(m);
    EXPECT_EQ(closing_key(m, from), c.closing) << told(host(), m.strategy_id, from);
    EXPECT_TRUE(orders_of(exchange(), m).empty()) << describe(exchange(), m);
    // Made a std::string because == on two const char* would compare addresses and not text.
    if (std::string(c.report) == "triggerFail") {
      const Json failed = logs_of(m, "triggerFail", from).front();
      EXPECT_EQ(failed.value("params", Json::object()).value("message", Json()), "余额不足") << text(failed);
    }
  }
}

TEST_F(PlanOrderEndToEnd, ALiveChangeIsCheckedWholeAndTheNewTriggerActs) {
  const Market m = btc("polive", 60500);
  const std::size_t from = host().frame_count();
  start(m, plan(m));
  // A last price shows that the plan is running, so the changes below meet a live plan.
  ASSERT_TRUE(eventually([&] { return !last_prices(m, from).empty(); })) << told(host(), m.strategy_id, from);
  // One bad value refuses the whole change.
  const Json refused = send(command("reset", m.strategy_id, Json{{"trigger_price", 61000}, {"stop_loss_price", -1}}));
  EXPECT_EQ(refused.value("success", Json()), false) << text(refused);
  EXPECT_EQ(refused.value("msg", Json()), "参数stop_loss_price有误") << text(refused);
  // Marks the point after the refused change, so that the record looked for below can only come
  // from the accepted one.
  const std::size_t changed_at = host().frame_count();
  const Json taken = send(command("reset", m.strategy_id, Json{{"trigger_price", 61000}, {"trigger_type", "lt"}}));
  EXPECT_EQ(taken.value("success", Json()), true) << text(taken);
  // The price stands below the new trigger: it buys.
  ASSERT_TRUE(eventually([&] { return !logs_of(m, "triggerSuccess", from).empty(); }))
      << told(host(), m.strategy_id, changed_at);
  EXPECT_EQ(orders_of(exchange(), m).size(), 1u) << describe(exchange(), m);
  // Records may still go out with the old trigger, so the wait picks the first that shows 61000.0.
  const Json record = wait_record(host(), m.strategy_id, "stopOrderInfo",
                                  [](const Json& r) { return r.value("trigger_price", Json()) == "61000.0"; }, changed_at);
  EXPECT_FALSE(record.is_null()) << told(host(), m.strategy_id, changed_at);
  // The accepted change did not name the stop-loss, so it keeps its 58000.0, and the -1 of the
  // refused change has left no trace.
  EXPECT_EQ(record.value("stop_loss_price", Json()), "58000.0") << text(record);
  // The plan has bought and is still waiting for its close, so it has to be stopped by hand.
  stop(m);
}

TEST_F(PlanOrderEndToEnd, ALostAnswerToTheOpeningIsFoundByItsClientIdAndPlacedOnce) {
  const Market m = btc("polost", 60500);
  // Set before the start but met only by a placement, so it stays in wait until the trigger is
  // reached.
  exchange().inject(lost_placement_answer());
  const std::size_t from = host().frame_count();
  start(m, plan(m));
  ASSERT_TRUE(eventually([&] { return !last_prices(m, from).empty(); })) << told(host(), m.strategy_id, from);
  move(m, 59990);
  ASSERT_TRUE(eventually([&] { return !logs_of(m, "triggerSuccess", from).empty(); }))
      << told(host(), m.strategy_id, from);
  // The exchange did carry out the order, so sending it again after the lost answer would show as
  // a second one here.
  EXPECT_EQ(orders_of(exchange(), m).size(), 1u) << describe(exchange(), m);
  EXPECT_TRUE(logs_of(m, "triggerFail", from).empty());
  stop(m);
}

TEST_F(PlanOrderEndToEnd, ALimitOpeningTheExchangeCancelsEndsThePlanWithNothingBooked) {
  const Market m = btc("pocancel", 60500);
  const std::size_t from = host().frame_count();
  const support::SimOrder resting = rest_opening(m, from);
  // An id of 0 means that no limit order came to rest, and there would be nothing to cancel.
  ASSERT_NE(resting.id, 0) << describe(exchange(), m);
  EXPECT_EQ(resting.price, 59000);
  EXPECT_EQ(resting.type, "limit");
  // The cancel is made on the exchange itself, so the plan has to find out from the order's state
  // that its opening is gone.
  exchange().cancel(m.key, resting.id);
  ASSERT_TRUE(eventually([&] { return reported_status(host(), m.strategy_id, "processStop", from); }))
      << told(host(), m.strategy_id, from);
  ended(m);
  EXPECT_EQ(closing_key(m, from), "exitByCancelOrder") << told(host(), m.strategy_id, from);
  // The failure stays in the local log; the record shows nothing booked.
  EXPECT_TRUE(logs_of(m, "triggerFail", from).empty());
  EXPECT_EQ(last_record(m, from).value("open_cost", Json()), "0.0") << text(last_record(m, from));
  // Still the one cancelled order: the plan does not open again in its stead.
  EXPECT_EQ(orders_of(exchange(), m).size(), 1u) << describe(exchange(), m);
}

TEST_F(PlanOrderEndToEnd, AnOpeningTheExchangeCannotFindForAWhileIsFoundInItsListsAndBooked) {
  const Market m = btc("pomissing", 60500);
  const std::size_t from = host().frame_count();
  start(m, plan(m));
  ASSERT_TRUE(eventually([&] { return !last_prices(m, from).empty(); })) << told(host(), m.strategy_id, from);
  // From the trigger on, the order's own look-up answers "no such order".
  support::SimFailure missing;
  missing.fault = support::SimFault::order_not_exist;
  missing.operation = "getOrder";
  // The failure lasts for a time and does not end after one request, so asking again soon does not
  // help and the fill has to be found another way.
  missing.lasting = 120s;
  exchange().inject(missing);
  move(m, 59990);
  ASSERT_TRUE(eventually([&] { return !logs_of(m, "triggerSuccess", from).empty(); }))
      << told(host(), m.strategy_id, from);
  const Json booked = booked_record(m, from);
  ASSERT_FALSE(booked.is_null()) << told(host(), m.strategy_id, from);
  EXPECT_NEAR(figure(booked, "open_sheet"), 0.00165, 1e-12) << text(booked);
  // Shows that the spoilt look-up was really asked; without this the test could pass with the
  // failure never met.
  EXPECT_GE(exchange().asked("getOrder"), 1);
  // An empty key means that no closing status was reported: the failed look-ups did not end the
  // plan.
  EXPECT_EQ(closing_key(m, from), "") << told(host(), m.strategy_id, from);
  EXPECT_EQ(orders_of(exchange(), m).size(), 1u) << describe(exchange(), m);
  stop(m);
}

}  // namespace
