// The spread check: ratios from both legs' books in each direction, the
// freshness of the books, the funding conditions, consecutive hits and their
// records, the operation each decision starts, and the loop's end.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/arbitrage_fixture.h"

namespace {

using support::arbitrage_fixture::ArbitrageFixture;
using support::arbitrage_fixture::ProbeArbitrage;
using support::arbitrage_fixture::SPOT_ID;
using support::arbitrage_fixture::SWAP_ID;
using lib::Json;

class ArbitrageSpreadTest : public ArbitrageFixture {
 protected:
  // One pass and the operations it handed on.
  void pass() {
    arb->check_ratio_pass(is_depth_timeout);
    drain();
  }
  void hold_amounts() {
    arb->primary_config["amount"] = "1";
    arb->secondary_config["amount"] = "1";
  }
  bool is_depth_timeout = false;
};

TEST_F(ArbitrageSpreadTest, EachDirectionReadsItsRatiosAndStartsItsOperationWithTheLegsInRoleOrder) {
  struct Case {
    const char* name;
    bool high;
    double open_ratio;
    double close_ratio;
    double expected_open;
    double expected_close;
    const char* hook;  // the one operation started, or nullptr
    const char* first_leg;
    double first_price;
    double second_price;
  };
  // Primary 101/102 (bid/ask), secondary 99/100.
  const std::vector<Case> cases = {
      {"high open at equality", true, 0.01, -1, 0.01, 0.03030303, "_open", SPOT_ID, 102, 100},
      {"high close", true, 0.5, 0.04, 0.01, 0.03030303, "_close", SPOT_ID, 101, 99},
      {"low open", false, 0.04, 1, 0.03030303, 0.01, "_open", SWAP_ID, 100, 102},
      {"low close", false, 0, 0.01, 0.03030303, 0.01, "_close", SWAP_ID, 99, 101},
      {"nothing holds", true, 0.5, -1, 0.01, 0.03030303, nullptr, nullptr, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bare_arb(c.high);
    hold_amounts();
    arb->open_ratio = c.open_ratio;
    arb->close_ratio = c.close_ratio;
    set_books(101, 102, 99, 100);
    pass();
    EXPECT_DOUBLE_EQ(*arb->current_open_ratio, c.expected_open);
    EXPECT_DOUBLE_EQ(*arb->current_close_ratio, c.expected_close);
    if (!c.hook) {
      EXPECT_TRUE(arb->calls.empty());
      continue;
    }
    ASSERT_EQ(arb->calls.size(), 1u);
    EXPECT_EQ(arb->calls[0].hook, c.hook);
    EXPECT_EQ(arb->calls[0].first_leg, c.first_leg);
    EXPECT_EQ(arb->calls[0].first_price, c.first_price);
    EXPECT_EQ(arb->calls[0].second_price, c.second_price);
    EXPECT_TRUE(arb->calls[0].locked);
    EXPECT_FALSE(arb->order_state);
  }
}

TEST_F(ArbitrageSpreadTest, AnIncompleteBookResetsTheHitsSilently) {
  struct Case {
    const char* name;
    double primary_bid, primary_ask, secondary_bid, secondary_ask;
  };
  const std::vector<Case> cases = {
      {"no asks", 101, 0, 99, 100},
      {"no bids", 101, 102, 0, 100},
      {"a price of 0 or less is no price", 101, 102, 99, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bare_arb();
    arb->current_open_number = 2;
    set_books(c.primary_bid, c.primary_ask, c.secondary_bid, c.secondary_ask);
    pass();
    EXPECT_FALSE(arb->current_open_ratio.has_value());
    EXPECT_EQ(arb->current_open_number, 0);
    EXPECT_TRUE(arb->core.run_state);
    EXPECT_TRUE(channel->logs.empty());
  }
  bare_arb();
  set_books(101, 102, 99, 100);
  dao->cache_book_data[SPOT_ID].next().time = 0;
  dao->cache_book_data[SPOT_ID].publish();
  pass();
  EXPECT_FALSE(arb->current_open_ratio.has_value());
}

TEST_F(ArbitrageSpreadTest, ABookIsStaleOnlyBeyondItsSourcesTimeout) {
  struct Case {
    const char* name;
    bool primary;
    bool market;
    double age_ms;
    bool stale;
  };
  const std::vector<Case> cases = {
      {"market 5000 ms", true, true, 5000, false},   {"market 5001 ms", true, true, 5001, true},
      {"other 10000 ms", true, false, 10000, false}, {"other 10001 ms", true, false, 10001, true},
      {"secondary 5001 ms", false, true, 5001, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bare_arb();
    arb->open_ratio = 0.01;
    channel->logs.clear();
    is_depth_timeout = false;
    set_books(101, 102, 99, 100);
    set_book(c.primary ? *dao : *future_dao, c.primary ? 101 : 99, c.primary ? 102 : 100, c.age_ms, c.market);
    pass();
    EXPECT_EQ(logs_of("depth_update_timeout").size(), c.stale ? 1u : 0u);
    EXPECT_EQ(arb->calls.empty(), c.stale);
    EXPECT_EQ(arb->current_open_ratio.has_value(), !c.stale);
  }
}

// The source is read as the feed wrote it: an escaped "market" is the data
// server's too, and only the exact word is.
TEST_F(ArbitrageSpreadTest, TheBooksSourceIsReadAsWrittenForItsTimeout) {
  struct Case {
    const char* raw;
    bool market;
  };
  const std::vector<Case> cases = {
      {R"("market")", true}, {R"("\u006darket")", true}, {R"("markets")", false}, {R"("Market")", false}, {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    bare_arb();
    channel->logs.clear();
    is_depth_timeout = false;
    set_books(101, 102, 99, 100);
    // Between the two timeouts: stale for the data server's book only.
    set_book(*dao, 101, 102, 7000);
    auto& slot = dao->cache_book_data[dao->identifier];
    auto& book = slot.next();
    book = *slot.get();
    book.source = model::market_data::RawValue(c.raw);
    slot.publish();
    pass();
    EXPECT_EQ(logs_of("depth_update_timeout").size(), c.market ? 1u : 0u);
  }
}

TEST_F(ArbitrageSpreadTest, AStalePeriodIsToldOnceAndItsEndOnce) {
  bare_arb();
  for (int i = 0; i < 3; ++i) {
    set_book(*dao, 101, 102, 20000);
    set_book(*future_dao, 99, 100);
    pass();
  }
  set_books(101, 102, 99, 100);
  pass();
  pass();
  EXPECT_EQ(logs_of("depth_update_timeout").size(), 1u);
  const auto recovered = logs_of("depth_update_recover");
  ASSERT_EQ(recovered.size(), 1u);
  EXPECT_EQ(recovered[0]["log_type"], "success");
}

TEST_F(ArbitrageSpreadTest, HitsCountInARowAndAreReportedUpToTheNumberInBothDirections) {
  for (const bool high : {true, false}) {
    SCOPED_TRACE(high);
    bare_arb(high);
    channel->logs.clear();
    arb->number = 2;
    arb->open_ratio = high ? 0.01 : 0.04;
    arb->close_ratio = high ? -1 : 1;
    std::vector<std::size_t> opens_after_pass;
    for (int i = 0; i < 3; ++i) {
      set_books(101, 102, 99, 100);
      pass();
      opens_after_pass.push_back(arb->calls.size());
    }
    EXPECT_EQ(opens_after_pass, (std::vector<std::size_t>{0, 1, 2}));
    const auto hits = logs_of("ratio");
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0]["params"]["now_number"], 1);
    EXPECT_EQ(hits[1]["params"]["now_number"], 2);
    EXPECT_EQ(hits[1]["params"]["limit_number"], 2.0);
    EXPECT_EQ(hits[0]["params"]["ratio"], high ? "1.0" : "3.030303");
    EXPECT_FALSE(hits[0]["params"].contains("feeRate"));
    EXPECT_EQ(hits[0]["trading_name"], "");
    // A miss starts the count again.
    arb->open_ratio = high ? 0.5 : -1;
    set_books(101, 102, 99, 100);
    pass();
    EXPECT_EQ(arb->current_open_number, 0);
  }
}

TEST_F(ArbitrageSpreadTest, TheSwitchesStopTheirSideOnly) {
  bare_arb();
  hold_amounts();
  arb->open = false;
  arb->close_ratio = 0.04;
  set_books(101, 102, 99, 100);
  pass();
  EXPECT_EQ(arb->current_open_number, 0);
  ASSERT_EQ(arb->calls.size(), 1u);
  EXPECT_EQ(arb->calls[0].hook, "_close");
}

TEST_F(ArbitrageSpreadTest, TheFundingConditionJoinsTheSpreadAsConfigured) {
  struct Case {
    const char* name;
    std::string op;
    std::string compare;
    std::optional<double> fee;
    std::optional<double> fund;  // the secondary perpetual's rate
    double open_ratio;           // 0.01 holds the spread, 0.5 does not
    bool starts;
    std::optional<double> cancel_ratio;
  };
  const std::vector<Case> cases = {
      {"or on funding alone", "or", "gt", 0.0001, 0.0003, 0.5, true, std::nullopt},
      {"or with both", "or", "gt", 0.0001, 0.0003, 0.01, true, std::nullopt},
      {"or on the spread alone", "or", "gt", 0.0001, 0.00001, 0.01, true, 0.01},
      {"and needs both", "and", "gt", 0.0001, 0.00001, 0.01, false, std::nullopt},
      {"and with both", "and", "lt", 0.001, 0.0003, 0.01, true, 0.01},
      {"and without a rate never", "and", "gt", 0.0001, std::nullopt, 0.01, false, std::nullopt},
      {"an empty threshold is no condition", "and", "gt", std::nullopt, std::nullopt, 0.01, true, 0.01},
      {"no operator", "", "gt", 0.0001, 0.0003, 0.5, false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bare_arb();
    arb->open_ratio = c.open_ratio;
    arb->open_op_type = c.op;
    arb->open_compare_type = c.compare;
    arb->open_fee_ratio = c.fee;
    arb->secondary_fund_ratio = c.fund;
    set_books(101, 102, 99, 100);
    pass();
    ASSERT_EQ(arb->calls.size(), c.starts ? 1u : 0u);
    if (c.starts) EXPECT_EQ(arb->calls[0].cancel_ratio, c.cancel_ratio);
  }
}

TEST_F(ArbitrageSpreadTest, TheNetFundingRateFollowsTheDirectionWithTwoPerpetuals) {
  struct Case {
    const char* name;
    const char* primary_type;
    bool high;
    std::optional<double> primary_rate;
    std::optional<double> secondary_rate;
    std::optional<double> expected;
  };
  const std::vector<Case> cases = {
      {"two perpetuals high", "swap", true, 0.0003, 0.0001, 0.0003 - 0.0001},
      {"two perpetuals low", "swap", false, 0.0003, 0.0001, 0.0001 - 0.0003},
      {"two perpetuals, one rate missing", "swap", true, 0.0003, std::nullopt, std::nullopt},
      {"one perpetual in either direction", "spot", false, std::nullopt, 0.0003, 0.0003},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bare_arb(c.high);
    order->trade_type = c.primary_type;
    arb->primary_fund_ratio = c.primary_rate;
    arb->secondary_fund_ratio = c.secondary_rate;
    EXPECT_EQ(arb->get_fund_fee_ratio(), c.expected);
  }
  bare_arb();
  swap_order->trade_type = "future";
  EXPECT_EQ(arb->get_fund_fee_ratio(), std::nullopt);
}

// The pass done where the loop's pause ends: the whole pass while both legs
// are on their pairs, nothing at all while one is to switch or subscribe
// again (the loop then resumes for the full pass, which does that).
TEST_F(ArbitrageSpreadTest, TheQuietPassIsTheWholePassOnlyWhileBothLegsAreSettled) {
  struct Case {
    const char* name;
    std::function<void(ProbeArbitrage&)> unsettle;  // none: both legs settled
  };
  const std::vector<Case> cases = {
      {"settled", nullptr},
      {"the primary symbol moved", [](ProbeArbitrage& a) { a.primary_symbol = "ETHUSDT"; }},
      {"the secondary symbol moved", [](ProbeArbitrage& a) { a.secondary_symbol = "ETHUSDT"; }},
      {"the primary to subscribe again", [](ProbeArbitrage& a) { a.resubscribe_primary_order = true; }},
      {"the secondary to subscribe again", [](ProbeArbitrage& a) { a.resubscribe_secondary_order = true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bare_arb();
    hold_amounts();
    set_books(101, 102, 99, 100);
    arb->current_open_ratio = std::nullopt;
    if (c.unsettle) c.unsettle(*arb);
    const bool quiet = arb->quiet_check_ratio(is_depth_timeout);
    drain();
    EXPECT_EQ(quiet, !c.unsettle);
    if (c.unsettle) {
      EXPECT_FALSE(arb->current_open_ratio.has_value());
      EXPECT_TRUE(arb->calls.empty());
      continue;
    }
    // Primary 101/102 against 99/100 meets the open ratio of 0.01: the open starts.
    EXPECT_DOUBLE_EQ(*arb->current_open_ratio, 0.01);
    ASSERT_EQ(arb->calls.size(), 1u);
    EXPECT_EQ(arb->calls[0].hook, "_open");
  }
}

TEST_F(ArbitrageSpreadTest, AFailedQuietPassStopsTheStrategyAsAFullOneDoes) {
  bare_arb();
  spot_leg->failing_log_key = "depth_update_timeout";
  set_book(*dao, 101, 102, 20000);
  set_book(*future_dao, 99, 100);
  EXPECT_TRUE(arb->quiet_check_ratio(is_depth_timeout));
  drain();
  EXPECT_EQ(arb->strategy_status, "processError");
  EXPECT_FALSE(arb->core.run_state);
  const auto errors = logs_of("processError");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["params"]["error"].get<std::string>().rfind("the record cannot go out", 0), 0u);
}

TEST_F(ArbitrageSpreadTest, TheLoopOutlivesAStopOnlyWhileAnOperationHoldsTheLock) {
  bare_arb();
  arb->open_ratio = 0.5;
  set_books(101, 102, 99, 100);
  bool ended = false;
  in_background(arb->check_ratio(), ended);
  advance(3.5);
  EXPECT_TRUE(arb->current_open_ratio.has_value());  // the passes ran
  arb->order_state = true;
  arb->core.run_state = false;
  advance(5);
  EXPECT_FALSE(ended);
  arb->unlock_for_order();
  advance(2);
  EXPECT_TRUE(ended);
}

TEST_F(ArbitrageSpreadTest, AFailedPassStopsTheStrategyAndEndsTheLoop) {
  bare_arb();
  spot_leg->failing_log_key = "depth_update_timeout";
  set_book(*dao, 101, 102, 20000);
  set_book(*future_dao, 99, 100);
  bool ended = false;
  in_background(arb->check_ratio(), ended);
  advance(3);
  EXPECT_TRUE(ended);
  EXPECT_EQ(arb->strategy_status, "processError");
  const auto errors = logs_of("processError");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]["params"]["error"].get<std::string>().rfind("the record cannot go out", 0), 0u);
}

}  // namespace
