// The split order through the real engine binary when things go wrong under
// it: a restart from the host's last status record, and the exchange losing
// a placement's answer, leaving a cancelled slice open or refusing
// placements with too many requests. Each case asserts what the account and
// the host end up with: no slice placed twice, none left resting.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/split_e2e.h"

using namespace support::split_e2e;
using support::TestHost;

namespace {

SimFailure failure(SimFault fault, const char* operation) {
  SimFailure out;
  out.fault = fault;
  out.operation = operation;
  return out;
}

class SplitFaults : public SplitEndToEnd {
 protected:
  // The order of most cases ran to its end: three slices of 0.4, 0.4 and
  // 0.2, each placed once and filled, and the success told.
  void ran_to_the_end(const Market& m, std::size_t from = 0) {
    ASSERT_FALSE(wait_log(m, "splitSuccess", from).is_null()) << describe(exchange(), m);
    ASSERT_TRUE(ends(m, from));
    EXPECT_EQ(amounts(slices(m)), (std::vector<double>{0.4, 0.4, 0.2})) << describe(exchange(), m);
    EXPECT_NEAR(filled_total(slices(m)), 1, 1e-9) << describe(exchange(), m);
    EXPECT_EQ(figure(last_info(m), "used_amount"), 1) << text(last_info(m));
    EXPECT_TRUE(orders_of(exchange(), m, true).empty()) << describe(exchange(), m);
  }
};

// ---- the restart

TEST_F(SplitFaults, ARestartFromTheLastStatusRecordTracksTheRestingSliceAndPlacesNothingTwice) {
  const Market m = market("restart");
  const Json params = split_params(m, Json{{"price", 99}});
  // An engine of the case's own, which the case ends as a crash would.
  std::unique_ptr<TestHost> first = launch_engine(exchange(), *feed_, "e2e-split-restart-1");
  ASSERT_TRUE(first) << "the first engine did not come up";
  const Json started = first->send_command(command("strategy", m.strategy_id, params)).value_or(Json());
  ASSERT_EQ(started.value("success", Json()), true) << text(started);
  ASSERT_TRUE(placed(m, 1)) << describe(exchange(), m);
  const SimOrder resting = slices(m).front();
  const auto tracked = [&](const Json& r) {
    const Json open = open_slices(r);
    for (const auto& [key, slice] : open.items()) {
      if (figure(slice, "order_id") == static_cast<double>(resting.id)) return true;
    }
    return false;
  };
  ASSERT_FALSE(wait_record(*first, m.strategy_id, "splitInfo", tracked).is_null()) << "no splitInfo with the slice";
  first->kill_engine();
  const auto sent = records(*first, m.strategy_id, "splitInfo");
  ASSERT_FALSE(sent.empty());
  const Json last = sent.back();
  ASSERT_TRUE(tracked(last)) << text(last);
  first.reset();
  ASSERT_TRUE(exchange().order(resting.id)->is_open());

  // The host starts the order again from what it kept.
  std::unique_ptr<TestHost> second = launch_engine(exchange(), *feed_, "e2e-split-restart-2");
  ASSERT_TRUE(second) << "the second engine did not come up";
  const Json resumed =
      second->send_command(command("strategy", m.strategy_id, restart_params(params, last))).value_or(Json());
  ASSERT_EQ(resumed.value("success", Json()), true) << text(resumed);
  ASSERT_FALSE(wait_record(*second, m.strategy_id, "splitInfo", tracked).is_null()) << "the slice is not tracked";
  // Passes go by: the resting slice holds the order, nothing goes out beside it.
  ASSERT_TRUE(eventually([&] { return log_records(*second, m.strategy_id, "lastPrice").size() >= 3; }));
  EXPECT_EQ(slices(m).size(), 1u) << describe(exchange(), m);
  EXPECT_TRUE(exchange().order(resting.id)->is_open());

  // The slice fills; the order goes on with the rest and ends once.
  move(m, 99);
  ASSERT_FALSE(wait_record(*second, m.strategy_id, "splitInfo", [](const Json& r) {
                 return figure(r, "used_amount") == 1;
               }).is_null())
      << describe(exchange(), m);
  EXPECT_TRUE(eventually([&] { return reported_status(*second, m.strategy_id, "processStop"); }));
  EXPECT_EQ(keyed_logs(*second, m.strategy_id, "splitSuccess").size(), 1u);
  const std::vector<SimOrder> all = slices(m);
  EXPECT_EQ(amounts(all), (std::vector<double>{0.4, 0.4, 0.2})) << describe(exchange(), m);
  EXPECT_EQ(all.front().id, resting.id);
  EXPECT_NEAR(filled_total(all), 1, 1e-9);
  const Json info = records(*second, m.strategy_id, "splitInfo").back();
  EXPECT_EQ(figure(info, "filled_order_num"), 3) << text(info);
  EXPECT_EQ(figure(info, "average_price"), 99) << text(info);
}

// ---- the exchange failing

TEST_F(SplitFaults, ASliceWhoseAnswerIsLostWhileLookupsAreRefusedIsFoundAndNotPlacedAgain) {
  const Market m = market("lost");
  // The first slice is carried out but its answer never reaches the relay,
  // which gives up on it; the lookups that would find it are refused for a
  // while.
  lose_create_answer(exchange(), engine_time(3000ms), {"getOrderByClientId", "getOrders"});
  start_with(m);
  ran_to_the_end(m);
  EXPECT_GE(exchange().asked("getOrderByClientId"), 1);
  EXPECT_TRUE(failures_spent(exchange()));
  EXPECT_EQ(order_caches(m).size(), 3u) << "each slice is booked once";
}

TEST_F(SplitFaults, ASliceACancelLeavesOpenOnStopIsCancelledAgainAndBooked) {
  const Market m = market("leftopen");
  const SimOrder resting = resting_slice(m, 0.1);
  ASSERT_NE(resting.id, 0);
  // Cancels answered as done while the slice stays open.
  SimFailure stays = failure(SimFault::cancel_leaves_open, "cancelOrder");
  stays.times = 2;
  exchange().inject(stays);

  const std::size_t from = host().frame_count();
  stop(m);
  const SimOrder after = *exchange().order(resting.id);
  EXPECT_EQ(after.state, "partial_canceled") << describe(exchange(), m);
  EXPECT_GE(after.cancel_requests, 3) << "a cancel that left the slice open is asked again";
  EXPECT_EQ(exchange().pending_failures(), 0u);
  EXPECT_EQ(slices(m).size(), 1u);
  const std::vector<Json> caches = order_caches(m, from);
  ASSERT_EQ(caches.size(), 1u) << "the slice is booked once";
  EXPECT_EQ(figure(caches.front(), "sheet"), 0.1) << text(caches.front());
  EXPECT_EQ(figure(last_info(m), "used_amount"), 0.1) << text(last_info(m));
  EXPECT_TRUE(open_slices(last_info(m)).empty()) << text(last_info(m));
}

TEST_F(SplitFaults, PlacementsRefusedWithTooManyRequestsGoOutOnceWhenTakenAgain) {
  const Market m = market("limited");
  SimFailure limited = failure(SimFault::too_many_requests, "createOrder");
  limited.times = 3;
  exchange().inject(limited);
  const int asked_at_start = exchange().asked("createOrder");
  start_with(m);
  ran_to_the_end(m);
  EXPECT_EQ(exchange().pending_failures(), 0u);
  EXPECT_GE(exchange().asked("createOrder") - asked_at_start, 3 + 3) << "three refusals, then the three slices";
  EXPECT_EQ(order_caches(m).size(), 3u);
}

}  // namespace
