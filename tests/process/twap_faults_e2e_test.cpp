// The TWAP through the real engine binary when things go wrong under it: a
// restart from the host's last status record, and the exchange losing a
// placement's answer while it refuses the lookups, leaving a cancelled slice
// open, or refusing placements with too many requests. Each case asserts what
// the account and the host end up with: no slice placed or booked twice,
// none left resting.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/twap_e2e.h"

// The strategy's parameters, the engines and the readers of the records.
using namespace support::twap_e2e;
using support::TestHost;

namespace {

// Waits for `reports` more price reports of the strategy (one every few of
// its price watch's passes): its order check has run several times meanwhile.
bool passes_go_by(const TestHost& on, const Market& m, std::size_t reports = 3) {
  const std::size_t from = on.frame_count();
  return eventually([&] { return frames_of(on, m.strategy_id, "log", "lastPrice", from).size() >= reports; });
}

class TwapFaults : public TwapEndToEnd {
 protected:
  // Starts a run of resting slices whose first slice is placed but whose
  // answer never reaches the relay, which gives up on it; every lookup is
  // refused for a while before one finds it. The slice as the exchange holds it.
  std::optional<SimOrder> start_with_lost_answer(const Market& m) {
    lose_create_answer(exchange(), engine_time(3000ms), {"getOrderByClientId", "getOpenOrders", "getOrders"});
    start(m, resting_params(m));
    return wait_resting(m, 1);
  }
};

// ---- the restart

TEST_F(TwapFaults, ARestartFromTheLastStatusRecordTracksTheRestingSliceAndPlacesNothingTwice) {
  const Market m = market("restart", 100);
  // An engine of the case's own, which the case ends as a crash would.
  std::unique_ptr<TestHost> first = launch_engine(exchange(), *feed_, "e2e-twap-restart-1");
  ASSERT_TRUE(first) << "the first engine did not come up";
  const Json started = first->send_command(command("strategy", m.strategy_id, resting_params(m))).value_or(Json());
  ASSERT_EQ(started.value("success", Json()), true) << text(started);
  // The first slice fills; the second rests.
  const auto one = wait_resting(m, 1);
  ASSERT_TRUE(one);
  ASSERT_TRUE(exchange().fill_order(one->id, 0.3));
  const auto two = wait_resting(m, 2);
  ASSERT_TRUE(two);
  const auto carries_both = [&](const Json& r) {
    return figure(r, "usedAmount") == 0.3 && listed_ids(r) == std::vector<std::string>{id_text(*two)} &&
           filled_ids(r) == std::vector<std::string>{id_text(*one)};
  };
  ASSERT_FALSE(wait_record(*first, m.strategy_id, "twapInfo", carries_both).is_null())
      << "no twapInfo with both slices: " << text(last_info(*first, m));
  first->kill_engine();
  const Json last = last_info(*first, m);
  ASSERT_TRUE(carries_both(last)) << text(last);
  first.reset();

  // The host hands the last record back as the parameters.
  std::unique_ptr<TestHost> second = launch_engine(exchange(), *feed_, "e2e-twap-restart-2");
  ASSERT_TRUE(second) << "the second engine did not come up";
  const int checks = exchange().asked("getOrder");
  const Json resumed = second->send_command(command("strategy", m.strategy_id, last)).value_or(Json());
  ASSERT_EQ(resumed.value("success", Json()), true) << text(resumed);
  // It follows the slice it had: passes later it has placed nothing.
  ASSERT_TRUE(passes_go_by(*second, m));
  EXPECT_GT(exchange().asked("getOrder"), checks) << "the resting slice is checked";
  EXPECT_EQ(buys(m).size(), 2u) << describe(exchange(), m);
  EXPECT_TRUE(exchange().order(two->id)->is_open());

  // The slice fills: it is booked once, on top of the first, and the third goes out.
  ASSERT_TRUE(exchange().fill_order(two->id, 0.3));
  const auto three = wait_resting(m, 3);
  ASSERT_TRUE(three);
  const Json booked = wait_record(*second, m.strategy_id, "twapInfo", [&](const Json& r) {
    return filled_ids(r).size() >= 2 && listed_ids(r) == std::vector<std::string>{id_text(*three)};
  });
  ASSERT_FALSE(booked.is_null()) << text(last_info(*second, m));
  EXPECT_EQ(figure(booked, "usedAmount"), 0.6) << text(booked);
  EXPECT_EQ(figure(booked, "averagePrice"), 95) << text(booked);
  EXPECT_EQ(filled_ids(booked), (std::vector<std::string>{id_text(*one), id_text(*two)}));
  EXPECT_EQ(buys(m).size(), 3u) << describe(exchange(), m);

  const std::size_t from = second->frame_count();
  const Json stopped = second->send_command(command("stop", m.strategy_id)).value_or(Json());
  EXPECT_EQ(stopped.value("success", Json()), true) << text(stopped);
  EXPECT_TRUE(eventually([&] { return reported_status(*second, m.strategy_id, "processStop", from); }));
  EXPECT_TRUE(orders_of(exchange(), m, true).empty()) << describe(exchange(), m);
}

// ---- the exchange failing

TEST_F(TwapFaults, ASliceWhoseAnswerIsLostWhileLookupsAreRefusedIsFoundByItsClientIdAndNotPlacedAgain) {
  const Market m = market("lostslice", 100);
  const auto slice = start_with_lost_answer(m);
  ASSERT_TRUE(slice);
  EXPECT_FALSE(slice->client_id.empty());
  ASSERT_TRUE(failures_spent(exchange()));
  ASSERT_TRUE(passes_go_by(host(), m));
  EXPECT_EQ(buys(m).size(), 1u) << "one slice, however long the exchange kept quiet: " << describe(exchange(), m);
  EXPECT_GE(exchange().asked("getOrderByClientId"), 1);

  // The run follows the order it found: its fill is booked and the next slice goes out.
  ASSERT_TRUE(exchange().fill_order(slice->id, 0.3));
  ASSERT_TRUE(wait_resting(m, 2));
  const Json booked = wait_info(m, [&](const Json& r) { return !filled_ids(r).empty(); });
  ASSERT_FALSE(booked.is_null()) << text(last_info(m));
  EXPECT_EQ(filled_ids(booked), std::vector<std::string>{id_text(*slice)});
  EXPECT_EQ(figure(booked, "usedAmount"), 0.3) << text(booked);
  EXPECT_EQ(buys(m).size(), 2u) << describe(exchange(), m);
}

TEST_F(TwapFaults, ASliceFilledWhileItsAnswerIsLostIsBookedOnceWhenTheExchangeShowsIt) {
  const Market m = market("lostfill", 100);
  const auto slice = start_with_lost_answer(m);
  ASSERT_TRUE(slice);
  // It fills before the run has heard of it.
  ASSERT_TRUE(exchange().fill_order(slice->id, 0.3));
  const Json booked = wait_info(m, [&](const Json& r) { return !filled_ids(r).empty(); });
  ASSERT_FALSE(booked.is_null()) << text(last_info(m));
  EXPECT_EQ(filled_ids(booked), std::vector<std::string>{id_text(*slice)});
  EXPECT_EQ(figure(booked, "usedAmount"), 0.3) << text(booked);

  // The next slice goes out once, and the first is not booked again.
  ASSERT_TRUE(wait_resting(m, 2));
  ASSERT_TRUE(passes_go_by(host(), m));
  EXPECT_EQ(buys(m).size(), 2u) << describe(exchange(), m);
  const Json later = last_info(m);
  EXPECT_EQ(filled_ids(later), std::vector<std::string>{id_text(*slice)}) << text(later);
  EXPECT_EQ(figure(later, "usedAmount"), 0.3) << text(later);
}

TEST_F(TwapFaults, ASliceThatACancelLeavesOpenIsCancelledAgainWhenTheRunStops) {
  const Market m = market("leftopen", 100);
  start(m, resting_params(m));
  const auto slice = wait_resting(m, 1);
  ASSERT_TRUE(slice);
  ASSERT_TRUE(exchange().fill_order(slice->id, 0.1));
  // The first cancel is taken but not carried out.
  exchange().inject(failure(SimFault::cancel_leaves_open, "cancelOrder"));

  const std::size_t from = host().frame_count();
  stop(m);
  const SimOrder after = *exchange().order(slice->id);
  EXPECT_FALSE(after.is_open()) << "the stop leaves no slice resting: " << describe(exchange(), m);
  EXPECT_GE(after.cancel_requests, 2);
  EXPECT_EQ(exchange().pending_failures(), 0u);
  EXPECT_EQ(buys(m).size(), 1u) << describe(exchange(), m);
  const Json info = wait_info(m, [](const Json& r) { return r.value("strategyStatus", Json()) == "cancelSuccess"; },
                              from);
  ASSERT_FALSE(info.is_null()) << text(last_info(m));
  EXPECT_EQ(figure(info, "usedAmount"), 0.1) << text(info);
  EXPECT_EQ(filled_ids(info), std::vector<std::string>{id_text(*slice)});
  EXPECT_TRUE(slices_of(info).empty()) << text(info);
}

TEST_F(TwapFaults, AQueuedSliceTheBidLeftBehindIsReplacedOnlyOnceACancelThatLeftItOpenIsCarriedOut) {
  const Market m = market("requeue", 100);
  // Queued at the best bid; the run replaces its slice once the bid is more
  // than two price steps above it.
  start(m, twap_params(m, Json{{"priceType", "queue"}, {"queue", 0}}));
  const auto first = wait_resting(m, 1);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->price, exchange().quote(m.identifier)->bid);
  // The first cancel is taken but not carried out.
  exchange().inject(failure(SimFault::cancel_leaves_open, "cancelOrder"));

  move(m, 100.5);
  const double bid = exchange().quote(m.identifier)->bid;
  std::size_t most_open = 0;
  const bool replaced = eventually([&] {
    most_open = std::max(most_open, orders_of(exchange(), m, true).size());
    const auto all = buys(m);
    return all.size() >= 2 && all[1].is_open() && !all[0].is_open();
  });
  ASSERT_TRUE(replaced) << describe(exchange(), m);
  EXPECT_LE(most_open, 1u) << "a second slice went out while the first stood";
  EXPECT_EQ(exchange().pending_failures(), 0u);
  const SimOrder gone = *exchange().order(first->id);
  EXPECT_EQ(gone.state, "canceled");
  EXPECT_GE(gone.cancel_requests, 2);
  const std::vector<SimOrder> all = buys(m);
  ASSERT_EQ(all.size(), 2u) << describe(exchange(), m);
  EXPECT_EQ(all[1].price, bid);
  EXPECT_DOUBLE_EQ(all[1].amount, 0.3);
}

TEST_F(TwapFaults, SlicesRefusedWithTooManyRequestsGoOutOnceEachWhenTakenAgain) {
  const Market m = market("limited", 100);
  // The first slice is refused three times before it goes out, and so is the third.
  SimFailure limited = failure(SimFault::too_many_requests, "createOrder");
  limited.times = 3;
  exchange().inject(limited);
  const int asked_at_start = exchange().asked("createOrder");
  const std::size_t from = host().frame_count();
  start(m);
  ASSERT_TRUE(eventually([&] { return buys(m).size() >= 2; })) << describe(exchange(), m);
  exchange().inject(limited);

  ASSERT_FALSE(wait_log(m, "twapSuccess", from).is_null()) << describe(exchange(), m);
  ASSERT_TRUE(wait_end(m, from));
  EXPECT_EQ(exchange().pending_failures(), 0u);
  EXPECT_GE(exchange().asked("createOrder") - asked_at_start, 6 + 4) << "six refusals, then the four slices";
  const std::vector<SimOrder> slices = buys(m);
  ASSERT_EQ(slices.size(), 4u) << describe(exchange(), m);
  double bought = 0;
  for (const SimOrder& slice : slices) bought += slice.filled;
  EXPECT_DOUBLE_EQ(bought, 1);
  const Json info = wait_info(m, [](const Json& r) { return filled_ids(r).size() == 4; }, from);
  ASSERT_FALSE(info.is_null()) << text(last_info(m));
  EXPECT_EQ(figure(info, "usedAmount"), 1) << text(info);
  EXPECT_EQ(figure(log_params(wait_log(m, "twapSuccess", from)), "trade_count"), 4);
}

}  // namespace
