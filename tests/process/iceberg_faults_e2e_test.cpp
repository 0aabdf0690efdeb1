// The iceberg order through the real engine binary when things go wrong
// under it: a restart from the host's last status record, and the exchange
// losing a placement's answer while it refuses lookups, leaving a cancelled
// tip open or refusing placements with too many requests. Each case asserts
// what the account and the host end up with: no level placed twice, no tip
// left resting untracked.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/iceberg_e2e.h"

// The strategy's parameters, the engines and the readers of the records.
using namespace support::iceberg_e2e;
using support::TestHost;

namespace {

SimFailure failure(SimFault fault, const char* operation) {
  SimFailure out;
  out.fault = fault;
  out.operation = operation;
  return out;
}

// Every level of the list placed exactly once on the buy side.
void expect_each_placed_once(const SimExchange& exchange, const Market& m, const std::vector<double>& prices) {
  for (double price : prices) {
    EXPECT_EQ(placed_at(exchange, m, "buy", price), 1) << price << ": " << describe(exchange, m);
  }
}

using IcebergFaults = IcebergEndToEnd;

// ---- the restart

TEST_F(IcebergFaults, ARestartFromTheLastStatusRecordTracksTheRestingTipsAndPlacesNothingTwice) {
  const Market m = market("restart", 100, 99, 101);
  // An engine of the case's own, which the case ends as a crash would.
  std::unique_ptr<TestHost> first =
      engine_running(exchange(), *feed_, "e2e-iceberg-restart-1", command("strategy", m.strategy_id, iceberg_params(m)));
  ASSERT_TRUE(first) << "the first engine did not take the strategy";
  ASSERT_TRUE(tips_at(m, {99, 99.01, 99.02})) << describe(exchange(), m);
  const std::vector<SimOrder> resting = tips(m);
  const auto complete = [&](const Json& r) { return tracked_ids(r) == ids_of(resting); };
  ASSERT_FALSE(wait_record(*first, m.strategy_id, "icebergInfo", complete).is_null()) << "no icebergInfo with the tips";
  const Json last = crash_engine(first, m.strategy_id, "icebergInfo");
  ASSERT_TRUE(complete(last)) << text(last);

  // The host hands the last record back as the parameters.
  std::unique_ptr<TestHost> second =
      engine_running(exchange(), *feed_, "e2e-iceberg-restart-2", command("strategy", m.strategy_id, last));
  ASSERT_TRUE(second) << "the second engine did not take the strategy";

  // The top level's tip fills: the restarted run books it and still tracks the other two.
  ASSERT_TRUE(exchange().fill_order(resting[0].id, 0.1));
  const Json booked = wait_record(*second, m.strategy_id, "icebergInfo", [&](const Json& r) {
    return figure(r, "openSheet") == 0.1 && tracked_ids(r) == ids_of({resting[1], resting[2]});
  });
  ASSERT_FALSE(booked.is_null()) << "the restarted run did not book the fill: " << text(last_info(*second, m));
  EXPECT_EQ(figure(booked, "tradeOrderCount"), 1);
  EXPECT_EQ(orders_of(exchange(), m).size(), 3u) << "nothing placed again: " << describe(exchange(), m);

  // The rest fill: the table empties and the rest of the total is laid once.
  ASSERT_TRUE(exchange().fill_order(resting[1].id, 0.1));
  ASSERT_TRUE(exchange().fill_order(resting[2].id, 0.1));
  ASSERT_TRUE(tips_at(m, {99, 99.01})) << describe(exchange(), m);
  EXPECT_EQ(orders_of(exchange(), m).size(), 5u) << describe(exchange(), m);
  const Json stopped = second->send_command(command("stop", m.strategy_id)).value_or(Json());
  EXPECT_EQ(stopped.value("success", Json()), true) << text(stopped);
  EXPECT_TRUE(eventually([&] { return reported_status(*second, m.strategy_id, "processStop"); }));
  EXPECT_TRUE(orders_of(exchange(), m, true).empty()) << describe(exchange(), m);
}

// ---- the exchange failing

TEST_F(IcebergFaults, ATipWhoseAnswerIsLostWhileLookupsAreRefusedIsFoundByItsClientIdAndNotPlacedAgain) {
  const Market m = market("losttip", 100, 99, 101);
  // The lookups find the first tip only once their refusals have passed.
  lose_create_answer(exchange(), engine_time(3000ms), {"getOrderByClientId", "getOpenOrders", "getOrders"});
  start(m);
  ASSERT_TRUE(tips_at(m, {99, 99.01, 99.02})) << describe(exchange(), m);
  const Json tracked = wait_booked(m, 0);
  ASSERT_FALSE(tracked.is_null()) << "the tip of the lost answer is never tracked: " << text(last_info(m));
  EXPECT_GE(exchange().asked("getOrderByClientId"), 2) << "refused, then asked again";
  EXPECT_EQ(exchange().pending_failures(), 0u);
  expect_each_placed_once(exchange(), m, {99, 99.01, 99.02});
  EXPECT_EQ(orders_of(exchange(), m).size(), 3u) << describe(exchange(), m);

  // Tracked, it fills and is booked like any other, and a stop leaves nothing open.
  const SimOrder top = tips(m).front();
  ASSERT_TRUE(exchange().fill_order(top.id, 0.1));
  ASSERT_FALSE(wait_booked(m, 0.1).is_null()) << text(last_info(m));
  stop(m);
  EXPECT_TRUE(orders_of(exchange(), m, true).empty()) << describe(exchange(), m);
}

TEST_F(IcebergFaults, AStopWhileALostTipIsUnknownFindsItAndCancelsItWithTheRest) {
  const Market m = market("loststop", 100, 99, 101);
  // Refused well past the stop: the stop's own lookups meet the refusals.
  lose_create_answer(exchange(), engine_time(12000ms), {"getOrderByClientId", "getOpenOrders", "getOrders"});
  start(m);
  ASSERT_TRUE(tips_at(m, {99, 99.01, 99.02})) << describe(exchange(), m);
  const int lookups = exchange().asked("getOrderByClientId");
  EXPECT_GE(lookups, 1);

  stop(m);
  EXPECT_TRUE(orders_of(exchange(), m, true).empty()) << "a tip left resting: " << describe(exchange(), m);
  EXPECT_GT(exchange().asked("getOrderByClientId"), lookups) << "the stop looks for the unknown tip";
  EXPECT_EQ(orders_of(exchange(), m).size(), 3u) << describe(exchange(), m);
  // The refusals' windows close before the next case.
  EXPECT_TRUE(eventually([&] { return exchange().pending_failures() == 0; }, 20000ms));
}

TEST_F(IcebergFaults, ATipACancelLeavesOpenIsCancelledAgainOnTheReLay) {
  const Market m = market("leftopen", 100, 99, 101);
  start(m);
  ASSERT_TRUE(tips_at(m, {99, 99.01, 99.02})) << describe(exchange(), m);
  const std::vector<SimOrder> first = tips(m);
  // The first cancel is answered as done while the tip stays open.
  exchange().inject(failure(SimFault::cancel_leaves_open, "cancelOrder"));

  book(m, 99.5, 101);
  ASSERT_TRUE(tips_at(m, {99.5, 99.51, 99.52})) << describe(exchange(), m);
  int asked_again = 0;
  for (const SimOrder& tip : first) {
    EXPECT_EQ(exchange().order(tip.id)->state, "canceled") << describe(exchange(), m);
    if (exchange().order(tip.id)->cancel_requests > 1) ++asked_again;
  }
  EXPECT_EQ(asked_again, 1) << "the tip the cancel left open is cancelled again";
  EXPECT_EQ(exchange().pending_failures(), 0u);
  expect_each_placed_once(exchange(), m, {99, 99.01, 99.02, 99.5, 99.51, 99.52});
  ASSERT_FALSE(wait_booked(m, 0).is_null()) << "the table is not the new layout: " << text(last_info(m));
  stop(m);
}

TEST_F(IcebergFaults, TipsRefusedWithTooManyRequestsGoOutOnceWhenTakenAgain) {
  const Market m = market("limited", 100, 99, 101);
  // The whole first layout is refused.
  SimFailure limited = failure(SimFault::too_many_requests, "createOrder");
  limited.times = 3;
  exchange().inject(limited);
  const int asked_at_start = exchange().asked("createOrder");
  start(m);
  ASSERT_TRUE(tips_at(m, {99, 99.01, 99.02})) << describe(exchange(), m);
  EXPECT_EQ(exchange().pending_failures(), 0u);
  EXPECT_GE(exchange().asked("createOrder") - asked_at_start, 3 + 3) << "three refusals, then the three tips";
  expect_each_placed_once(exchange(), m, {99, 99.01, 99.02});
  ASSERT_FALSE(wait_booked(m, 0).is_null()) << text(last_info(m));
  // Refusals are no reason to give up the run.
  EXPECT_TRUE(wait_report(m, "icebergFail", 0, 0ms).is_null());
  EXPECT_FALSE(reported_status(host(), m.strategy_id, "processStop"));
  stop(m);
}

}  // namespace
