// The spread watch: the cycle's ratios from the three books, the thresholds
// met with equality, consecutive hits, incomplete and stale books, the run
// each decision starts, a failing pass, and the watch's end after a stop.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/tri_arb_fixture.h"

namespace {

using lib::Json;
using support::tri_arb_fixture::ETH_SWAP_ID;
using support::tri_arb_fixture::SPOT_ID;
using support::tri_arb_fixture::SWAP_ID;
using support::tri_arb_fixture::TriArbFixture;

class TriArbWatchTest : public TriArbFixture {
 protected:
  // One pass and the runs it handed on.
  void pass() {
    tri->check_ratio_pass(is_depth_timeout);
    drain();
  }
  // The worked example: the primary sells (99/100), the others buy (10/10.1, 10.2/10.3).
  void example_books() { set_tri_books(99, 100, 10, 10.1, 10.2, 10.3); }
  // The leg's book with its best bid priced 0.
  void zero_best_bid(dao_v2::exchange::base::BaseDao& leg) {
    auto& slot = leg.cache_book_data[leg.identifier];
    const auto held = slot.get();
    auto& book = slot.next();
    book = *held;
    book.bids.clear();
    book.bids.push_back({0, 1});
    slot.publish();
  }
  bool is_depth_timeout = false;
};

TEST_F(TriArbWatchTest, TheRatiosFollowEachLegsSideAndTheRunGetsItsOpenPrices) {
  bare_tri();
  tri->open_ratio = 0.05;
  tri->close_ratio = 0;
  tri->number = 3;
  std::vector<std::int64_t> counts;
  for (int i = 0; i < 3; ++i) {
    example_books();
    pass();
    counts.push_back(tri->current_open_number);
    if (i < 2) {
      EXPECT_TRUE(tri->calls.empty());
    }
  }
  EXPECT_EQ(counts, (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_DOUBLE_EQ(tri->current_open_ratio, 0.05080808);
  EXPECT_DOUBLE_EQ(tri->current_close_ratio, -0.01960784);
  EXPECT_EQ(tri->current_close_number, 0);
  ASSERT_EQ(tri->calls.size(), 1u);
  EXPECT_EQ(tri->calls[0].hook, "_open");
  EXPECT_EQ(tri->calls[0].legs, (std::vector<std::string>{SPOT_ID, SWAP_ID, ETH_SWAP_ID}));
  EXPECT_EQ(tri->calls[0].prices, (std::vector<double>{99, 10.1, 10.3}));
  EXPECT_EQ(tri->calls[0].cancel_ratio, 0.05);
  EXPECT_TRUE(tri->calls[0].locked);
  EXPECT_FALSE(tri->order_state);
  // A count is not reset by its run: the next pass starts another.
  example_books();
  pass();
  EXPECT_EQ(tri->calls.size(), 2u);
}

TEST_F(TriArbWatchTest, ThresholdsCountWithEqualityAndAMissStartsAgain) {
  struct Case {
    const char* name;
    const char* sides[3];
    double open_ratio;
    double close_ratio;
    double expected_open;
    double expected_close;
    const char* hook;  // the run started, or nullptr
    std::vector<double> prices;
  };
  const std::vector<Case> cases = {
      {"open at equality", {"ask", "bid", "bid"}, 0.05080808, 1, 0.05080808, -0.01960784, "_open", {99, 10.1, 10.3}},
      {"close at equality", {"ask", "bid", "bid"}, 1, -0.01960784, 0.05080808, -0.01960784, "_close", {100, 10, 10.2}},
      {"just above misses", {"ask", "bid", "bid"}, 0.05080809, 1, 0.05080808, -0.01960784, nullptr, {}},
      // No selling leg: the open ratio is the product of the asks, less 1.
      {"all buying", {"bid", "bid", "bid"}, 10, 1, 10402, -0.99990097, "_open", {100, 10.1, 10.3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bare_tri();
    hold("1");
    tri->primary_side = c.sides[0];
    tri->secondary_side = c.sides[1];
    tri->tertiary_side = c.sides[2];
    tri->open_ratio = c.open_ratio;
    tri->close_ratio = c.close_ratio;
    example_books();
    pass();
    EXPECT_DOUBLE_EQ(tri->current_open_ratio, c.expected_open);
    EXPECT_DOUBLE_EQ(tri->current_close_ratio, c.expected_close);
    if (!c.hook) {
      EXPECT_TRUE(tri->calls.empty());
      continue;
    }
    ASSERT_EQ(tri->calls.size(), 1u);
    EXPECT_EQ(tri->calls[0].hook, c.hook);
    EXPECT_EQ(tri->calls[0].prices, c.prices);
  }
  bare_tri();
  tri->number = 2;
  tri->open_ratio = 0.05;
  example_books();
  pass();
  EXPECT_EQ(tri->current_open_number, 1);
  tri->open_ratio = 0.06;
  example_books();
  pass();
  EXPECT_EQ(tri->current_open_number, 0);
  tri->open = false;  // the switch stops the count
  tri->open_ratio = 0;
  example_books();
  pass();
  EXPECT_EQ(tri->current_open_number, 0);
}

TEST_F(TriArbWatchTest, AnIncompleteBookResetsSilentlyAndABestPriceOfZeroDoesNotStopTheStrategy) {
  struct Case {
    const char* name;
    double book[6];
  };
  const std::vector<Case> cases = {
      {"no bids on the tertiary", {99, 100, 10, 10.1, 0, 10.3}},
      {"no asks on the primary", {99, 0, 10, 10.1, 10.2, 10.3}},
      // The primary sells: its bid divides the open ratio.
      {"a bid of 0 on a divisor leg", {-1, 100, 10, 10.1, 10.2, 10.3}},
      {"a negative ask", {99, 100, 10, -1, 10.2, 10.3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bare_tri();
    tri->current_open_number = 2;
    tri->current_open_ratio = 0.3;
    set_tri_books(c.book[0], c.book[1], c.book[2], c.book[3], c.book[4], c.book[5]);
    // A level priced 0 is a level the book holds, not a missing one.
    if (c.book[0] == -1) zero_best_bid(*dao);
    pass();
    EXPECT_EQ(tri->current_open_ratio, 0);
    EXPECT_EQ(tri->current_open_number, 0);
    EXPECT_TRUE(tri->core.run_state);
    EXPECT_TRUE(channel->logs.empty());
    EXPECT_TRUE(tri->calls.empty());
  }
  bare_tri();
  is_depth_timeout = true;
  example_books();
  eth_dao->cache_book_data.erase(ETH_SWAP_ID);  // no record at all
  pass();
  EXPECT_TRUE(is_depth_timeout);  // kept: nothing told
  EXPECT_TRUE(channel->logs.empty());
}

TEST_F(TriArbWatchTest, ABookIsStaleOnlyBeyondItsSourcesTimeout) {
  struct Case {
    const char* name;
    int leg;
    bool market;
    double age_ms;
    bool stale;
  };
  const std::vector<Case> cases = {
      {"market 5000 ms", 0, true, 5000, false},    {"market 5001 ms", 0, true, 5001, true},
      {"other 10000 ms", 1, false, 10000, false},  {"other 10001 ms", 1, false, 10001, true},
      {"tertiary market 5001 ms", 2, true, 5001, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bare_tri();
    channel->logs.clear();
    is_depth_timeout = false;
    tri->open_ratio = 0.05;
    example_books();
    const std::vector<dao_v2::exchange::base::BaseDao*> daos = {dao.get(), future_dao.get(), eth_dao.get()};
    const double bids[] = {99, 10, 10.2};
    const double asks[] = {100, 10.1, 10.3};
    set_book(*daos[c.leg], bids[c.leg], asks[c.leg], c.age_ms, c.market);
    pass();
    EXPECT_EQ(logs_of("depth_update_timeout").size(), c.stale ? 1u : 0u);
    EXPECT_EQ(tri->calls.empty(), c.stale);
    EXPECT_EQ(tri->current_open_ratio == 0, c.stale);
  }
}

TEST_F(TriArbWatchTest, AStaleSpellIsToldOnceAndItsEndOnce) {
  bare_tri();
  tri->open_ratio = 0.05;
  for (int i = 0; i < 10; ++i) {
    example_books();
    set_book(*dao, 99, 100, 20000, false);
    set_book(*eth_dao, 10.2, 10.3, 20000, false);
    pass();
  }
  EXPECT_TRUE(tri->calls.empty());
  example_books();
  pass();
  pass();
  const auto timeouts = logs_of("depth_update_timeout");
  ASSERT_EQ(timeouts.size(), 1u);
  EXPECT_EQ(timeouts[0]["log_type"], "log");
  const auto recovered = logs_of("depth_update_recover");
  ASSERT_EQ(recovered.size(), 1u);
  EXPECT_EQ(recovered[0]["log_type"], "success");
  EXPECT_EQ(tri->calls.size(), 2u);
}

TEST_F(TriArbWatchTest, BothRunsOfOnePassAskTheLockInOrderAndAHeldLockRefusesThem) {
  bare_tri();
  hold("1");
  tri->open_ratio = 0;
  tri->close_ratio = -1;
  example_books();
  pass();
  ASSERT_EQ(tri->calls.size(), 2u);
  EXPECT_EQ(tri->calls[0].hook, "_open");
  EXPECT_EQ(tri->calls[1].hook, "_close");
  EXPECT_TRUE(tri->calls[1].locked);
  EXPECT_FALSE(tri->calls[1].check_end);
  // Another holder works: the runs of the pass do nothing and leave its lock.
  ASSERT_TRUE(tri->lock_for_order());
  example_books();
  pass();
  EXPECT_EQ(tri->calls.size(), 2u);
  EXPECT_TRUE(tri->order_state);
}

TEST_F(TriArbWatchTest, AFailingPassIsAProcessErrorThatStopsTheStrategy) {
  bare_tri();
  spot_leg->failing_log_key = "depth_update_recover";
  is_depth_timeout = true;
  example_books();
  EXPECT_THROW(tri->check_ratio_pass(is_depth_timeout), std::runtime_error);
  // Through the watch's loop: the error is reported and the run ends.
  tri->check_ratio_interval = 1;
  bare_tri();
  spot_leg->failing_log_key = "depth_update_timeout";
  set_book(*dao, 99, 100, 20000);
  set_book(*future_dao, 10, 10.1);
  set_book(*eth_dao, 10.2, 10.3);
  bool ended = false;
  in_background(tri->_check_ratio(), ended);
  advance(3);
  EXPECT_FALSE(tri->core.run_state);
  EXPECT_EQ(tri->strategy_status, "processError");
  const auto errors = logs_of("processError");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0]["params"]["error"].get<std::string>().find("cannot go out"), std::string::npos);
  EXPECT_TRUE(ended);
}

TEST_F(TriArbWatchTest, AfterAStopTheWatchLastsUntilTheRunInFlightFreesTheLock) {
  bare_tri();
  tri->strategy_status = "";
  bool ended = false;
  in_background(tri->_check_ratio(), ended);
  advance(0.5);
  EXPECT_EQ(tri->strategy_status, "running");  // set again when the watch starts
  ASSERT_TRUE(tri->lock_for_order());
  tri->core.run_state = false;
  advance(5);
  EXPECT_FALSE(ended);
  tri->unlock_for_order();
  advance(2);
  EXPECT_TRUE(ended);
}

}  // namespace
