// The open limits: the entry count of "v2", the margin ceiling of "v3" and
// "v4" in one-way and hedge mode, and the refusal's record and warning.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/customize_fixture.h"

namespace {

using lib::Json;
using support::customize_fixture::CustomizeFixture;

class LimitsTest : public CustomizeFixture {
 protected:
  bool check(const std::string& side, double price, double sheet) {
    return run(strategy->check_open_limit(side, price, sheet, 123, "sig-1", "enter_long"));
  }
};

TEST_F(LimitsTest, VersionTwoCountsTheEntriesOfTheOrdersSide) {
  bare_strategy();
  strategy->version = "v2";
  strategy->max_open_balance = 1;  // never the margin ceiling in "v2"
  EXPECT_TRUE(check("bid", 100, 5));
  strategy->entry_number = 1;
  EXPECT_TRUE(check("ask", 100, 5));  // a full long side does not stop a short entry
  EXPECT_FALSE(check("bid", 100, 5));
  const Json records = outcomes("sig-1");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["log_key"], "customizeMaxEntryNumber");
  EXPECT_EQ(records[0]["log_params"], Json({{"max_entry_number", 1}, {"entry_number", 1}}));
  EXPECT_EQ(records[0]["action"], "ENTER_LONG");
  const auto warned = warnings_of("orderStatus");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0]["side"], "bid");
  EXPECT_EQ(warned[0]["log_key"], "customizeMaxEntryNumber");

  // A ceiling of 3 lets the third entry in and stops the fourth.
  strategy->max_entry_number = 3;
  strategy->entry_number = 2;
  EXPECT_TRUE(check("bid", 100, 5));
  strategy->entry_number = 3;
  EXPECT_FALSE(check("bid", 100, 5));
}

TEST_F(LimitsTest, OtherVersionsAndNoCeilingLetEverythingThrough) {
  for (const char* version : {"v1", "v3", "v4"}) {
    SCOPED_TRACE(version);
    bare_strategy();
    strategy->version = version;
    strategy->entry_number = 10;
    strategy->long_open_balance = 1e9;
    EXPECT_TRUE(check("bid", 100, 5));
    EXPECT_TRUE(strategy->new_signal_list.empty());
  }
}

TEST_F(LimitsTest, TheMarginCeilingCountsPositionsRestingOpensAndTheNewOrder) {
  struct Case {
    std::string name;
    std::optional<std::string> mode;
    double leverage;
    double long_balance, short_balance;
    Json resting;  // order_list
    double price, sheet;
    double ceiling;
    bool passes;
  };
  const Json bid_open{{"1", {{"op", "open"}, {"side", "bid"}, {"sheet", 2}, {"order_price", 50}}}};
  const Json ask_open{{"1", {{"op", "open"}, {"side", "ask"}, {"sheet", 4}, {"order_price", 100}}}};
  const Json closing{{"1", {{"op", "close"}, {"side", "bid"}, {"sheet", 100}, {"order_price", 100}}}};
  const Json incomplete{{"1", {{"op", "open"}, {"side", "bid"}, {"order_price", 100}}}};
  const std::vector<Case> cases = {
      {"margins at the ceiling pass", "both", 10, 1000, 0, Json::object(), 100, 5, 150, true},
      {"margins above the ceiling", "both", 10, 1000, 0, Json::object(), 100, 5, 149.99, false},
      {"one-way sides offset", "both", 1, 100, 100, Json::object(), 100, 0.01, 1.5, true},
      {"hedged sides add up", "dual", 1, 100, 100, Json::object(), 100, 0.01, 1.5, false},
      {"no mode adds up too", std::nullopt, 1, 100, 100, Json::object(), 100, 0.01, 1.5, false},
      {"a resting long opening counts", "dual", 1, 0, 0, bid_open, 100, 0.5, 149, false},
      {"a resting long opening within", "dual", 1, 0, 0, bid_open, 100, 0.5, 150, true},
      {"a resting short opening offsets one-way", "both", 1, 1000, 0, ask_open, 100, 1, 700, true},
      {"a resting short opening adds hedged", "dual", 1, 1000, 0, ask_open, 100, 1, 1499, false},
      {"closing orders never count", "dual", 1, 0, 0, closing, 100, 1, 100, true},
      {"incomplete entries are skipped", "dual", 1, 0, 0, incomplete, 100, 1, 100, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bare_strategy();
    strategy->version = "v3";
    dao->position_mode = c.mode;
    strategy->long_leverage = c.leverage;
    strategy->short_leverage = c.leverage;
    strategy->long_open_balance = c.long_balance;
    strategy->short_open_balance = c.short_balance;
    strategy->order_list = c.resting;
    strategy->max_open_balance = c.ceiling;
    EXPECT_EQ(check("bid", c.price, c.sheet), c.passes);
    EXPECT_EQ(strategy->new_signal_list.empty(), c.passes);
  }
}

TEST_F(LimitsTest, TheMarginRefusalSaysWhatIsHeldAndAsked) {
  bare_strategy();
  strategy->version = "v4";
  dao->position_mode = "both";
  strategy->long_leverage = 10;
  strategy->short_leverage = 10;
  strategy->long_open_balance = 1000;
  strategy->max_open_balance = 149.99;
  EXPECT_FALSE(check("bid", 100, 5));
  const Json records = outcomes("sig-1");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["log_key"], "customizeMaxInvest");
  EXPECT_EQ(records[0]["log_params"], Json({{"maxInvest", "149.99"},
                                            {"positionBalance", "100.0"},
                                            {"openBalance", "50.0"},
                                            {"balanceUnit", "USDT"}}));
  const auto warned = warnings_of("orderStatus");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0]["price"], "100");
  EXPECT_EQ(warned[0]["log_key"], "customizeMaxInvest");

  // The figures go out rounded by their size.
  strategy->new_signal_list = Json::object();
  strategy->long_leverage = 1;
  strategy->long_open_balance = 12.3456;
  strategy->max_open_balance = 500;
  EXPECT_FALSE(check("bid", 100, 5));
  EXPECT_EQ(outcomes("sig-1")[0]["log_params"]["positionBalance"], "12.35");
  EXPECT_EQ(outcomes("sig-1")[0]["log_params"]["maxInvest"], "500.0");
}

}  // namespace
