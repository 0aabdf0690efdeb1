// The grid's own position from its level records, and the open-order counts per side.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/future_grid_fixture.h"

namespace {

using support::future_grid_fixture::CacheOrder;
using support::future_grid_fixture::FutureGridFixture;
using support::future_grid_fixture::LevelPtr;

class FutureUsdGridPositionTest : public FutureGridFixture {
 protected:
  void SetUp() override {
    FutureGridFixture::SetUp();
    bare_grid("neutral");
    grid->core.run_state = true;
  }
  std::pair<double, double> position_of(const dao_v2::strategy::grid::future_usd_grid::OrderList& table) {
    return run(grid->_cal_position(table));
  }
};

struct LevelCase {
  const char* name;
  std::string order_type;
  std::string order_side;
  double bid_finish_amount, bid_cache_amount, bid_left_amount;
  double ask_finish_amount, ask_cache_amount, ask_left_amount;
  double expect_long, expect_short;
};

TEST_F(FutureUsdGridPositionTest, EachLevelHoldsWhatItsWorkingHalfLeavesIt) {
  const std::vector<LevelCase> cases = {
      // A long level waiting to buy: bought so far plus the carried remainder to sell.
      {"long buying", "l", "0", 0, 1.5, 0, 0, 0, 0.25, 1.75, 0},
      // Waiting to sell: bought plus remainder, less what the live sell has sold.
      {"long selling", "l", "1", 3, 3, 0, 0, 1, 0, 2, 0},
      {"long selling with remainder", "l", "1", 1, 1, 0, 0, 0.5, 0.2, 0.7, 0},
      // A short level waiting to buy back: sold plus remainder, less what the live buy bought.
      {"short buying back", "s", "0", 0, 1, 0, 3, 3, 0, 0, -2},
      {"short buying back with remainder", "s", "0", 0, 0.5, 0.3, 1, 1, 0, 0, -0.8},
      // Waiting to sell (open): what its live sell has sold plus the remainder.
      {"short selling", "s", "1", 0, 0, 0, 0, 0.5, 0, 0, -0.5},
      {"short selling with remainder", "s", "1", 0, 0, 0.25, 0, 0.5, 0, 0, -0.75},
      // Neither a long nor a short level, or a side that is neither half.
      {"unknown kind", "x", "0", 1, 1, 1, 1, 1, 1, 0, 0},
      {"unknown side", "l", "2", 1, 1, 1, 1, 1, 1, 0, 0},
  };
  for (const LevelCase& c : cases) {
    SCOPED_TRACE(c.name);
    grid->order_list.clear();
    const LevelPtr level = add_level("1", 100, 110, 1, c.order_type);
    level->order_side = c.order_side;
    level->bid_finish_amount = c.bid_finish_amount;
    level->bid_cache_amount = c.bid_cache_amount;
    level->bid_left_amount = c.bid_left_amount;
    level->ask_finish_amount = c.ask_finish_amount;
    level->ask_cache_amount = c.ask_cache_amount;
    level->ask_left_amount = c.ask_left_amount;
    const auto [long_sheet, short_sheet] = position_of(grid->order_list);
    EXPECT_DOUBLE_EQ(long_sheet, c.expect_long);
    EXPECT_DOUBLE_EQ(short_sheet, c.expect_short);
  }
}

TEST_F(FutureUsdGridPositionTest, SumsAreRoundedToTheSheetStep) {
  // 0.1 + 0.2 is 0.30000000000000004 as doubles; the pair counts sheets to 0.001.
  add_level("1", 100, 110, 1)->bid_cache_amount = 0.1;
  add_level("2", 90, 100, 1)->bid_cache_amount = 0.2;
  add_level("3", 120, 130, 1, "s")->ask_cache_amount = 0.1;
  add_level("4", 130, 140, 1, "s")->ask_cache_amount = 0.2;
  const auto [long_sheet, short_sheet] = position_of(grid->order_list);
  EXPECT_EQ(long_sheet, 0.3);
  EXPECT_EQ(short_sheet, -0.3);
}

TEST_F(FutureUsdGridPositionTest, NowPositionNetsBothTablesAndParkedLevelsCountInFull) {
  grid->now_position = 5;
  run(grid->update_now_position());
  EXPECT_EQ(grid->now_position, 0.0);

  const LevelPtr selling = add_level("1", 100, 110, 3);
  selling->order_side = "1";
  selling->bid_finish_amount = 3;
  selling->ask_cache_amount = 1;  // +2
  const LevelPtr buying_back = add_level(grid->cache_order_list, "2", 130, 140, 3, "s");
  buying_back->order_side = "0";
  buying_back->ask_finish_amount = 3;
  buying_back->bid_cache_amount = 1;  // -2
  run(grid->update_now_position());
  EXPECT_EQ(grid->now_position, 0.0);

  add_level(grid->cache_order_list, "3", 90, 100, 1)->bid_cache_amount = 0.4;  // +0.4, parked
  run(grid->update_now_position());
  EXPECT_EQ(grid->now_position, 0.4);
}

TEST_F(FutureUsdGridPositionTest, CountersCountOnlyTheWorkingHalfOfActiveLevels) {
  add_level("1", 100, 110, 1)->bid_order_id = "b1";  // open buy
  add_level("2", 90, 100, 1)->bid_order_id = "b2";   // open buy
  const LevelPtr selling = add_level("3", 80, 90, 1);
  selling->order_side = "1";
  selling->ask_order_id = "a3";  // open sell
  selling->bid_order_id = "stale";  // left on the other half: no open buy
  add_level("4", 70, 80, 1);  // no order
  add_level(grid->cache_order_list, "5", 60, 70, 1)->bid_order_id = "b5";  // parked

  EXPECT_EQ(grid->get_bid_order_number(), 2);
  EXPECT_EQ(grid->get_ask_order_number(), 1);

  grid->is_cancel_all = true;
  EXPECT_EQ(grid->get_bid_order_number(), 0);
  EXPECT_EQ(grid->get_ask_order_number(), 0);
  grid->is_cancel_all = false;
  grid->core.run_state = false;
  EXPECT_EQ(grid->get_bid_order_number(), 0);
  EXPECT_EQ(grid->get_ask_order_number(), 0);

  grid->core.run_state = true;
  grid->order_list.clear();
  EXPECT_EQ(grid->get_bid_order_number(), 0);
}

}  // namespace
