// The signal-triggered orders through the real engine binary when things go
// wrong under them: a restart from the host's last status record, the
// exchange losing a placement's answer while it refuses the lookups or
// refusing placements with too many requests, and a stop with an order
// resting. Each case asserts what the account and the host end up with: no
// order placed or booked twice, none left resting unless asked to.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "support/signal_e2e.h"

// The strategy's parameters, the signals, the engines and the readers of the records.
using namespace support::signal_e2e;
using support::TestHost;

namespace {

// A limit buy of 1 coin at 95 per trigger, with a take-profit at 110.
Json resting_params(const Market& m, Json extra = Json::object()) {
  extra["takeProfitPrice"] = 110;
  return limit_params(m, std::move(extra));
}

class SignalFaults : public SignalEndToEnd {
 protected:
  // Waits for the account's `n`th order (from 1) and returns it.
  std::optional<SimOrder> wait_order(const Market& m, std::size_t n) {
    std::optional<SimOrder> found;
    eventually([&] {
      const auto all = orders_of(exchange(), m);
      if (all.size() < n) return false;
      found = all[n - 1];
      return true;
    });
    EXPECT_TRUE(found) << "no order " << n << ": " << describe(exchange(), m);
    return found;
  }
};

// ---- the restart

TEST_F(SignalFaults, ARestartFromTheLastRecordKeepsWatchingTheArmedTriggerAndRefusesANewOne) {
  const Market m = market("restartarmed", 100);
  std::unique_ptr<TestHost> first =
      engine_running(exchange(), *feed_, "e2e-signal-armed-1", command("strategy", m.strategy_id,
                                                                        signal_params(m, Json{{"takeProfitPrice", 110}})));
  ASSERT_TRUE(first) << "the first engine did not come up";
  signal(*first, m, tv_signal("7"));
  const auto armed = [](const Json& r) { return stop_watches(r).contains("1"); };
  ASSERT_FALSE(wait_record(*first, m.strategy_id, "signalOrderInfo", armed).is_null())
      << text(support::signal_e2e::last_info(*first, m));
  const Json last = crash_engine(first, m.strategy_id, "signalOrderInfo");
  ASSERT_TRUE(armed(last)) << text(last);
  EXPECT_EQ(last.value("triggered", Json()), "1");

  // The host hands the last record back as the parameters.
  std::unique_ptr<TestHost> second =
      engine_running(exchange(), *feed_, "e2e-signal-armed-2", command("strategy", m.strategy_id, last));
  ASSERT_TRUE(second) << "the second engine did not come up";
  const std::size_t from = second->frame_count();
  signal(*second, m, tv_signal("7"));
  ASSERT_TRUE(passes_go_by(*second, m, 3));
  EXPECT_EQ(orders_of(exchange(), m).size(), 1u) << "a single trigger is not placed again: " << describe(exchange(), m);
  EXPECT_TRUE(support::signal_e2e::warnings(*second, m, "signalOrderSuccess", from).empty());

  // The restored watch closes the trigger once.
  move(m, 111);
  ASSERT_FALSE(wait_warning(*second, m, "takeProfitSuccess", from).is_null()) << describe(exchange(), m);
  ASSERT_TRUE(eventually([&] { return reported_status(*second, m.strategy_id, "processStop", from); }));
  const std::vector<SimOrder> sells = placed(m, "sell");
  ASSERT_EQ(sells.size(), 1u) << describe(exchange(), m);
  EXPECT_EQ(sells[0].type, "market");
  EXPECT_DOUBLE_EQ(sells[0].amount, 0.999);
  EXPECT_EQ(placed(m, "buy").size(), 1u) << describe(exchange(), m);
  const Json end = support::signal_e2e::last_info(*second, m);
  EXPECT_EQ(status_of(end), "profitSuccess") << text(end);
  EXPECT_EQ(figure(end, "totalFilledTrade"), 100) << "booked once: " << text(end);
}

TEST_F(SignalFaults, ARestartFromTheLastRecordFollowsTheRestingOrderAndBooksItsFillOnce) {
  const Market m = market("restartresting", 100);
  std::unique_ptr<TestHost> first =
      engine_running(exchange(), *feed_, "e2e-signal-resting-1", command("strategy", m.strategy_id, resting_params(m)));
  ASSERT_TRUE(first) << "the first engine did not come up";
  signal(*first, m, tv_signal("7"));
  const auto buy = wait_order(m, 1);
  ASSERT_TRUE(buy);
  EXPECT_EQ(buy->price, 95);
  EXPECT_DOUBLE_EQ(buy->amount, 1);
  const std::string id = std::to_string(buy->id);
  const auto listed = [&](const Json& r) {
    const Json records = trigger_records(r);
    return records.contains("1") && records["1"].value("order_id", Json()) == id;
  };
  ASSERT_FALSE(wait_record(*first, m.strategy_id, "signalOrderInfo", listed).is_null())
      << text(support::signal_e2e::last_info(*first, m));
  const Json last = crash_engine(first, m.strategy_id, "signalOrderInfo");
  ASSERT_TRUE(listed(last)) << text(last);

  std::unique_ptr<TestHost> second =
      engine_running(exchange(), *feed_, "e2e-signal-resting-2", command("strategy", m.strategy_id, last));
  ASSERT_TRUE(second) << "the second engine did not come up";
  const std::size_t from = second->frame_count();
  const int checks = exchange().asked("getOrder");
  signal(*second, m, tv_signal("7"));
  ASSERT_TRUE(eventually([&] { return exchange().asked("getOrder") > checks; })) << "the resting order is checked";
  ASSERT_TRUE(passes_go_by(*second, m));
  EXPECT_EQ(orders_of(exchange(), m).size(), 1u) << describe(exchange(), m);
  EXPECT_TRUE(exchange().order(buy->id)->is_open());

  // It fills: booked once and armed.
  ASSERT_TRUE(exchange().fill_order(buy->id, 1));
  const Json armed = wait_record(*second, m.strategy_id, "signalOrderInfo",
                                 [](const Json& r) { return stop_watches(r).contains("1"); }, from);
  ASSERT_FALSE(armed.is_null()) << text(support::signal_e2e::last_info(*second, m));
  EXPECT_EQ(figure(armed, "totalFilledSheet"), 1) << text(armed);
  EXPECT_EQ(figure(armed, "totalFilledTrade"), 95) << text(armed);
  EXPECT_EQ(armed.value("finishTriggerNum", Json()), "1");
  EXPECT_TRUE(trigger_records(armed).empty()) << text(armed);
  EXPECT_EQ(figure(stop_watches(armed)["1"], "price"), 95);
  EXPECT_EQ(orders_of(exchange(), m).size(), 1u) << describe(exchange(), m);

  const std::size_t stopping = second->frame_count();
  const Json stopped = second->send_command(command("stop", m.strategy_id)).value_or(Json());
  EXPECT_EQ(stopped.value("success", Json()), true) << text(stopped);
  EXPECT_TRUE(eventually([&] { return reported_status(*second, m.strategy_id, "processStop", stopping); }));
}

// ---- the exchange failing

TEST_F(SignalFaults, AnOrderWhoseAnswerIsLostWhileLookupsAreRefusedIsPlacedOnceAndBooked) {
  const Market m = market("lostanswer", 100);
  const std::size_t from = host().frame_count();
  start(m, signal_params(m, Json{{"takeProfitPrice", 110}}));
  ASSERT_TRUE(passes_go_by(host(), m, 1));
  // The buy is placed but its answer never reaches the relay, which gives up
  // on it; every lookup is refused for a while before one finds it.
  lose_create_answer(exchange(), engine_time(3000ms), {"getOrderByClientId", "getOpenOrders", "getOrders"});
  signal(m, tv_signal("7"));
  const auto buy = wait_order(m, 1);
  ASSERT_TRUE(buy);
  EXPECT_FALSE(buy->client_id.empty());
  ASSERT_TRUE(failures_spent(exchange()));

  const Json armed = wait_armed(m, "1", from);
  ASSERT_FALSE(armed.is_null()) << text(last_info(m)) << " " << describe(exchange(), m);
  EXPECT_EQ(figure(armed, "totalFilledTrade"), 100) << text(armed);
  EXPECT_EQ(armed.value("orderNum", Json()), "1");
  EXPECT_GE(exchange().asked("getOrderByClientId"), 1);
  ASSERT_TRUE(passes_go_by(host(), m));
  EXPECT_EQ(orders_of(exchange(), m).size(), 1u) << "one order, however long the exchange kept quiet: "
                                                 << describe(exchange(), m);
  EXPECT_EQ(warnings(m, "signalOrderSuccess", from).size(), 1u);
  EXPECT_TRUE(warnings(m, "signalOrderError", from).empty());
  stop(m);
}

// The placement refused `GetParam()` times with too many requests. One
// refusal is met by the placement's own second attempt; more leave the
// outcome to the lookups and the order check, which places it again. Each
// count runs on an engine of its own.
class RateLimitedPlacement : public SignalFaults, public ::testing::WithParamInterface<int> {};

TEST_P(RateLimitedPlacement, GoesOutOnceWhenTakenAgain) {
  const int refusals = GetParam();
  const Market m = market("limited" + std::to_string(refusals), 100);
  const std::size_t from = host().frame_count();
  start(m, signal_params(m, Json{{"multiTrigger", 1}, {"takeProfitPrice", 110}}));
  ASSERT_TRUE(passes_go_by(host(), m, 1));
  // Injected while this strategy alone places.
  SimFailure limited = failure(SimFault::too_many_requests, "createOrder");
  limited.times = refusals;
  exchange().inject(limited);
  const int asked_at_start = exchange().asked("createOrder");
  signal(m, tv_signal("7"));
  ASSERT_FALSE(wait_warning(m, "signalOrderSuccess", from).is_null()) << describe(exchange(), m);
  EXPECT_EQ(exchange().pending_failures(), 0u);
  const Json armed = wait_armed(m, "1", from);
  ASSERT_FALSE(armed.is_null()) << text(last_info(m));
  EXPECT_EQ(figure(armed, "totalFilledTrade"), 100) << text(armed);
  EXPECT_EQ(armed.value("orderNum", Json()), "1");
  ASSERT_TRUE(passes_go_by(host(), m));
  EXPECT_EQ(exchange().asked("createOrder") - asked_at_start, refusals + 1) << "the refusals, then the order";
  const std::vector<SimOrder> buys = placed(m, "buy");
  ASSERT_EQ(buys.size(), 1u) << describe(exchange(), m);
  EXPECT_EQ(buys[0].type, "market");
  EXPECT_EQ(buys[0].quote_amount, 100);
  EXPECT_EQ(warnings(m, "signalOrderSuccess", from).size(), 1u);
  EXPECT_TRUE(warnings(m, "signalOrderError", from).empty());
  stop(m);
}

INSTANTIATE_TEST_SUITE_P(Refusals, RateLimitedPlacement, ::testing::Values(1, 3));

// The placement is refused and the exchange confirms it holds no such order,
// which sends the order into its pause before the next attempt. The exchange
// keeps its answer to that confirming question (the last request before the
// pause) until the engine has taken the stop, so the stop is in before the
// engine can pause or place again, however busy the machine. Once the answer
// is out, the stop ends the pause, the runner reports the stop within a
// second (and a second's slack for a busy machine), and nothing goes out
// after it.
TEST_F(SignalFaults, AStopWhileTheOrderWaitsBetweenPlacementsReportsAtOnceAndPlacesNothingAfter) {
  const Market m = market("stopbetween", 100);
  start(m, signal_params(m));
  ASSERT_TRUE(passes_go_by(host(), m, 1));
  SimFailure refused = failure(SimFault::order_not_exist, "createOrder");
  refused.times = 2;
  exchange().inject(refused);
  // The refusal is looked for by its client id (the search), among the open
  // and the past orders, then asked about once more by its client id: that
  // question's answer, a refusal, waits for the release.
  SimFailure held = failure(SimFault::no_answer, "getOrderByClientId");
  held.passes = 1;
  exchange().inject(held);
  const int asked_at_start = exchange().asked("createOrder");
  const int lookups_at_start = exchange().asked("getOrderByClientId");
  const std::size_t from = host().frame_count();
  signal(m, tv_signal("7"));
  ASSERT_TRUE(eventually([&] { return exchange().asked("getOrderByClientId") >= lookups_at_start + 2; }))
      << told(host(), m.strategy_id, from);
  const int asked_at_stop = exchange().asked("createOrder");
  ASSERT_EQ(asked_at_stop - asked_at_start, 1) << "the next attempt did not wait for the question's answer: "
                                               << told(host(), m.strategy_id, from);

  // The engine answers the stop once it has stopped the run; only then is the question answered.
  const Json stopping = host().send_command_nowait(command("stop", m.strategy_id));
  const auto taken = host().wait_response(stopping);
  ASSERT_TRUE(taken && taken->value("success", Json()) == true) << (taken ? text(*taken) : "no answer to the stop");
  const auto released = std::chrono::steady_clock::now();
  exchange().release_withheld();

  // The stop report ends the run: nothing of it is left to place after it.
  // The runner waits for the placement to end (up to its drain limit) before
  // it reports, so an attempt after the stop would have gone out by then.
  const Json report = end_report(host(), m.strategy_id, from);
  const auto took = std::chrono::steady_clock::now() - released;
  ended(m);
  const int placed_after = exchange().asked("createOrder") - asked_at_stop;
  EXPECT_TRUE(orders_of(exchange(), m, true).empty()) << describe(exchange(), m);
  EXPECT_EQ(placed_after, 0) << "a placement after the stop";
  ASSERT_FALSE(report.is_null()) << "no stop report: " << told(host(), m.strategy_id, from);
  EXPECT_EQ(report.value("status", Json()), "processStop") << told(host(), m.strategy_id, from);
  EXPECT_LT(took, 2000ms) << told(host(), m.strategy_id, from);
}

TEST_F(SignalFaults, ACloseTheExchangeRefusesStaysArmedAndGoesOutOnceOnALaterPass) {
  const Market m = market("closerefused", 100);
  const std::size_t from = host().frame_count();
  start(m, signal_params(m, Json{{"stopLossPrice", 90}}));
  signal(m, tv_signal("7"));
  ASSERT_FALSE(wait_armed(m, "1", from).is_null()) << text(last_info(m));
  // Injected while this strategy alone places: the first close is refused.
  exchange().inject(failure(SimFault::order_not_exist, "createOrder"));
  const int asked_at_start = exchange().asked("createOrder");
  move(m, 89);
  const Json closed = wait_warning(m, "stopLossSuccess", from);
  ASSERT_FALSE(closed.is_null()) << describe(exchange(), m);
  ASSERT_TRUE(wait_end(m, from));
  EXPECT_EQ(exchange().pending_failures(), 0u);
  EXPECT_EQ(exchange().asked("createOrder") - asked_at_start, 2) << "the refusal, then the close";
  // The refused close was looked for by its client id before it went out again.
  EXPECT_GE(exchange().asked("getOrderByClientId"), 1);
  const std::vector<SimOrder> sells = placed(m, "sell");
  ASSERT_EQ(sells.size(), 1u) << describe(exchange(), m);
  EXPECT_DOUBLE_EQ(sells[0].amount, 0.999);
  EXPECT_TRUE(warnings(m, "stopLossFail", from).empty());
  EXPECT_EQ(status_of(last_info(m)), "lossSuccess") << text(last_info(m));
}

// ---- the stop

TEST_F(SignalFaults, AStopCancelsTheRestingOrderAndBooksItsFillUnlessPendingOrdersAreKept) {
  struct Case {
    const char* name;
    Json options;   // of the stop command
    double filled;  // of the resting buy of 1, before the stop
  };
  const std::vector<Case> cases = {
      {"cancel", Json::object(), 0}, {"partly", Json::object(), 0.4}, {"keep", Json{{"keepPendingOrders", "1"}}, 0.4}};
  std::vector<Market> markets;
  for (const Case& c : cases) {
    markets.push_back(market(std::string("stop") + c.name, 100));
    start(markets.back(), resting_params(markets.back(), Json{{"multiTrigger", 1}}));
    signal(markets.back(), tv_signal("7"));
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const Market& m = markets[i];
    SCOPED_TRACE(c.name);
    const auto buy = wait_order(m, 1);
    ASSERT_TRUE(buy);
    EXPECT_EQ(buy->type, "limit");
    EXPECT_EQ(buy->price, 95);
    if (c.filled > 0) {
      ASSERT_TRUE(exchange().fill_order(buy->id, c.filled));
    }

    const std::size_t from = host().frame_count();
    stop(m, c.options);
    const SimOrder after = *exchange().order(buy->id);
    EXPECT_DOUBLE_EQ(after.filled, c.filled);
    EXPECT_EQ(orders_of(exchange(), m).size(), 1u) << describe(exchange(), m);
    const Json last = last_info(m);
    if (c.options.contains("keepPendingOrders")) {
      EXPECT_TRUE(after.is_open()) << describe(exchange(), m);
      EXPECT_EQ(trigger_records(last)["1"].value("order_id", Json()), std::to_string(buy->id)) << text(last);
      EXPECT_EQ(figure(last, "totalFilledSheet"), 0) << text(last);
      EXPECT_EQ(status_of(last), "cancelSuccess") << text(last);
    } else {
      EXPECT_FALSE(after.is_open()) << describe(exchange(), m);
      EXPECT_GE(after.cancel_requests, 1);
      EXPECT_TRUE(trigger_records(last).empty()) << text(last);
      EXPECT_EQ(figure(last, "totalFilledSheet"), c.filled) << text(last);
      EXPECT_EQ(figure(last, "totalFilledTrade"), c.filled * 95) << text(last);
      EXPECT_EQ(status_of(last), "cancelSuccess") << text(last);
    }
    EXPECT_FALSE(records(host(), m.strategy_id, "signalOrderInfo", from).empty());
  }
}

}  // namespace
