// The slice check, the bookings of finished slices, the end of a run and the
// cancel of every open slice.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/json_util.h"
#include "support/fake_order_dao.h"
#include "support/split_fixture.h"

namespace {

using lib::Json;
using support::split_fixture::finished_order;
using support::split_fixture::open_order;
using support::split_fixture::Split;

class SplitTrack : public support::split_fixture::SplitFixture {};

// A slice is worth what its fill cost, and it books into the run it was
// placed for even when another run is current by then.
TEST_F(SplitTrack, AFillIsBookedAtItsAveragePriceIntoItsOwnRun) {
  auto s = bare_split();
  s->add_trigger_record(2);
  s->now_run_num = "2";
  s->order_list["1"] = slice("1", 2, "o-1", 100, "1");
  EXPECT_TRUE(s->order_finish(finished_order("o-1", 2, 110, 100), std::string("1")));
  EXPECT_EQ(s->used_trade, 220);
  EXPECT_EQ(s->used_sheet, 2);
  EXPECT_EQ(s->average_price, 110);
  EXPECT_EQ(s->filled_order_num, 1);
  EXPECT_EQ(s->finish_data["1"]["ut"], 220);
  EXPECT_EQ(s->finish_data["1"]["fon"], 1);
  EXPECT_EQ(s->finish_data["2"]["ut"], 0);
  EXPECT_TRUE(s->order_list.empty());
  drain();
  ASSERT_EQ(channel->of_type("splitOrderCache").size(), 1u);
  const Json cache = lib::json_util::decode(channel->of_type("splitOrderCache")[0]["order_cache"].get<std::string>());
  EXPECT_EQ(cache["price"], 110);
  EXPECT_EQ(cache["type"], "limit");
}

TEST_F(SplitTrack, BookingsFollowTheFinishedStateOnly) {
  auto s = bare_split();
  s->order_list["1"] = slice("1", 2, "o-1");
  // Not finished, or nothing came back: nothing changes.
  EXPECT_FALSE(s->order_finish(open_order("o-1", 100), std::string("1")));
  EXPECT_FALSE(s->order_finish(std::nullopt, std::string("1")));
  EXPECT_TRUE(s->order_list.contains("1"));
  // Finished untouched: it leaves, with no total changed.
  EXPECT_TRUE(s->order_finish(finished_order("o-1", 0, 0, 100, "canceled"), std::string("1")));
  EXPECT_TRUE(s->order_list.empty());
  EXPECT_EQ(s->used_sheet, 0);
  // Booked before: true, and nothing counted twice.
  EXPECT_TRUE(s->order_finish(finished_order("o-1", 2, 100), std::string("1")));
  EXPECT_EQ(s->used_sheet, 0);
  // The order carried from a restart books into the totals without a slice.
  EXPECT_TRUE(s->order_finish(finished_order("o-2", 3, 100), std::nullopt));
  EXPECT_EQ(s->used_sheet, 3);
}

TEST_F(SplitTrack, TotalsRestoredWithoutAnAmountStartFromTheirValue) {
  auto s = bare_split();
  s->used_trade = 500;
  s->average_price = 100;
  s->order_list["1"] = slice("1", 1, "o-1");
  s->order_finish(finished_order("o-1", 1, 110), std::string("1"));
  EXPECT_EQ(s->used_amount, 6);
  EXPECT_EQ(s->used_trade, 610);
  EXPECT_EQ(s->average_price, 101.67);
}

// A held order (stop_check) keeps no slice resting either: one whose
// placement was under way when the hold came is cancelled at its check.
TEST_F(SplitTrack, AggressiveModesAndAStoppedOrHeldRunCancelAtTheFirstCheck) {
  struct Case {
    const char* type;
    bool running;
    bool held;
    std::size_t cancels;
  };
  for (const Case& c : std::vector<Case>{{"market", true, false, 1},
                                         {"over", true, false, 1},
                                         {"rival", true, false, 1},
                                         {"limit", true, false, 0},
                                         {"queue", true, false, 0},
                                         {"limit", false, false, 1},
                                         {"limit", true, true, 1},
                                         {"queue", true, true, 1}}) {
    SCOPED_TRACE(std::string(c.type) + (c.running ? " running" : " stopped") + (c.held ? " held" : ""));
    dao->calls.clear();
    auto s = bare_split();
    s->price_type = c.type;
    s->price = 100;
    s->core.run_state = c.running;
    s->is_check_state = !c.held;
    s->order_list["1"] = slice("1", 2, "o-1");
    dao->order_replies.push_back(finished_order("o-1", 2, 100));
    run(s->check_one_order("1"));
    EXPECT_EQ(dao->count("cancel"), c.cancels);
    EXPECT_TRUE(s->order_list.empty());
  }
}

// A limit price finer than the pair's step is compared as the slice was priced.
TEST_F(SplitTrack, ALimitSliceIsCancelledOnlyWhenTheLimitMoved) {
  struct Case {
    double limit;
    std::size_t cancels;
  };
  for (const Case& c : std::vector<Case>{{100.004, 0}, {100, 0}, {101, 1}}) {
    SCOPED_TRACE(c.limit);
    dao->calls.clear();
    auto s = bare_split();
    s->price_type = "limit";
    s->price = c.limit;
    s->order_list["1"] = slice("1", 2, "o-1", 100);
    dao->order_replies.push_back(c.cancels ? finished_order("o-1", 0, 0, 100, "canceled") : open_order("o-1", 100));
    run(s->check_one_order("1"));
    EXPECT_EQ(dao->count("cancel"), c.cancels);
    EXPECT_EQ(s->order_list.contains("1"), c.cancels == 0);
  }
}

TEST_F(SplitTrack, AQueueSliceFallingBehindTheBookIsCancelled) {
  struct Case {
    const char* side;
    double queue, bid, ask;
    bool cancelled;
  };
  const std::vector<Case> cases = {
      {"bid", 0, 100, 100.5, false},   {"bid", 0, 100.02, 100.5, true}, {"bid", 3, 100.03, 100.5, false},
      {"bid", 3, 100.05, 100.5, true}, {"ask", 0, 98, 98.98, true},     {"ask", 0, 98, 99, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.side) + " " + std::to_string(c.bid) + " " + std::to_string(c.ask));
    dao->calls.clear();
    auto s = bare_split();
    s->price_type = "queue";
    s->order_side = c.side;
    s->queue = c.queue;
    book(c.bid, c.ask);
    const double resting = std::string(c.side) == "bid" ? 99.99 : 99.01;
    s->order_list["1"] = slice("1", 2, "o-1", resting);
    dao->order_replies.push_back(open_order("o-1", resting));
    if (c.cancelled) dao->order_replies.push_back(finished_order("o-1", 0, 0, resting, "canceled"));
    run(s->check_one_order("1"));
    EXPECT_EQ(dao->count("cancel"), c.cancelled ? 1u : 0u);
  }
}

// The check asks about a resting slice once trades reach its price, not
// while they stay above it; a slice placed anew is asked about at once.
TEST_F(SplitTrack, ARestingSliceIsLookedUpOnceATradeReachesItsPrice) {
  auto s = bare_split();
  s->price_type = "limit";
  s->price = 100;
  s->order_list["1"] = slice("1", 2, "o-1", 100);
  auto trades = [&s](std::vector<double> prices) {
    s->on_trades(support::split_fixture::IDENTIFIER, support::spot_grid_fixture::trades_at(prices, 1700000000));
  };
  dao->order_replies.push_back(open_order("o-1", 100));
  run(s->check_orders());
  EXPECT_EQ(dao->count("get_order"), 1u);
  trades({100.5, 101});
  run(s->check_orders());
  trades({100.01});
  run(s->check_orders());
  EXPECT_EQ(dao->count("get_order"), 1u);
  // A second slice joins: its first check asks, the first slice still rests unasked.
  s->order_list["2"] = slice("2", 2, "o-2", 100);
  dao->order_replies.push_back(open_order("o-2", 100));
  run(s->check_orders());
  EXPECT_EQ(dao->count("get_order"), 2u);
  // A trade at the price: both are asked, and the filled one is booked.
  trades({100});
  dao->order_replies.push_back(finished_order("o-1", 2, 100));
  dao->order_replies.push_back(open_order("o-2", 100));
  run(s->check_orders());
  EXPECT_EQ(dao->count("get_order"), 4u);
  EXPECT_FALSE(s->order_list.contains("1"));
  EXPECT_EQ(s->used_sheet, 2);
}

// A check is done without an await only when it would ask about no slice
// and cancel none; one it leaves to the full check changes nothing.
TEST_F(SplitTrack, AQuietCheckStandsInOnlyForACheckThatAsksNothing) {
  struct Case {
    std::string what;
    std::function<void(Split&)> set;
    std::vector<double> trades;  // after the first look
    bool quiet;
  };
  const std::vector<Case> cases{
      {"trades above the resting buy", [](Split&) {}, {100.5, 101}, true},
      {"no slice", [](Split& s) { s.order_list = Json::object(); }, {}, true},
      {"no trade since the last look", [](Split&) {}, {}, false},
      {"a trade at its price", [](Split&) {}, {100.5, 100}, false},
      {"a slice known by its client id only",
       [](Split& s) { s.order_list["2"] = Json{{"key", "2"}, {"sheet", 2}, {"price", 100}, {"client_id", "c-2"}}; },
       {101},
       false},
      {"a limit moved off the slice's price", [](Split& s) { s.price = 99; }, {101}, false},
      {"a queue slice, held against the book", [](Split& s) { s.price_type = "queue"; }, {101}, false},
      {"an over slice, cancelled at its check", [](Split& s) { s.price_type = "over"; }, {101}, false},
      {"a stopped run, which cancels", [](Split& s) { s.core.run_state = false; }, {101}, false},
      {"a held run, which cancels", [](Split& s) { s.is_check_state = false; }, {101}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dao->calls.clear();
    auto s = bare_split();
    s->price_type = "limit";
    s->price = 100;
    s->order_list["1"] = slice("1", 2, "o-1", 100);
    // Its first look, after the placement, is a full check.
    EXPECT_FALSE(s->quiet_check());
    dao->order_replies.push_back(open_order("o-1", 100));
    run(s->check_orders());
    const std::size_t asked = dao->count("get_order");
    if (!c.trades.empty()) {
      s->on_trades(support::split_fixture::IDENTIFIER, support::spot_grid_fixture::trades_at(c.trades, 1700000000));
    }
    c.set(*s);
    const Json before = s->order_list;
    EXPECT_EQ(s->quiet_check(), c.quiet);
    EXPECT_EQ(dao->count("get_order"), asked);
    EXPECT_EQ(dao->count("cancel"), 0u);
    EXPECT_EQ(s->order_list, before);
    // What a quiet check stood in for, the full check finds the same: nothing to ask.
    if (c.quiet) {
      run(s->check_orders());
      EXPECT_EQ(dao->count("get_order"), asked);
    }
    dao->order_replies.clear();
  }
}

// One slice's error leaves the others to be looked at in the same pass.
TEST_F(SplitTrack, AnErrorOnOneSliceSkipsOnlyThatSlice) {
  auto s = bare_split();
  s->price_type = "market";
  s->order_list["1"] = slice("1", 1, "o-1");
  // A restored record that is no map cannot be read.
  s->order_list["2"] = "broken";
  s->order_list["3"] = slice("3", 1, "o-3");
  dao->order_replies.push_back(finished_order("o-1", 1, 100));
  dao->order_replies.push_back(finished_order("o-3", 1, 100));
  run(s->check_orders());
  EXPECT_FALSE(s->order_list.contains("1"));
  EXPECT_FALSE(s->order_list.contains("3"));
  EXPECT_EQ(s->used_sheet, 2);
}

// Every end cancels what is open: a slice still without an id does not hold
// up the ones after it.
TEST_F(SplitTrack, CancelAllPassesOverSlicesWithoutAnId) {
  auto s = bare_split();
  s->core.run_state = false;
  s->order_list["1"] = slice("1", 1, nullptr);
  s->order_list["2"] = slice("2", 1, "o-2");
  dao->order_replies.push_back(finished_order("o-2", 1, 100, 100, "partial_canceled"));
  run(s->cancel_all_orders());
  EXPECT_EQ(dao->count("cancel"), 1u);
  EXPECT_FALSE(s->order_list.contains("2"));
  EXPECT_TRUE(s->order_list.contains("1"));
  EXPECT_EQ(s->used_sheet, 1);
}

TEST_F(SplitTrack, TheEndOfARunEndsASingleRunStrategy) {
  struct Case {
    const char* status;
    std::int64_t multi;
    bool still_running;
    std::size_t successes, fails;
  };
  const std::vector<Case> cases = {
      {"finished", 0, false, 1, 0},
      {"canceled", 0, false, 0, 1},
      {"finished", 1, true, 1, 0},
      {"canceled", 1, true, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.status) + " " + std::to_string(c.multi));
    channel->logs.clear();
    auto s = bare_split();
    s->multi_trigger = c.multi;
    run(s->update_finish_data("1", c.status, "balanceNotEnough"));
    drain();
    EXPECT_EQ(s->core.run_state, c.still_running);
    EXPECT_EQ(s->finish_data["1"]["s"], c.status);
    EXPECT_EQ(s->finish_data["1"]["lk"], "balanceNotEnough");
    EXPECT_EQ(s->now_run_num, "");
    EXPECT_EQ(s->finish_trigger_num, 1);
    EXPECT_EQ(logs_of("splitSuccess").size(), c.successes);
    EXPECT_EQ(logs_of("splitFail").size(), c.fails);
  }
  // A run without a record changes nothing.
  auto s = bare_split();
  run(s->update_finish_data("7", "finished"));
  EXPECT_EQ(s->finish_trigger_num, 0);
  EXPECT_EQ(s->now_run_num, "1");
}

TEST_F(SplitTrack, TheSuccessLogMeasuresAgainstAllRunsSoFar) {
  auto s = bare_split();
  s->expected_total_sheet = 3;
  s->total_sheet = 3;
  s->used_sheet = 1;
  s->filled_order_num = 3;
  s->filled_order_ids = Json::array({"a", "b"});
  s->send_finish_info(Json{{"ap", 0}});
  s->average_price = 101.234;
  s->send_finish_info(nullptr);
  drain();
  const auto logs = logs_of("splitSuccess");
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0]["params"]["used_percent"], 0.3333);
  EXPECT_EQ(logs[0]["params"]["trade_count"], 5);
  EXPECT_EQ(logs[0]["params"]["unit"], "BTC");
  EXPECT_EQ(logs[1]["params"]["average_price"], 101.24);
}

TEST_F(SplitTrack, FailureAndExpiryReportWhatIsLeft) {
  auto s = bare_split();
  s->expected_total_sheet = 20;
  s->used_sheet = 5;
  s->fail_message = "余额不足";
  s->send_fail();
  s->core.run_state = true;
  s->add_trigger_record(2);
  s->add_trigger_record(3);
  s->run_list = Json::array({"2", "3", "9"});
  s->expected_total_sheet = 20;
  s->send_expire();
  drain();
  EXPECT_EQ(logs_of("splitFail")[0]["params"]["remaining_amount"], 15);
  EXPECT_EQ(logs_of("splitFail")[0]["params"]["message"], "余额不足");
  EXPECT_EQ(logs_of("splitExpire")[0]["params"]["used_percent"], 0.25);
  for (const char* key : {"1", "2", "3"}) EXPECT_EQ(s->finish_data[key]["s"], "expired");
  EXPECT_EQ(s->finish_trigger_num, 3);
  EXPECT_TRUE(s->run_list.empty());
  EXPECT_FALSE(s->core.run_state);
  EXPECT_EQ(s->stop_by_self, true);
}

}  // namespace
