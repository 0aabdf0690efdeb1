// The split order's main loop and its run from start to close report.
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_order_dao.h"
#include "support/split_fixture.h"

namespace {

using lib::Json;
using support::fake_order_dao::order_with;
using support::split_fixture::finished_order;

// Exercises the split order's main loop, first one pass at a time and then as a whole run. The
// single-pass tests put a bare order into a chosen state, feed a price, call check_ratio_pass
// through the helper and read the run's status and the orders placed. The lifecycle tests, in a
// class derived from this one, start the order in the background and move time forward, then end
// it by a stop, a pause, a failure or its last fill. They watch the answers to the runner, the
// feed counts and the logs.
class SplitRun : public support::split_fixture::SplitFixture {
 protected:
  // One pass after a price was seen, so its pause is the configured one.
  void pass(std::optional<double> price = 100) {
    std::optional<double> last = price;
    // Overwrites the pause on each call, so a test about the pause itself has to call pass_pause
    // directly.
    split->sleep_time = 0.5;
    run(split->check_ratio_pass(last));
  }
};

// A queued run that cannot go on is passed over, and the next one is taken.
TEST_F(SplitRun, AQueuedRunThatIsNoLongerRunningIsSkipped) {
  // The current run is cleared so that the pass has to take one from the queue.
  auto s = bare_split();
  s->now_run_num.clear();
  s->finish_data["1"]["s"] = "canceled";
  s->add_trigger_record(2);
  // Set after the record is added, so the queue holds exactly these two whatever was in it before.
  s->run_list = Json::array({"1", "2"});
  push_ticker(100);
  pass();
  // One pass deals with one queue entry: the first drops the canceled "1" and ends without a run,
  // and the second takes "2".
  EXPECT_EQ(s->now_run_num, "");
  EXPECT_EQ(s->run_list, Json::array({"2"}));
  pass();
  EXPECT_EQ(s->now_run_num, "2");
}

TEST_F(SplitRun, APassEndsTheRunOrStartsASliceByWhatIsLeft) {
  struct Case {
    double used;      // filled in the run
    double reserved;  // held by open slices
    double free;      // coin the balance buys
    const char* status;
    bool places;
  };
  const std::vector<Case> cases = {
      {9, 0, 100, "running", true},    {9.5, 0, 100, "finished", false}, {6, 3, 100, "running", true},
      {6, 3.5, 100, "running", false}, {0, 0, 0.5, "canceled", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.used) + " " + std::to_string(c.reserved) + " " + std::to_string(c.free));
    // The fake exchange is shared by the cases, so orders from the previous one must be cleared or
    // they would count as placed here.
    dao->placed.clear();
    auto s = bare_split();
    s->finish_data["1"]["us"] = c.used;
    if (c.reserved > 0) s->order_list["9"] = slice("9", c.reserved, "o-9");
    // The balance is money, so the coin it should buy is multiplied by the price of 100: 0.5
    // becomes 50.
    set_free_balance(c.free * 100, 0);
    push_ticker(100);
    dao->order_replies.push_back(finished_order("1", 1, 100));
    pass();
    // A pass that places leaves the run running, even in the first case, where the slice takes the
    // last 1 of the 10.
    EXPECT_EQ(s->finish_data["1"]["s"], c.status);
    EXPECT_EQ(!dao->placed.empty(), c.places);
  }
}

// The minimum of 20 is above the total of 10, so no slice could ever go out. That ends the whole
// order and not just the run, as run_state shows.
TEST_F(SplitRun, ATotalBelowTheMinimumCancelsTheRun) {
  auto s = bare_split(20);
  push_ticker(100);
  pass();
  EXPECT_EQ(s->finish_data["1"]["s"], "canceled");
  EXPECT_EQ(s->finish_data["1"]["lk"], "splitAmountTooSmall");
  EXPECT_EQ(s->fail_message, "总量过少");
  EXPECT_FALSE(s->core.run_state);
}

TEST_F(SplitRun, NoSliceIsStartedOutsideThePriceBounds) {
  auto s = bare_split();
  s->max_price = 99;
  push_ticker(100);
  pass();
  EXPECT_TRUE(dao->placed.empty());
  EXPECT_TRUE(s->price_limit_status);
}

// The expiry lies one second before the test clock's start, so the first pass already finds it
// past. The open slice must be settled and removed as part of the ending, and its reply reports it
// canceled with 1 filled.
TEST_F(SplitRun, AnExpiredOrderEndsAndMarksItsRuns) {
  auto s = bare_split();
  s->expire_time = static_cast<std::int64_t>(support::spot_grid_fixture::START) - 1;
  s->order_list["1"] = slice("1", 1, "o-1");
  dao->order_replies.push_back(finished_order("o-1", 1, 100, 100, "canceled"));
  push_ticker(100);
  pass();
  EXPECT_FALSE(s->core.run_state);
  EXPECT_EQ(s->stop_by_self, true);
  EXPECT_EQ(s->finish_data["1"]["s"], "expired");
  EXPECT_TRUE(s->order_list.empty());
  // Lets the background work finish first, since the log may not have been sent when the pass
  // returns.
  drain();
  EXPECT_EQ(logs_of("splitExpire").size(), 1u);
}

TEST_F(SplitRun, TheCarriedOrderIsSettledOnceItIsFinished) {
  auto s = bare_split();
  s->order_id = "old-1";
  s->order_list["9"] = slice("9", 3, "o-9");  // no room: nothing else placed
  s->finish_data["1"]["us"] = 6;
  push_ticker(100);
  dao->order_replies.push_back(finished_order("old-1", 2, 100));
  pass();
  EXPECT_TRUE(s->order_id.is_null());
  // The 6 above was written to the run's record alone, so the order's own total shows just the 2
  // that the carried order filled.
  EXPECT_EQ(s->used_sheet, 2);
}

TEST_F(SplitRun, ThePauseFollowsTheConfiguredTimeAndItsSpread) {
  auto s = bare_split();
  s->sleep_time = 5;
  // Without a price the pause is a fixed 0.3 and the configured 5 is not used.
  EXPECT_EQ(s->pass_pause(false), 0.3);
  EXPECT_EQ(s->pass_pause(true), 5);
  // A spread of 0.2 on a pause of 5 is 1 either way, hence the bounds 4 and 6. The draws are
  // random, so many are taken.
  s->random_time_percent = 0.2;
  for (int i = 0; i < 50; ++i) {
    const double pause = s->pass_pause(true);
    EXPECT_GE(pause, 4);
    EXPECT_LE(pause, 6);
  }
  // A spread of 1 could bring this pause down to nothing; the floor of 0.01 keeps the loop from
  // spinning.
  s->sleep_time = 0.001;
  s->random_time_percent = 1;
  for (int i = 0; i < 50; ++i) EXPECT_GE(s->pass_pause(true), 0.01);
}

TEST_F(SplitRun, TheFirstRunCarriesTheEarlierFills) {
  auto s = bare_split();
  // Empties the records so that make_first_run has to build run "1" from the order's own totals.
  s->finish_data = Json::object();
  s->used_sheet = 4;
  s->used_trade = 400;
  s->filled_order_num = 2;
  s->filled_order_ids = Json::array({"a"});
  s->last_order_time = 123;
  s->make_first_run();
  EXPECT_EQ(s->finish_data["1"]["us"], 4);
  EXPECT_EQ(s->finish_data["1"]["fon"], 3);
  EXPECT_EQ(s->finish_data["1"]["ct"], 123);
  // Pins the number of keys in a run's record, so adding or removing one means changing this count
  // too.
  EXPECT_EQ(s->finish_data["1"].size(), 12u);
}

// ---- the whole run ----

class SplitLifecycle : public SplitRun {
 protected:
  // Starts the order in the background because start() returns when the run is over; done turns
  // true at that point. Each placement gets the same id, and there are five replies, so a test
  // that needs more slices has to add its own.
  void start_ready() {
    ready_split();
    push_ticker(100);
    dao->on_place = [](const auto&) { return order_with("o-1"); };
    // Every slice is read back filled when its check cancels it.
    for (int i = 0; i < 5; ++i) dao->order_replies.push_back(finished_order("o-1", 1, 100));
    done = false;
    in_background(split->start(), done);
  }
  bool done = false;
};

TEST_F(SplitLifecycle, AStopEndsTheRunAndAnswersTheRunner) {
  start_ready();
  advance(3);
  EXPECT_TRUE(split->core.run_state);
  EXPECT_EQ(client->book_subscribes, 1);
  EXPECT_EQ(client->ticker_subscribes, 1);
  ASSERT_EQ(runner->start_responses.size(), 1u);
  // The stop just asks for the end. The time advanced afterwards is what lets the run wind down
  // and start() return.
  run(split->close_process(nullptr));
  advance(30);
  EXPECT_TRUE(done);
  EXPECT_TRUE(split->end);
  ASSERT_EQ(runner->close_responses.size(), 1u);
  EXPECT_TRUE(runner->close_responses[0].is_stop);
  EXPECT_TRUE(split->all_process.empty());
  // Releases must match the subscriptions one to one; a missing one would leave the feed held
  // after the order is gone.
  EXPECT_EQ(client->book_releases, 1);
  EXPECT_EQ(client->ticker_releases, 1);
  EXPECT_EQ(order->closes, 1);
}

// The exit's order as the host and the exchange see it: the last record goes
// out forced while the feeds are still held, then the feeds and the order
// object are released, then the runner hears of the end, and nothing follows.
TEST_F(SplitLifecycle, TheLastRecordGoesBeforeTheReleasesAndTheCloseReportAfterThem) {
  start_ready();
  advance(3);
  // A snapshot of the counters at one moment. Comparing snapshots proves the order of the exit's
  // steps, which the final counts cannot show.
  struct Seen {
    int book_releases, ticker_releases, trade_releases, order_closes;
    std::size_t records;
  };
  const auto seen = [this] {
    return Seen{client->book_releases, client->ticker_releases, client->trade_releases, order->closes,
                channel->of_type("splitInfo").size()};
  };
  std::vector<Seen> at_records;
  std::optional<Seen> at_close;
  // Installed after the start has settled, so it sees the records sent from here on. It runs
  // before the send, so a snapshot does not count the record about to go out.
  channel->before_send = [&](const std::string& kind, const std::string& type) {
    if (kind == "info" && type == "splitInfo") at_records.push_back(seen());
  };
  runner->before_answer = [&](const std::string& answer) {
    if (answer == "close") at_close = seen();
  };
  run(split->close_process(nullptr));
  advance(30);
  ASSERT_TRUE(done);
  ASSERT_FALSE(at_records.empty()) << "no last record";
  const Seen last = at_records.back();
  // The counts cannot be negative, so a sum of 0 means that none of the four had happened yet.
  EXPECT_EQ(last.book_releases + last.ticker_releases + last.trade_releases + last.order_closes, 0);
  ASSERT_TRUE(at_close);
  EXPECT_EQ(at_close->book_releases, 1);
  EXPECT_EQ(at_close->ticker_releases, 1);
  EXPECT_EQ(at_close->trade_releases, 1);
  EXPECT_EQ(at_close->order_closes, 1);
  // One more than the snapshot is the last record itself, already out when the runner is told. The
  // same count after the run shows that no record followed.
  EXPECT_EQ(at_close->records, last.records + 1);
  EXPECT_EQ(channel->of_type("splitInfo").size(), last.records + 1);
}

// The first start() is still running when the second is called. The second returns within a
// second, having turned checking back on and answered the runner again, without taking up a new
// run.
TEST_F(SplitLifecycle, APauseSaysPausedAndASecondStartOnlyResumes) {
  start_ready();
  advance(3);
  run(split->stop_check(nullptr));
  EXPECT_FALSE(split->is_check_state);
  bool second = false;
  in_background(split->start(), second);
  advance(1);
  EXPECT_TRUE(second);
  EXPECT_TRUE(split->is_check_state);
  EXPECT_EQ(runner->start_responses.size(), 2u);
  run(split->pause(nullptr));
  advance(30);
  ASSERT_EQ(runner->close_responses.size(), 1u);
  // This flag is how the runner tells a pause from a stop; close_process reports true here.
  EXPECT_FALSE(runner->close_responses[0].is_stop);
}

// The runner must hear of the end even when the start fails, and it hears of it as a stop. The
// failure is also logged once.
TEST_F(SplitLifecycle, AFailedStartStillAnswersTheRunner) {
  ready_split();
  order->restart_fails = true;
  bool ended = false;
  in_background(split->start(), ended);
  advance(60);
  EXPECT_TRUE(ended);
  ASSERT_EQ(runner->close_responses.size(), 1u);
  EXPECT_TRUE(runner->close_responses[0].is_stop);
  drain();
  EXPECT_EQ(logs_of("splitFail").size(), 1u);
}

TEST_F(SplitLifecycle, ASplitWithoutTriggerPlacesItsSlicesToTheEnd) {
  Json params = support::split_fixture::fresh_params();
  params["sleep_time"] = 1;
  params["single_amount"] = 3;
  // The minimum is set in coin alone, at 1, so the last 1 of the 10 is still large enough to be an
  // order.
  figures.min_cost = std::nullopt;
  figures.min_amount = 1;
  ready_split(params);
  push_ticker(100);
  int placed = 0;
  // Each placement gets its own id, counted from 1, to match the replies queued below in the same
  // order.
  dao->on_place = [&placed](const auto&) { return order_with("o-" + std::to_string(++placed)); };
  // Each market slice is read back filled at its cancel.
  for (int i = 1; i <= 4; ++i)
    dao->order_replies.push_back(finished_order("o-" + std::to_string(i), i < 4 ? 3 : 1, 100));
  done = false;
  in_background(split->start(), done);
  advance(120);
  EXPECT_TRUE(done);
  // The replies fill 3, 3, 3 and 1, which makes 10, so a fourth order is needed whatever size the
  // third one asked for. After it nothing is left and the order ends by itself, reported as a
  // success.
  EXPECT_EQ(placed, 4);
  EXPECT_EQ(split->used_sheet, 10);
  EXPECT_EQ(split->finish_data["1"]["s"], "finished");
  EXPECT_EQ(split->stop_by_self, true);
  drain();
  EXPECT_EQ(logs_of("splitSuccess").size(), 1u);
  ASSERT_EQ(runner->close_responses.size(), 1u);
  EXPECT_TRUE(runner->close_responses[0].is_stop);
}

}  // namespace
