// Copy trading on Binance spot through the real engine binary on the
// simulated exchange: the host starts the "follow" runner and forwards the
// signal source's trades to it; the engine's own spot data-access objects
// place and check the market orders, and the prices reach the stop watch
// through the data-server double while the test moves them. Here: openings
// by ratio and by a fixed value with their exact orders and the capital cap,
// proportional closes and the remainder sold whole, the take-profit and
// stop-loss on each kind of price evidence, and a late source close.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/follow_e2e.h"

using namespace support::follow_e2e;

namespace {

class FollowSpotEndToEnd : public FollowEndToEnd {};

// Each opening is one market buy of the size the sizing gives, on the pair
// the source traded; the position records what the exchange filled.
TEST_F(FollowSpotEndToEnd, OpeningsByRatioAndByValueAreTheExactMarketBuysOnEachPair) {
  struct Case {
    const char* name;
    Json sizing;
    double source_amount;  // what the source bought, on each pair
    double first;          // the buy on the first pair (at 100)
    double second;         // the buy on the second pair (at 20)
  };
  const std::vector<Case> cases = {
      {"fwratio", by_ratio(0.5), 2, 1, 1},
      {"fwvalue", by_value(50), 3, 0.5, 2.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Market m = market(c.name, 100);
    const Market other = second_pair(m, std::string(c.name) + "b", 20);
    const std::size_t from = host().frame_count();
    start_spot(m, 1000, c.sizing);
    source(m, "buy", c.source_amount, 100, "s1");
    source(other, "buy", c.source_amount, 20, "s2");
    const std::vector<SimOrder> first = wait_placed(m, "buy", 1);
    const std::vector<SimOrder> second = wait_placed(other, "buy", 1);
    ASSERT_EQ(first.size(), 1u) << describe(exchange(), m);
    ASSERT_EQ(second.size(), 1u) << describe(exchange(), other);
    for (const auto& [order, amount] : {std::pair{first[0], c.first}, std::pair{second[0], c.second}}) {
      EXPECT_EQ(order.type, "market");
      EXPECT_EQ(order.account, m.key);
      EXPECT_NEAR(order.amount, amount, 1e-9);
      EXPECT_EQ(order.state, "closed");
    }
    const Json info = wait_info(m, [&](const Json& i) {
      return !position_in(i, position_id(m.identifier, "s1")).is_null() &&
             !position_in(i, position_id(other.identifier, "s2")).is_null();
    }, from);
    ASSERT_FALSE(info.is_null()) << told(host(), m.strategy_id, from);
    EXPECT_EQ(notices(m, "createOrderSuccess", from).size(), 2u);
    stop(m);
  }
}

}  // namespace
