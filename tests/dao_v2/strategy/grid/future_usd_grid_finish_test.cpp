// The end of a level's cycle: its profit, the remainder it carries into the
// next cycle, the finish-time list of the last day and the fresh key.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/future_grid_fixture.h"

namespace {

using support::future_grid_fixture::CacheOrder;
using support::future_grid_fixture::FutureGridFixture;
using support::future_grid_fixture::Json;
using support::future_grid_fixture::LevelPtr;
using support::future_grid_fixture::START;

constexpr std::int64_t NOW = static_cast<std::int64_t>(START);

// The grid is set running but the finishing methods are called directly, so each test prepares a
// level as it stands at the end of its closing half.
class FutureUsdGridFinishTest : public FutureGridFixture {
 protected:
  void SetUp() override {
    FutureGridFixture::SetUp();
    bare_grid("neutral");
    grid->core.run_state = true;
  }
};

// The expected remainder is given both as an amount and as its value at the opening price, since
// the next cycle needs the value to work out its profit.
struct FinishCase {
  const char* name;
  std::string order_type;
  std::function<void(CacheOrder&)> fill;  // the cycle's figures on a level at 100 / 101
  double win;
  double left_amount;
  double left_trade;
};

TEST_F(FutureUsdGridFinishTest, CompletionBooksTheCycleAndCarriesTheRemainder) {
  const std::vector<FinishCase> cases = {
      {"long level sold 0.99 of 1.0", "l",
       [](CacheOrder& l) {
         // The unsold 0.01 cost 0.01 * 100 = 1, which is kept out of this cycle's cost: 99.99 -
         // (100 - 1) = 0.99. That 1 is carried as the remainder's value.
         l.bid_finish_amount = 1, l.bid_finish_trade = 100;
         l.ask_amount = 1, l.ask_finish_amount = 0.99, l.ask_finish_trade = 99.99;
       },
       0.99, 0.01, 1.0},
      {"short level bought back 0.99 of 1.0", "s",
       [](CacheOrder& l) {
         // The mirror case: 0.01 * 101 = 1.01 of the sales has not been bought back yet, so the
         // profit is (101 - 1.01) - 99 = 0.99.
         l.ask_finish_amount = 1, l.ask_finish_trade = 101;
         l.bid_amount = 1, l.bid_finish_amount = 0.99, l.bid_finish_trade = 99;
       },
       0.99, 0.01, 1.01},
      // The next cycle of that short level buys back its 0.01 too; over both cycles
      // the profit is sales (202) minus buy-backs (200).
      {"short level closes its carried remainder", "s",
       [](CacheOrder& l) {
         // The carried sale value counts as income now that its 0.01 is bought back: 101 + 1.01 -
         // 101 = 1.01.
         l.ask_finish_amount = 1, l.ask_finish_trade = 101, l.bid_left_trade = 1.01;
         l.bid_amount = 1.01, l.bid_finish_amount = 1.01, l.bid_finish_trade = 101;
       },
       1.01, 0, 0},
      {"long level closes its carried remainder", "l",
       [](CacheOrder& l) {
         // Here the carried value is a cost: 102.01 - 100 - 1 = 1.01.
         l.bid_finish_amount = 1, l.bid_finish_trade = 100, l.ask_left_trade = 1;
         l.ask_amount = 1.01, l.ask_finish_amount = 1.01, l.ask_finish_trade = 102.01;
       },
       1.01, 0, 0},
      // Reported figures replace the estimate of their half; each half is judged on its own.
      {"reported buy fee, estimated sell fee", "l",
       [](CacheOrder& l) {
         // The buy half reports -0.02 + 0.005 = -0.015, so its estimate of -0.5 is dropped. The
         // sell half reports nothing and uses -0.0202, which gives 1 - 0.015 - 0.0202 = 0.9648.
         l.bid_finish_amount = 1, l.bid_finish_trade = 100, l.ask_amount = 1, l.ask_finish_amount = 1;
         l.ask_finish_trade = 101, l.bid_fee = -0.02, l.bid_rebate = 0.005, l.bid_cal_fee = -0.5;
         l.ask_cal_fee = -0.0202;
       },
       0.9648, 0, 0},
      {"a rebate alone counts as reported", "s",
       [](CacheOrder& l) {
         // The rebate of 0.01 alone displaces the sell estimate of -1. The buy half still uses its
         // estimate, so the profit is 1 + 0.01 - 0.02 = 0.99.
         l.ask_finish_amount = 1, l.ask_finish_trade = 101, l.bid_amount = 1, l.bid_finish_amount = 1;
         l.bid_finish_trade = 100, l.ask_rebate = 0.01, l.ask_cal_fee = -1, l.bid_cal_fee = -0.02;
       },
       0.99, 0, 0},
  };
  double total = 0;
  for (const FinishCase& c : cases) {
    SCOPED_TRACE(c.name);
    grid->order_list.clear();
    const LevelPtr level = add_level("7", 100, 101, 1, c.order_type);
    const bool is_long = c.order_type == "l";
    level->state = "1";
    // A long level closes with its sell half and a short one with its buy half. The finish time
    // and the order id are put on that half.
    level->order_side = is_long ? "1" : "0";
    (is_long ? level->ask_time : level->bid_time) = NOW - 60;
    (is_long ? level->ask_order_id : level->bid_order_id) = "done";
    c.fill(*level);
    // The row starts from the level's own key each time, so the next free key is 8.
    grid->order_index = 7;
    grid->finish_time_list = Json::array();
    grid->must_send_info = false;
    // Profit, currency and the finish count run on across the rows, so each row checks only what
    // it added.
    const double win_before = grid->now_win;
    const double currency_before = grid->now_currency.value_or(0);
    const std::int64_t finished_before = grid->finish_number;

    if (is_long) {
      run(grid->update_ask_finish("7", level));
    } else {
      run(grid->update_bid_finish("7", level));
    }

    EXPECT_NEAR(grid->now_win - win_before, c.win, 1e-9);
    EXPECT_NEAR(grid->now_currency.value_or(0) - currency_before, c.win, 1e-9);
    total += c.win;
    EXPECT_EQ(grid->finish_number, finished_before + 1);
    EXPECT_TRUE(grid->must_send_info);
    EXPECT_EQ(level->state, "0");
    // Back to its opening half.
    EXPECT_EQ(level->order_side, is_long ? "0" : "1");
    const double closing_amount = is_long ? level->ask_amount : level->bid_amount;
    const double left_amount = is_long ? level->ask_left_amount : level->bid_left_amount;
    const double left_trade = is_long ? level->ask_left_trade : level->bid_left_trade;
    const std::string closing_id = is_long ? level->ask_order_id : level->bid_order_id;
    EXPECT_EQ(closing_amount, 0);
    EXPECT_NEAR(left_amount, c.left_amount, 1e-12);
    EXPECT_NEAR(left_trade, c.left_trade, 1e-9);
    EXPECT_EQ(closing_id, "");
    // Re-keyed with the cycle's figures zeroed; the finish time kept for the day.
    EXPECT_EQ(level->id, "8");
    EXPECT_FALSE(grid->order_list.contains("7"));
    EXPECT_EQ(grid->order_list.find("8"), level);
    EXPECT_EQ(level->bid_finish_amount, 0);
    EXPECT_EQ(level->ask_finish_trade, 0);
    EXPECT_EQ(level->bid_time, 0);
    EXPECT_EQ(level->ask_time, 0);
    // The level's own times are zeroed by the re-keying, so the finish time has to reach this list
    // before that happens.
    EXPECT_EQ(grid->finish_time_list, Json::array({NOW - 60}));
  }
  // The rows' profits must also add up on the grid, which would fail if a completion replaced the
  // total instead of adding to it.
  EXPECT_NEAR(grid->now_win, total, 1e-9);
}

TEST_F(FutureUsdGridFinishTest, FinishTimesCoverTheLastDayAndZeroIsNotKept) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> before;
    std::int64_t finish_time;
    std::vector<std::int64_t> after;
  };
  // Pruning and adding happen in the same call. An age of 86400 s is still within the day and
  // 86401 is not, and the new time goes to the end. A time of 0 means the closing half has none,
  // so nothing is added.
  const std::vector<Case> cases = {
      {"nothing on the closing half", {NOW - 100}, 0, {NOW - 100}},
      {"exactly a day old stays, a second more goes", {NOW - 86401, NOW - 86400}, NOW - 5, {NOW - 86400, NOW - 5}},
      {"a restored old list is pruned at the next completion", {NOW - 200000, NOW - 100000}, NOW, {NOW}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous row's level was moved to another key, so the list is emptied before "1" is used
    // again.
    grid->order_list.clear();
    const LevelPtr level = add_level("1", 100, 101, 1);
    grid->finish_time_list = Json(c.before);
    run(grid->add_finish_time(c.finish_time, level, 0, "1"));
    EXPECT_EQ(grid->finish_time_list, Json(c.after));
  }
}

TEST_F(FutureUsdGridFinishTest, ReKeyingSkipsTakenKeysAndZeroesTheCycle) {
  const LevelPtr level = add_level("1", 100, 101, 1);
  add_level("2", 90, 100, 1);
  add_level(grid->cache_order_list, "3", 80, 90, 1);  // a parked level's key is taken too
  // Each figure of the cycle gets a nonzero value, so one that the reset misses shows up below.
  level->bid_finish_amount = 1, level->bid_finish_trade = 100, level->bid_cache_amount = 1;
  level->bid_fee = -0.1, level->bid_rebate = 0.01, level->bid_cal_fee = -0.05, level->bid_time = NOW;
  level->ask_finish_amount = 1, level->ask_finish_trade = 101, level->ask_cache_amount = 1;
  level->ask_fee = -0.1, level->ask_rebate = 0.01, level->ask_cal_fee = -0.05, level->ask_time = NOW;
  level->ask_left_amount = 0.5, level->ask_left_trade = 50, level->bid_amount = 2;
  // Counting on from 1, key "2" is held by a live level and "3" by a parked one, so the first free
  // key is "4". Looking at the live list alone would pick "3" and leave two levels with the same
  // key.
  grid->order_index = 1;

  run(grid->add_finish_time(NOW, level, 1.5, "1"));

  EXPECT_EQ(grid->order_index, 4);
  EXPECT_EQ(level->id, "4");
  // The old key "1" is gone and the parked "3" does not appear, so the level was moved within its
  // own list.
  EXPECT_EQ(grid->order_list.ids(), (std::vector<std::string>{"2", "4"}));
  for (const double zeroed : {level->bid_finish_amount, level->bid_finish_trade, level->bid_cache_amount,
                              level->bid_fee, level->bid_rebate, level->bid_cal_fee, level->ask_finish_amount,
                              level->ask_finish_trade, level->ask_cache_amount, level->ask_fee, level->ask_rebate,
                              level->ask_cal_fee}) {
    EXPECT_EQ(zeroed, 0);
  }
  EXPECT_EQ(level->bid_time, 0);
  EXPECT_EQ(level->ask_time, 0);
  // The planned amounts and the remainder belong to the next cycle.
  EXPECT_EQ(level->bid_amount, 2);
  EXPECT_EQ(level->ask_left_amount, 0.5);
  EXPECT_EQ(level->ask_left_trade, 50);
}

TEST_F(FutureUsdGridFinishTest, AParkedLevelStaysParkedUnderItsNewKey) {
  add_level("1", 100, 101, 1);
  const LevelPtr parked = add_level(grid->cache_order_list, "5", 200, 201, 1);
  // The next key is then 6. The live level "1" is there to show that the other list stays as it
  // was.
  grid->order_index = 5;

  run(grid->add_finish_time(NOW, parked, 0, "5"));

  EXPECT_EQ(parked->id, "6");
  // Re-keying has to put the level back into the list it came from. Storing it among the live
  // levels would bring a parked level back into trading.
  EXPECT_EQ(grid->cache_order_list.ids(), std::vector<std::string>{"6"});
  EXPECT_EQ(grid->order_list.ids(), std::vector<std::string>{"1"});
}

}  // namespace
