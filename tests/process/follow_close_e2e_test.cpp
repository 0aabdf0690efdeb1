// Copy trading's closes on Binance spot through the real engine binary on
// the simulated exchange: the source's closes sold in proportion to all it
// bought, the small remainder sold whole, and a source close that comes
// after the copy has closed.
//
// The pairs take a fee of 0.1% from what a buy brings in, so a buy of 1 coin
// holds 0.999. A position's orders of one kind are looked at once when
// placed and then every 20 s, so the second of two buys or sells close
// together is booked some 20 s after it filled: the cases run side by side.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/follow_e2e.h"

using namespace support::follow_e2e;

namespace {

class FollowCloseEndToEnd : public FollowEndToEnd {
 protected:
  // The pair of `m` refuses orders worth less than `cost_min` USDT.
  void set_cost_min(const Market& m, double cost_min) {
    SimPair pair = *exchange().pair(m.identifier);
    pair.cost_min = cost_min;
    exchange().add_pair(pair);
  }
};

// A source close sells the share of the holding the source sold of all it
// bought; a close that would leave less than the pair's minimum sells all;
// a source close after the copy has closed is dropped. Beside it, a
// position the source bought in two orders closes against both.
TEST_F(FollowCloseEndToEnd, SourceClosesSellTheirShareThenTheSmallRemainderWholeAndALateCloseIsDropped) {
  const Market m = market("fwclose", 100);
  const Market added = market("fwcloseadd", 100);
  set_cost_min(m, 5);  // nothing under 0.05 coin at 100
  const std::size_t from = host().frame_count();
  start_spot(m, 1000, by_ratio(0.4));
  start_spot(added, 1000, by_ratio(0.4));
  source(m, "buy", 5, 100, "s1");
  // The source buys 5 in two orders of one position: the copy buys 2, 1 at a time.
  source(added, "buy", 2.5, 100, "s1");
  source(added, "buy", 2.5, 100, "s1");
  ASSERT_TRUE(bought(m, 1)) << told(host(), m.strategy_id, from);
  EXPECT_NEAR(coins(m), 1.998, 1e-9);

  // Half of what the source bought: half of what the copy holds.
  source(m, "sell", 2.5, 100, "s1");
  std::vector<SimOrder> sells = wait_placed(m, "sell", 1);
  ASSERT_EQ(sells.size(), 1u) << told(host(), m.strategy_id, from);
  EXPECT_EQ(sells[0].type, "market");
  EXPECT_NEAR(sells[0].amount, 0.999, 1e-9);
  EXPECT_TRUE(eventually([&] { return !exchange().order(sells[0].id)->is_open(); }));
  const std::string id = position_id(m.identifier, "s1");

  // 2.45 of 5 would sell 0.979 and leave 0.02, under the pair's minimum: all
  // goes (the first sell, booked, holds back none of it).
  const std::size_t before_last = host().frame_count();
  source(m, "sell", 2.45, 100, "s1");
  sells = wait_placed(m, "sell", 2);
  ASSERT_EQ(sells.size(), 2u) << told(host(), m.strategy_id, from);
  EXPECT_NEAR(sells[1].amount, 0.999, 1e-9);
  const Json done = wait_finished(m, before_last);
  ASSERT_FALSE(done.is_null()) << told(host(), m.strategy_id, before_last);
  EXPECT_EQ(done.value("closeType", Json()), "follow") << text(done);
  EXPECT_NEAR(figure(done, "sheet"), 1.998, 1e-9) << text(done);
  EXPECT_FALSE(done.value("requestId", Json()).is_null());
  EXPECT_NEAR(coins(m), 0, 1e-9);

  // The source's last sell finds no copy left to close.
  source(m, "sell", 0.05, 100, "s1");
  EXPECT_FALSE(wait_gone(m, id, before_last).is_null());
  passes_go_by(4);
  EXPECT_EQ(placed(m, "sell").size(), 2u) << describe(exchange(), m);
  EXPECT_EQ(finished(m, from).size(), 1u);

  // Half of all the source bought over its two orders sells half the copy.
  ASSERT_TRUE(bought(added, 2)) << told(host(), added.strategy_id, from);
  EXPECT_NEAR(coins(added), 1.998, 1e-9);
  source(added, "sell", 2.5, 100, "s1");
  const std::vector<SimOrder> half = wait_placed(added, "sell", 1);
  ASSERT_EQ(half.size(), 1u) << told(host(), added.strategy_id, from);
  EXPECT_NEAR(half[0].amount, 0.999, 1e-9);
}

}  // namespace
