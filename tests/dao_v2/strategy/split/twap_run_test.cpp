// The run of a time-weighted execution: the cycle's ends and their reports,
// expiry, the price band, the cancels at every end, the price watch and its
// trigger, and the host's stop check.
#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/exchange/market_cache.h"
#include "lib/time_util.h"
#include "support/twap_fixture.h"

namespace {

using lib::Json;
using support::fake_order_dao::order_with;
using support::twap_fixture::finished;
using support::twap_fixture::START;
using support::twap_fixture::Twap;

// Adds helpers that the case tables and the price watch tests share. The clock, the scripted order
// object and the recorded channel come from the fixture, so a test queues its replies first and
// then moves the time.
class TwapRun : public support::twap_fixture::TwapFixture {
 public:
  // Public because the case functions hold the fixture only as a TwapRun&, through which a
  // protected member would be out of their reach.
  void balances(double usdt, double btc) { set_free_balance(usdt, btc); }
  // Fresh candles of the pair in the shared store, as a refresh leaves them.
  void fresh_candles() {
    dao_v2::exchange::market_cache::ServerKlineCandle candle;
    candle.check_time = static_cast<std::int64_t>(START);
    candle.high = 102;
    candle.low = 99;
    candle.close = 100;
    // The candles are stamped with the steady clock, so their age grows when a test shifts that
    // clock. Storing them before such a shift makes them older by the same amount.
    market().set_kline_cache(support::twap_fixture::IDENTIFIER, {candle}, lib::time_util::steady_whole_seconds(), 0);
  }
  // The "lastPrice" reports the host has had.
  std::ptrdiff_t price_reports() const {
    // Counts over the whole log, so a caller that does not clear the log compares the number
    // before and after.
    return std::count_if(channel->logs.begin(), channel->logs.end(),
                         [](const auto& sent) { return sent.type == "lastPrice"; });
  }
};

// One cycle must recognise each end, stop the run by itself and send exactly one report. The
// remaining part decides between success and failure: with 0.96 of 1 used, the 0.04 left is below
// a minimum and the run succeeds, but with 0.5 left and no balance it fails even though half was
// filled.
TEST_F(TwapRun, ACycleEndsTheRunWithTheReportOfWhatItFinds) {
  struct Case {
    std::string what;
    std::function<void(TwapRun&, Twap&)> set;
    std::string log_key;
    Json params;
  };
  const std::vector<Case> cases{
      {"a total below the pair's minimum",
       [](TwapRun&, Twap& t) { t.total_sheet = 0.02; }, "twapFail",
       Json{{"message", "总量过少"}, {"used_amount", 0.0}, {"remaining_amount", 0.02}, {"unit", "BTC"}}},
      {"a value total below the pair's minimum",
       [](TwapRun&, Twap& t) {
         // A sheet total of 0 makes the run count by value, so the report speaks of used_trade and
         // USDT instead of amounts in BTC.
         t.total_sheet = 0;
         t.total_settle_trade = 3;
         t.single_settle_trade = 1;
       },
       "twapFail", Json{{"message", "总额过少"}, {"used_trade", 0}, {"remaining_trade", 3.0}, {"unit", "USDT"}}},
      {"no total", [](TwapRun&, Twap& t) { t.total_sheet = 0; }, "twapFail",
       Json{{"message", "总量或者总额缺失"}}},
      {"less than a minimum left",
       [](TwapRun&, Twap& t) {
         t.used_sheet = 0.96;
         t.used_trade = 96;
         t.used_amount = 0.96;
         t.average_price = 100;
       },
       "twapSuccess",
       Json{{"average_price", 100.0}, {"used_amount", 0.96}, {"unit", "BTC"}, {"used_percent", 0.96},
            {"trade_count", 0}}},
      {"too little balance before any fill", [](TwapRun& f, Twap&) { f.balances(1, 0); }, "twapFail",
       Json{{"message", "余额不足"}, {"used_amount", 0.0}, {"remaining_amount", 1.0}}},
      // The run did not complete: no success for a part of the total.
      {"too little balance after a part has filled",
       [](TwapRun& f, Twap& t) {
         // A slice of 0.1 at 100 needs about 10 USDT, and only 1 is free.
         f.balances(1, 0);
         t.used_sheet = 0.5;
         t.used_trade = 50;
         t.used_amount = 0.5;
         t.average_price = 100;
       },
       "twapFail", Json{{"message", "余额不足"}, {"used_amount", 0.5}, {"remaining_amount", 0.5}}},
      {"too little position to close after a part has closed",
       [](TwapRun& f, Twap& t) {
         // Closing sells the position, so here the BTC side is the limit: 0.01 is held against a
         // slice of 0.1.
         f.balances(0, 0.01);
         t.op = "close";
         t.order_side = "ask";
         t.used_sheet = 0.5;
         t.used_trade = 50;
         t.used_amount = 0.5;
         t.average_price = 100;
       },
       "twapFail", Json{{"message", "仓位数量不足"}, {"used_amount", 0.5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    channel->logs.clear();
    // The balance is restored before the case's own setup runs, because some cases lower it and
    // the fixture is shared by the whole loop.
    set_free_balance(10000, 0);
    bare_twap();
    c.set(*this, *twap);
    push_ticker(100);
    run(twap->_check_ratio());
    EXPECT_FALSE(twap->core.run_state);
    EXPECT_TRUE(twap->stop_by_self);
    EXPECT_TRUE(dao->placed.empty());
    const std::vector<Json> sent = logs_of(c.log_key);
    // Asserted, not merely expected, since the loop below indexes the first report.
    ASSERT_EQ(sent.size(), 1u);
    // Only the listed parameters are compared; further ones in the report do not fail the test.
    for (auto it = c.params.begin(); it != c.params.end(); ++it) {
      EXPECT_EQ(sent[0]["params"][it.key()], *it) << it.key();
    }
  }
}

TEST_F(TwapRun, PlacesSlicesUntilTheTotalIsDoneAndCountsTheFilledOnes) {
  bare_twap();
  twap->sleep_time = 1;
  twap->total_sheet = 0.3;
  push_ticker(100);
  int placed = 0;
  // Each placement queues the filled reply for its own id before it returns the order, so the
  // later read of that order finds it done. Three slices of 0.1 at 100 then use up the total of
  // 0.3.
  dao->on_place = [this, &placed](const auto&) {
    const std::string id = "o-" + std::to_string(++placed);
    dao->order_replies.push_back(finished(id, 100, 0.1));
    return std::optional<support::twap_fixture::Order>(order_with(id));
  };
  run(twap->_check_ratio());
  EXPECT_EQ(dao->placed.size(), 3u);
  // Compared with a tolerance, because adding 0.1 three times in floating point does not give
  // exactly 0.3.
  EXPECT_DOUBLE_EQ(twap->used_sheet, 0.3);
  const std::vector<Json> success = logs_of("twapSuccess");
  ASSERT_EQ(success.size(), 1u);
  EXPECT_EQ(success[0]["params"]["trade_count"], 3);
  EXPECT_EQ(success[0]["params"]["used_percent"], 1.0);
}

// The slice fills 0.02 of its 0.1 before the cancel takes effect. That amount can only appear in
// the expiry report if the cancel and the read after it come first, so reversing the steps would
// report 0.
TEST_F(TwapRun, ExpiryCancelsTheSlicesInFlightBeforeItsReport) {
  bare_twap();
  twap->price_type = "limit";
  twap->price = 100;
  // One second before the clock's start, so the first cycle already finds the deadline passed.
  twap->expire_time = static_cast<std::int64_t>(START) - 1;
  twap->order_list["1"] = Json{{"key", "1"}, {"sheet", 0.1}, {"price", 100}, {"order_id", "o-1"}};
  dao->order_replies.push_back(finished("o-1", 100, 0.02, "partial_canceled"));
  run(twap->_check_ratio());
  EXPECT_EQ(dao->count("cancel"), 1u);
  EXPECT_EQ(twap->used_sheet, 0.02);
  EXPECT_TRUE(logs_of("twapFail").empty());
  const std::vector<Json> expired = logs_of("twapExpire");
  ASSERT_EQ(expired.size(), 1u);
  EXPECT_EQ(expired[0]["log_type"], "error");
  EXPECT_EQ(expired[0]["params"]["used_amount"], 0.02);
}

// The deadline is compared as strictly past. Half a second after the start the run goes on, and
// 6.5 seconds after it the run has expired and the coroutine has ended.
TEST_F(TwapRun, ADeadlineOfTheCurrentSecondHasNotPassed) {
  bare_twap();
  twap->expire_time = static_cast<std::int64_t>(START);
  // An untriggered run places nothing, which leaves the expiry as the only event to observe.
  twap->is_triggered = "0";
  bool done = false;
  in_background(twap->_check_ratio(), done);
  advance(0.5);
  EXPECT_TRUE(logs_of("twapExpire").empty());
  advance(6);
  EXPECT_EQ(logs_of("twapExpire").size(), 1u);
  EXPECT_TRUE(done);
}

// The bound itself belongs to the band: 100.5 holds placement back under a maximum of 100, while
// exactly 100 lets a slice through. The run is held, not ended, so it picks up again when the
// price returns.
TEST_F(TwapRun, APriceOutsideTheBandHoldsPlacementBack) {
  bare_twap();
  twap->sleep_time = 1;
  twap->max_price = 100;
  push_ticker(100.5);
  bool done = false;
  in_background(twap->_check_ratio(), done);
  advance(3.5);
  EXPECT_TRUE(dao->placed.empty());
  EXPECT_TRUE(twap->price_limit_status);
  // Queued before the price moves, so that the slice placed next already has a reply to read.
  dao->order_replies.push_back(finished("1", 100, 0.1));
  push_ticker(100);
  advance(1.5);
  EXPECT_EQ(dao->placed.size(), 1u);
  // The loop has plenty left to place, so the test ends it through its flag and gives it time to
  // notice.
  twap->core.run_state = false;
  advance(2);
  EXPECT_TRUE(done);
}

// The 0.04 left ends the run with success while slice 5 still rests. The cancel at the end must
// also book what that slice filled in the meantime, taking the used amount from 0.96 to 0.97.
TEST_F(TwapRun, ARunEndingByItselfLeavesNothingOnTheBook) {
  bare_twap();
  twap->price_type = "limit";
  twap->price = 100;
  twap->used_sheet = 0.96;
  twap->used_trade = 96;
  twap->used_amount = 0.96;
  twap->average_price = 100;
  twap->order_list["5"] = Json{{"key", "5"}, {"sheet", 0.02}, {"price", 100}, {"order_id", "o-5"}};
  push_ticker(100);
  dao->order_replies.push_back(finished("o-5", 100, 0.01, "partial_canceled"));
  run(twap->start_run_sync_process_list());
  EXPECT_EQ(logs_of("twapSuccess").size(), 1u);
  EXPECT_EQ(dao->count("cancel"), 1u);
  EXPECT_TRUE(twap->order_list.empty());
  EXPECT_DOUBLE_EQ(twap->used_sheet, 0.97);
}

// The check clears is_check_state but leaves run_state set: placement is held and the loop stays
// alive, so the host can still decide whether the run really stops.
TEST_F(TwapRun, TheStopCheckHoldsPlacementAndCancelsTheSlicesInFlight) {
  bare_twap();
  twap->order_list["1"] = Json{{"key", "1"}, {"price", 100}, {"order_id", "o-1"}};
  dao->order_replies.push_back(finished("o-1", 100, 0, "canceled"));
  run(twap->stop_check());
  EXPECT_FALSE(twap->is_check_state);
  EXPECT_TRUE(twap->order_list.empty());
  EXPECT_TRUE(twap->core.run_state);
}

// ---- the run from the start command to the close report ----

// Subscriptions only recorded: the scripted data-access object has no feeds.
class UnfedTwap : public Twap {
 public:
  using Twap::Twap;
  // Both overrides write to this one list, so it shows the order of the calls as well as their
  // number.
  std::vector<std::string> subscriptions;
  asio::awaitable<void> sub_websocket_one_order_data() override {
    subscriptions.push_back("sub");
    co_return;
  }
  asio::awaitable<void> unsub_websocket_one_order_data() override {
    subscriptions.push_back("unsub");
    co_return;
  }
};

// Exercises start, stop and pause as a whole, with start running in the background while the test
// moves the clock.
class TwapLifecycle : public TwapRun {
 protected:
  // A run with one limit slice resting as "o-1" (so the loop places no
  // other), read back open until it is cancelled.
  std::shared_ptr<UnfedTwap> resting_run() {
    auto strategy = bare_twap<UnfedTwap>();
    // The run must be raised by start itself, so the flag is lowered here first.
    strategy->core.run_state = false;
    // Short waits keep the start and the drain at the end within the few seconds the tests
    // advance.
    strategy->timing.subscribe_wait = std::chrono::milliseconds(10);
    strategy->timing.drain_step = std::chrono::milliseconds(100);
    strategy->timing.unsubscribe_wait = std::chrono::milliseconds(10);
    strategy->price_type = "limit";
    strategy->price = 100;
    strategy->order_list["1"] = Json{{"key", "1"}, {"sheet", 0.1}, {"price", 100}, {"order_id", "o-1"}};
    push_ticker(100);
    // The reply is queued at the moment of each read, so the order check may read any number of
    // times without emptying the script. Once a cancel has been recorded, the same order reads as
    // partly filled with 0.03.
    dao->on_call = [this](const auto& call) {
      if (call.what != "get_order") return;
      const bool cancelled = dao->count("cancel") > 0;
      dao->order_replies.push_back(cancelled ? finished("o-1", 100, 0.03, "partial_canceled") : order_with("o-1", "open"));
    };
    return strategy;
  }
};

// A stop overrides keepPendingOrders: the slice is cancelled once, its 0.03 is booked, the
// subscription is released after it was taken, and the close report is marked as a stop.
TEST_F(TwapLifecycle, AStopCancelsTheSlicesInFlightEvenWhenAskedToKeepThem) {
  auto strategy = resting_run();
  bool done = false;
  in_background(strategy->start(Json::object()), done);
  advance(4);
  EXPECT_EQ(runner->start_responses.size(), 1u);
  // The order check follows the slice; the price watch reports the price.
  EXPECT_GE(dao->count("get_order"), 2u);
  EXPECT_EQ(dao->count("cancel"), 0u);
  run(strategy->close_process(Json{{"keepPendingOrders", true}}));
  // close_process returns before this; the advance lets the background start run to its end, which
  // sets done.
  advance(10);
  EXPECT_TRUE(done);
  EXPECT_EQ(dao->count("cancel"), 1u);
  EXPECT_TRUE(strategy->order_list.empty());
  EXPECT_DOUBLE_EQ(strategy->used_sheet, 0.03);
  EXPECT_EQ(strategy->subscriptions, (std::vector<std::string>{"sub", "unsub"}));
  ASSERT_EQ(runner->close_responses.size(), 1u);
  EXPECT_TRUE(runner->close_responses[0].is_stop);
}

// A pause takes the same way out as a stop but must not touch the book. The slice stays in the
// list, where a resume can find it, and the report carries is_stop as false.
TEST_F(TwapLifecycle, APauseLeavesTheSlicesResting) {
  auto strategy = resting_run();
  bool done = false;
  in_background(strategy->start(Json::object()), done);
  advance(3);
  run(strategy->pause());
  advance(10);
  EXPECT_TRUE(done);
  EXPECT_EQ(dao->count("cancel"), 0u);
  EXPECT_TRUE(strategy->order_list.contains("1"));
  ASSERT_EQ(runner->close_responses.size(), 1u);
  EXPECT_FALSE(runner->close_responses[0].is_stop);
}

// ---- the price watch ----

// The report keeps its period of steady time however far apart the watches
// come: slow ones report on each watch the period has passed by.
TEST_F(TwapRun, TheLastPriceGoesToTheHostEveryThreeSecondsHoweverSlowTheWatches) {
  struct Case {
    double apart;  // seconds from one watch to the next
    int watches;
    std::size_t reports;
  };
  // Each new period counts from the last report, not from a fixed grid. Watches 2.5 seconds apart
  // report at 5, 10 and 15 seconds, three times in six watches; a grid of three seconds would give
  // five. At 3.5 seconds apart each watch reports.
  for (const Case c : {Case{0.5, 12, 2}, Case{2.5, 6, 3}, Case{3.5, 4, 4}}) {
    SCOPED_TRACE(c.apart);
    channel->logs.clear();
    bare_twap();
    push_ticker(100.5);
    for (int i = 0; i < c.watches; ++i) {
      advance(c.apart);
      run(twap->send_price());
    }
    // Lets the sends still pending reach the recorded channel before it is read.
    drain();
    std::vector<Json> prices;
    for (const auto& sent : channel->logs) {
      if (sent.type == "lastPrice") prices.push_back(sent.data);
    }
    ASSERT_EQ(prices.size(), c.reports);
    EXPECT_EQ(prices[0]["last"], "100.5");
  }
}

// The ticker stays at 101, so the start comes from the trade alone, and a trade exactly at the
// price is enough. The third watch proves that the start report is not repeated.
TEST_F(TwapRun, ATradeAtTheTriggerPriceStartsAWaitingRunOnce) {
  bare_twap();
  twap->trigger_type = "lt";
  twap->trigger_price = 100;
  twap->is_triggered = "0";
  twap->strategy_status = "waitTrigger";
  // Keeps the reminder in the future, because a watch that sends it does not test the price.
  twap->send_long_no_trigger_time = static_cast<std::int64_t>(START) + 600;
  push_ticker(101);
  run(twap->send_price());
  EXPECT_EQ(twap->is_triggered, "0");
  twap->on_trades(support::twap_fixture::IDENTIFIER, support::spot_grid_fixture::trades_at({100}, time.now()));
  run(twap->send_price());
  EXPECT_EQ(twap->is_triggered, "1");
  EXPECT_EQ(twap->strategy_status, "running");
  const std::vector<Json> started = logs_of("twapStart");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0]["params"]["price"], 100.0);
  EXPECT_EQ(started[0]["params"]["total_amount"], 1.0);
  run(twap->send_price());
  EXPECT_EQ(logs_of("twapStart").size(), 1u);
}

// The price of 100 already meets the trigger on the first watch, yet that watch only sends the
// reminder. The trigger follows on the second, without another reminder.
TEST_F(TwapRun, ALongWaitIsRemindedOnceAndThatWatchTestsNoPrice) {
  bare_twap();
  twap->trigger_type = "gt";
  twap->trigger_price = 100;
  twap->is_triggered = "0";
  twap->send_long_no_trigger_time = static_cast<std::int64_t>(START) - 1;
  push_ticker(100);
  run(twap->send_price());
  EXPECT_EQ(logs_of("twapLongNoTrigger").size(), 1u);
  EXPECT_EQ(twap->is_triggered, "0");
  run(twap->send_price());
  EXPECT_EQ(twap->is_triggered, "1");
  EXPECT_EQ(logs_of("twapLongNoTrigger").size(), 1u);
}

}  // namespace

// ---- the price watch's quiet passes ----


// A watch pass is done without an await only when the full pass would ask
// the host nothing and test no trigger; a pass it leaves changes nothing.
TEST_F(TwapRun, AQuietWatchStandsInOnlyForAPassThatAwaitsNothing) {
  struct Case {
    std::string what;
    bool candles;         // fresh candles stored
    bool past_refresh;    // and the store's refresh interval passed since
    std::string trigger;  // a trigger that waits at 100 ("" for a triggered run)
    double trigger_price;
    // Written to is_check_state. When it is false the trigger is not tested, so a waiting run can
    // be handled by a quiet pass too.
    bool checking;
    bool quiet;
  };
  const std::vector<Case> cases{
      {"a triggered run with fresh candles", true, false, "", 0, true, true},
      {"no candles stored", false, false, "", 0, true, false},
      {"candles past their refresh", true, true, "", 0, true, false},
      {"a trigger that waits", true, false, "lt", 100, true, false},
      {"a waiting trigger while the stop check holds", true, false, "lt", 100, false, true},
      {"a trigger type without a price", true, false, "gt", 0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The candle store outlives the single run, so candles from the case before would otherwise
    // still count as fresh.
    market().clear_kline_cache();
    bare_twap();
    push_ticker(100.5);
    twap->on_trades(support::twap_fixture::IDENTIFIER, support::spot_grid_fixture::trades_at({100.4}, time.now()));
    // The price report is due: a watch done sends it, one left to the loop does not.
    clock.shift_steady(twap->send_price_interval);
    const auto before = price_reports();
    // Stored after the shift above, so that their stamp is the present moment and not already one
    // report interval old.
    if (c.candles) fresh_candles();
    if (c.past_refresh) clock.shift_steady(static_cast<double>(twap->one_dao->kline_update_interval));
    if (!c.trigger.empty()) {
      twap->trigger_type = c.trigger;
      twap->trigger_price = c.trigger_price;
      twap->is_triggered = "0";
    }
    twap->is_check_state = c.checking;
    EXPECT_EQ(twap->quiet_price(), c.quiet);
    drain();
    // A refused quiet pass must leave the due report and the collected trades for the full pass
    // that follows it. Had it sent the report or emptied the trades first, the full pass would
    // miss them.
    EXPECT_EQ(price_reports(), before + (c.quiet ? 1 : 0));
    EXPECT_EQ(twap->last_price_report.due(), !c.quiet);
    // The trades since the last pass are the pass's: taken only by a pass done.
    EXPECT_EQ(twap->cache_trade.empty(), c.quiet);
  }
}

// Both kinds of pass must use one timer. The report at 3 seconds falls to a full pass and the one
// at 6 seconds to a quiet one; separate timers would shift or double them.
TEST_F(TwapRun, QuietAndFullWatchesShareTheReportsCadence) {
  bare_twap();
  // Without fresh candles the quiet pass would refuse, and the assertion in the loop would stop
  // the test.
  fresh_candles();
  push_ticker(100.5);
  // Four quiet, four full, four quiet, half a second apart: a report at the
  // sixth and the twelfth.
  for (int i = 0; i < 12; ++i) {
    advance(0.5);
    if (i >= 4 && i < 8) {
      run(twap->send_price());
    } else {
      ASSERT_TRUE(twap->quiet_price());
    }
  }
  drain();
  std::vector<Json> prices;
  for (const auto& sent : channel->logs) {
    if (sent.type == "lastPrice") prices.push_back(sent.data);
  }
  ASSERT_EQ(prices.size(), 2u);
  EXPECT_EQ(prices[0]["last"], "100.5");
  EXPECT_FALSE(twap->last_price_report.due());
}
