// When a resting order is looked up: the rule on one price, the whole rule
// for one order, and the spans of trades kept per order between its looks.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "dao_v2/strategy/runtime/resting_look.h"
#include "lib/json.h"
#include "model/market_data.h"
#include "support/spot_grid_fixture.h"

namespace {

using dao_v2::strategy::runtime::resting_look::FORCED_LOOK_SECONDS;
using dao_v2::strategy::runtime::resting_look::LookCase;
using dao_v2::strategy::runtime::resting_look::must_look;
using dao_v2::strategy::runtime::resting_look::RestingLooks;
using dao_v2::strategy::runtime::resting_look::TradeRange;
using lib::Json;

model::market_data::TradeList trades(const std::vector<double>& prices) {
  return support::spot_grid_fixture::trades_at(prices, 1700000000);
}

TradeRange range(std::optional<double> lowest, std::optional<double> highest) { return TradeRange{lowest, highest}; }

TEST(RestingLook, TheRuleLooksUnlessTheTradesStayedAwayFromARestingLimitOrder) {
  struct Case {
    const char* name;
    LookCase look;
    bool looks;
  };
  auto order = [](bool is_bid, TradeRange seen) {
    LookCase c;
    c.is_bid = is_bid;
    c.price = 100;
    c.seen = seen;
    c.since_look = 1;
    return c;
  };
  auto with = [](LookCase c, auto change) {
    change(c);
    return c;
  };
  const TradeRange above = range(100.5, 102);
  const std::vector<Case> cases{
      {"buy, every trade above", order(true, above), false},
      {"buy, the lowest trade at its price", order(true, range(100, 102)), true},
      {"buy, a trade below", order(true, range(99, 102)), true},
      {"sell, every trade below", order(false, range(97, 99.5)), false},
      {"sell, the highest trade at its price", order(false, range(97, 100)), true},
      {"sell, a trade above", order(false, range(97, 101)), true},
      {"sell, every trade above", order(false, above), true},
      {"buy, every trade below", order(true, range(97, 99)), true},
      {"no trade since the last look", order(true, TradeRange{}), true},
      {"a market order", with(order(true, above), [](LookCase& c) { c.limit = false; }), true},
      {"just placed", with(order(true, above), [](LookCase& c) { c.first_look = true; }), true},
      {"a stop under way", with(order(true, above), [](LookCase& c) { c.winding_up = true; }), true},
      {"the forced look is due",
       with(order(true, above), [](LookCase& c) { c.since_look = FORCED_LOOK_SECONDS; }), true},
      {"a second before the forced look",
       with(order(true, above), [](LookCase& c) { c.since_look = FORCED_LOOK_SECONDS - 1; }), false},
      {"no price known", with(order(true, above), [](LookCase& c) { c.price.reset(); }), true},
  };
  for (const Case& c : cases) EXPECT_EQ(must_look(c.look), c.looks) << c.name;
}

TEST(RestingLook, TheRangeSkipsUnusablePrices) {
  TradeRange seen;
  seen.add(trades({0, -1, 101, 99.5, 100}));
  EXPECT_EQ(seen.lowest, 99.5);
  EXPECT_EQ(seen.highest, 101);
  TradeRange none;
  none.add(trades({0}));
  EXPECT_TRUE(none.empty());
}

// One buy at 100 and one sell at 110, both answered once at second 0.
class Looks : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const Json& id : {buy_id, sell_id}) {
      ASSERT_TRUE(looks.take(id, side(id), 0)) << "the first look after placement";
      looks.answered(id);
    }
  }
  LookCase side(const Json& id) const {
    LookCase c;
    c.is_bid = id == buy_id;
    c.price = id == buy_id ? 100.0 : 110.0;
    return c;
  }
  bool due(const Json& id, std::int64_t now) const { return looks.due(id, side(id), now); }

  const Json buy_id = Json(7001);
  const Json sell_id = Json("s-1");
  RestingLooks looks;
};

TEST_F(Looks, EachOrderKeepsItsOwnSpanUntilItsOwnLook) {
  looks.add_trades(trades({105}));
  EXPECT_FALSE(due(buy_id, 1));
  EXPECT_FALSE(due(sell_id, 1));
  // A trade at the buy's price: the buy is due, the sell is not.
  looks.add_trades(trades({100}));
  EXPECT_TRUE(due(buy_id, 2));
  EXPECT_FALSE(due(sell_id, 2));
  // The sell's look does not clear what the buy has still to see.
  ASSERT_TRUE(looks.take(sell_id, side(sell_id), 31));
  looks.answered(sell_id);
  EXPECT_TRUE(due(buy_id, 2));
  // The buy's look starts a new span: trades back above it leave it alone.
  ASSERT_TRUE(looks.take(buy_id, side(buy_id), 3));
  looks.answered(buy_id);
  looks.add_trades(trades({104}));
  EXPECT_FALSE(due(buy_id, 4));
  EXPECT_TRUE(due(buy_id, 3 + FORCED_LOOK_SECONDS));
}

TEST_F(Looks, ATradeDuringALookCountsForTheNextOne) {
  looks.add_trades(trades({99}));
  ASSERT_TRUE(looks.take(buy_id, side(buy_id), 1));
  // The host has not answered yet when the trade comes.
  looks.add_trades(trades({100}));
  looks.answered(buy_id);
  EXPECT_TRUE(due(buy_id, 2));
}

TEST_F(Looks, ALookLeftUnansweredIsAskedAgain) {
  looks.add_trades(trades({105}));
  ASSERT_TRUE(looks.take(buy_id, side(buy_id), 31));
  looks.add_trades(trades({105}));
  EXPECT_TRUE(due(buy_id, 32));
}

TEST_F(Looks, AnOrderThatLeftTheListIsForgotten) {
  const Json list = Json{{"a", {{"order_id", 7001}}}};
  looks.retain(list, "order_id");
  EXPECT_EQ(looks.size(), 1u);
  looks.add_trades(trades({105}));
  EXPECT_FALSE(due(buy_id, 1));
  // The same id seen anew is a first look.
  EXPECT_TRUE(due(sell_id, 1));
}

}  // namespace
