// The grid's decisions by price: the start trigger, the take-profit, the
// stop-loss, and the trailing of the grid up and down.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "conf/strategy_status_constant.h"
#include "dao_v2/exchange/market_cache.h"
#include "exceptions/log_exception.h"
#include "lib/number_util.h"
#include "support/spot_grid_fixture.h"

namespace {

namespace status = conf::strategy_status_constant;
using dao_v2::exchange::market_cache::KlineList;
using dao_v2::exchange::market_cache::ServerKlineCandle;
using dao_v2::strategy::grid::spot_grid::CacheOrder;
using dao_v2::strategy::grid::spot_grid::LevelPtr;
using lib::Json;
using support::spot_grid_fixture::START;

constexpr std::int64_t CREATED = static_cast<std::int64_t>(START) - 100;

// Starts from a running grid that still waits for its start trigger. The table tests call fresh()
// again for each case, because a case that fires or stops changes that state.
class SpotGridTrigger : public support::spot_grid_fixture::SpotGridFixture {
 protected:
  void SetUp() override {
    SpotGridFixture::SetUp();
    fresh();
  }
  void fresh() {
    bare_grid();
    grid->core.run_state = true;
    grid->create_time = CREATED;
    grid->strategy_status = status::TRIGGER;
  }
  // The relay's latest candles, as its last answer left them.
  void candles(KlineList list) {
    // Every case passes its list, even an empty one, so none depends on the candles of the case
    // before.
    market().set_kline_cache(support::spot_grid_fixture::IDENTIFIER, std::move(list),
                             static_cast<std::int64_t>(START), 0);
  }
  static ServerKlineCandle candle(std::int64_t check_time, double high, double low) {
    ServerKlineCandle one;
    one.check_time = check_time;
    one.high = high;
    one.low = low;
    // The midpoint can itself lie past a limit: a high of 105 and a low of 0 give a close of 52.5,
    // under the trigger of 100, and that case still expects no start.
    one.close = (high + low) / 2;
    return one;
  }
};

// An "lt" trigger fires at or under 100, a "gt" trigger at or over it. For "lt" the latest price,
// the lowest trade or a candle's low is enough alone. The time limits differ: a price dated
// exactly CREATED is ignored, while a candle with that check_time counts.
TEST_F(SpotGridTrigger, TheStartTriggerFiresOnceThePriceReachesIt) {
  struct Case {
    std::string name;
    std::string type;
    std::optional<double> last, lowest, highest;
    double last_time;
    KlineList relay;
    bool fires;
  };
  const double after = static_cast<double>(CREATED) + 1;
  const std::vector<Case> cases = {
      {"lt: the latest price equal to the trigger", "lt", 100, std::nullopt, std::nullopt, after, {}, true},
      {"lt: the latest price above, the lowest trade below", "lt", 101, 99, std::nullopt, after, {}, true},
      {"lt: the latest price above", "lt", 101, std::nullopt, std::nullopt, after, {}, false},
      {"lt: a price no later than the creation counts not", "lt", 90, 90, std::nullopt,
       static_cast<double>(CREATED), {}, false},
      {"gt: the highest trade reaches it", "gt", 99, std::nullopt, 100, after, {}, true},
      {"gt: below it", "gt", 99, std::nullopt, 99.5, after, {}, false},
      // No price has arrived yet: a 0 is no price and reaches nothing.
      {"lt: a price of 0", "lt", 0, 0, std::nullopt, after, {}, false},
      {"lt: a negative lowest trade", "lt", std::nullopt, -1, std::nullopt, after, {}, false},
      {"lt: a candle since the creation touched it", "lt", 101, std::nullopt, std::nullopt, after,
       {candle(CREATED, 105, 99)}, true},
      {"lt: only a candle from before the creation touched it", "lt", 101, std::nullopt, std::nullopt, after,
       {candle(CREATED - 1, 105, 99)}, false},
      {"lt: a candle with a low of 0", "lt", 101, std::nullopt, std::nullopt, after, {candle(CREATED, 105, 0)},
       false},
      {"no trigger type", "", 50, 50, 50, after, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    candles(c.relay);
    runner->start_responses.clear();
    channel->warnings.clear();
    grid->trigger_type = c.type;
    grid->trigger_price = 100;
    run(grid->check_trigger(c.last, c.lowest, c.highest, c.last_time));
    EXPECT_EQ(grid->is_triggered, c.fires ? "1" : "0");
    EXPECT_EQ(grid->strategy_status, c.fires ? status::RUNNING : status::TRIGGER);
    // A trigger that does not fire must leave the status, the must_send_info flag and the start
    // replies untouched.
    EXPECT_EQ(grid->must_send_info, c.fires);
    EXPECT_EQ(runner->start_responses.size(), c.fires ? 1u : 0u);
  }
}

// Equality is enough for an exit: 150 takes the profit, 90 stops the loss. Unlike the start
// trigger, the exits also accept a candle from before the creation, here 5000 earlier.
TEST_F(SpotGridTrigger, TakeProfitAndStopLossStopTheGrid) {
  struct Case {
    std::string name;
    std::optional<double> profit, loss;
    std::optional<double> last, lowest, highest;
    KlineList relay;
    std::string_view result;  // the status; empty: the grid runs on
  };
  const std::vector<Case> cases = {
      {"take-profit at the latest price", 150, 90, 150, std::nullopt, std::nullopt, {}, status::PROFIT_SUCCESS},
      {"take-profit by the highest trade", 150, 90, 140, std::nullopt, 151, {}, status::PROFIT_SUCCESS},
      {"stop-loss at the latest price", 150, 90, 90, std::nullopt, std::nullopt, {}, status::LOSS_SUCCESS},
      {"stop-loss by the lowest trade", 150, 90, 95, 89, std::nullopt, {}, status::LOSS_SUCCESS},
      {"both hold: the take-profit wins", 150, 160, 155, std::nullopt, std::nullopt, {}, status::PROFIT_SUCCESS},
      {"inside the range", 150, 90, 120, 91, 149, {}, ""},
      // Before any price has arrived the stop-loss must not fire.
      {"no price yet", 150, 90, 0, 0, 0, {}, ""},
      {"a take-profit of 0 is none", 0, std::nullopt, 120, std::nullopt, std::nullopt, {}, ""},
      {"a stop-loss of 0 is none", std::nullopt, 0, 0, std::nullopt, std::nullopt, {}, ""},
      {"a candle of any age reached the take-profit", 150, 90, 120, std::nullopt, std::nullopt,
       {candle(CREATED - 5000, 152, 110)}, status::PROFIT_SUCCESS},
      {"a candle of any age reached the stop-loss", 150, 90, 120, std::nullopt, std::nullopt,
       {candle(CREATED - 5000, 130, 85)}, status::LOSS_SUCCESS},
      {"a candle with a low of 0", 150, 90, 120, std::nullopt, std::nullopt, {candle(CREATED, 130, 0)}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    candles(c.relay);
    grid->is_triggered = "1";
    grid->strategy_status = status::RUNNING;
    grid->profit_price = c.profit;
    grid->loss_price = c.loss;
    run(grid->check_trigger(c.last, c.lowest, c.highest, START));
    // An empty result means the grid must keep its RUNNING status, a true run_state and both stop
    // flags false.
    const bool stops = !c.result.empty();
    const std::string_view expected = stops ? c.result : status::RUNNING;
    EXPECT_EQ(grid->strategy_status, expected);
    EXPECT_EQ(static_cast<bool>(grid->core.run_state), !stops);
    EXPECT_EQ(grid->is_exit, stops);
    EXPECT_EQ(grid->stop_by_self, stops);
  }
}

// A single price of 125 passes the "gt" trigger at 100 and then the take-profit at 120. The exits
// must therefore be checked after the trigger within one call, and the start reply still goes out
// once.
TEST_F(SpotGridTrigger, ATriggerThatFiresAtTheTakeProfitStopsInTheSameCall) {
  grid->trigger_type = "gt";
  grid->trigger_price = 100;
  grid->profit_price = 120;
  run(grid->check_trigger(125, std::nullopt, std::nullopt, static_cast<double>(CREATED) + 1));
  EXPECT_EQ(grid->is_triggered, "1");
  EXPECT_EQ(grid->strategy_status, status::PROFIT_SUCCESS);
  EXPECT_FALSE(grid->core.run_state);
  EXPECT_EQ(runner->start_responses.size(), 1u);
}

// ---- trailing ----

class SpotGridTrailing : public support::spot_grid_fixture::SpotGridFixture {
 protected:
  void SetUp() override {
    SpotGridFixture::SetUp();
    build();
  }
  // Ten levels buying at 100 .. 109, a step of 1, the range 100 to 110.
  void build(const std::string& lowest_state = "0") {
    bare_grid();
    grid->price_interval = 1;
    grid->max_price = 110;
    grid->min_price = 100;
    grid->init_currency = 1;  // below what the levels hold: the re-total raises it
    grid->now_currency = 0;
    // The last id given out, so the next level added becomes 11.
    grid->order_index = 10;
    grid->open_amount = 0.1;
    grid->is_equal_amount = "1";
    for (int i = 0; i < 10; ++i) {
      auto level = std::make_shared<CacheOrder>();
      level->id = std::to_string(i + 1);
      level->bid_price = 100 + i;
      level->bid_amount = 0.1;
      level->ask_price = 101 + i;
      level->state = i == 0 ? lowest_state : "0";
      grid->order_list.set(*level->id, level);
    }
  }
  LevelPtr level(const std::string& id) { return grid->order_list.find(id); }
  // The cost of all the buys in quote. For the layout as built it is 0.1 * (100 + 101 + ... + 109)
  // = 104.5.
  double levels_value() {
    double total = 0;
    for (const auto& [id, one] : grid->order_list) total += one->bid_price * one->bid_amount;
    return lib::number_util::plain_round(total, 8);
  }
};

// The cheapest buy jumps above the others and the range shifts by one step, from 100..110 to
// 101..111. The stop-loss and the trailing-down limit move along, 95 to 96 and 90 to 91. The order
// on the moved level is cancelled and its id cleared.
TEST_F(SpotGridTrailing, MovingUpRepricesTheLowestLevelAndLiftsTheRange) {
  grid->loss_price = 95;
  grid->move_down_price = 90;
  level("1")->bid_order_id = "b1";
  dao->order_replies.push_back(support::fake_order_dao::order_with("b1", "canceled"));
  run(grid->move_up_order(111));
  EXPECT_DOUBLE_EQ(level("1")->bid_price, 110);
  // The level keeps its value, not its amount: 100 * 0.1 = 10 USDT at 110 is 0.090909, cut to
  // 0.0909. Rounding up could cost more than the old buy did.
  EXPECT_DOUBLE_EQ(level("1")->bid_amount, lib::number_util::digits_down(100 * 0.1 / 110, 5));
  EXPECT_DOUBLE_EQ(level("1")->ask_price, 111);
  EXPECT_EQ(level("1")->bid_order_id, "");
  EXPECT_EQ(dao->count("cancel"), 1u);
  EXPECT_DOUBLE_EQ(*grid->max_price, 111);
  EXPECT_DOUBLE_EQ(*grid->min_price, 101);
  EXPECT_DOUBLE_EQ(*grid->loss_price, 96);
  EXPECT_DOUBLE_EQ(grid->move_down_price, 91);
  EXPECT_TRUE(grid->must_send_info);
  EXPECT_EQ(grid->order_list.ids().front(), "1");  // it keeps its place

  grid->must_send_info = false;
  // Moving down is not the reverse of moving up. The lowest buy is now 101, so a new level is
  // added at 100 and only min_price drops; max_price stays at 111 and the range grows wider.
  run(grid->move_down_order(100));
  EXPECT_EQ(grid->order_list.size(), 11u);
  EXPECT_EQ(grid->order_list.ids().back(), "11");
  EXPECT_EQ(grid->order_index, 11);
  EXPECT_EQ(*grid->number, 11);
  EXPECT_DOUBLE_EQ(level("11")->bid_price, 100);
  EXPECT_DOUBLE_EQ(level("11")->ask_price, 101);
  EXPECT_DOUBLE_EQ(*grid->min_price, 100);
  EXPECT_DOUBLE_EQ(*grid->max_price, 111);
  EXPECT_TRUE(grid->must_send_info);
}

// A refused move must leave the level, the range and the orders as they were. For type "1" the
// candidate has to be the current top plus one step, 110 + 1 = 111, so 110.5 is refused.
TEST_F(SpotGridTrailing, NothingMovesWhereTheMoveDoesNotApply) {
  struct Case {
    std::string name;
    std::string type;
    std::string lowest_state;
    double up_candidate;
  };
  const std::vector<Case> cases = {
      {"an unknown grid type", "3", "0", 111},
      {"the range moved meanwhile", "1", "0", 110.5},
      // The lowest level holds coin bought at 100: re-pricing its buy would
      // leave that coin to be sold at a price it was never bought for.
      {"the lowest level holds coin", "1", "1", 111},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    build(c.lowest_state);
    grid->type = c.type;
    dao->calls.clear();
    run(grid->move_up_order(c.up_candidate));
    EXPECT_DOUBLE_EQ(level("1")->bid_price, 100);
    EXPECT_DOUBLE_EQ(*grid->max_price, 110);
    EXPECT_DOUBLE_EQ(*grid->min_price, 100);
    EXPECT_FALSE(grid->must_send_info);
    EXPECT_EQ(dao->count("cancel"), 0u);
  }
  build();
  grid->type = "3";
  run(grid->move_down_order(0));
  EXPECT_EQ(grid->order_list.size(), 10u);
  EXPECT_FALSE(grid->must_send_info);
}

TEST_F(SpotGridTrailing, AMovedLevelKeepsAtLeastTheSmallestOrderTheMarketTakes) {
  level("1")->bid_amount = 0.001;  // worth 0.1 USDT, below the 5 USDT minimum
  run(grid->move_up_order(111));
  // The minimum is asked at 110, the level's new price, not at the old 100. The 0.2 % on top and
  // the rounding up keep the amount from falling under it.
  const double minimum = order->get_min_sheet(110.0, false).to_double();
  EXPECT_DOUBLE_EQ(level("1")->bid_amount, lib::number_util::digits_up(minimum * 1.002, 5));
}

TEST_F(SpotGridTrailing, MovingDownSizesTheNewLevelOneStepFurtherAlongTheLayout) {
  figures.amount_precision = 4;
  build();
  grid->multi_trade = 2;
  grid->open_amount = 0.01;
  grid->is_equal_amount = "1";
  grid->is_init = "0";
  run(grid->move_down_order(99));
  const LevelPtr added = level("11");
  ASSERT_TRUE(added);
  // The ten levels take the powers 0 to 9 of multi_trade, so the new one is 0.01 * 2^10 = 10.24.
  // The 0.1 stored in each existing level plays no part.
  EXPECT_DOUBLE_EQ(added->bid_amount, 10.24);
  EXPECT_EQ(added->first, "0");
  EXPECT_EQ(added->init, "0");
  // The investment follows what the levels are worth, and the quote with it.
  EXPECT_DOUBLE_EQ(*grid->init_currency, levels_value());
  // The layout is worth 104.5 and the new level 99 * 10.24 = 1013.76, together 1118.26. The
  // investment was 1, so the quote rises from 0 by the difference, 1117.26.
  EXPECT_DOUBLE_EQ(*grid->now_currency, lib::number_util::plain_round(levels_value() - 1, 8));
}

// 0.00001 coin at 99 is worth 0.00099 USDT, too little for an order. The size has to be settled
// before anything is written, since the levels, the id counter and the range must be unchanged
// when the exception leaves.
TEST_F(SpotGridTrailing, AMoveDownBelowThePairsMinimumChangesNothing) {
  grid->open_amount = 0.00001;
  grid->is_equal_amount = "1";
  EXPECT_THROW(run(grid->move_down_order(99)), exceptions::log_exception::LogException);
  EXPECT_EQ(grid->order_list.size(), 10u);
  EXPECT_EQ(*grid->number, 10);
  EXPECT_EQ(grid->order_index, 10);
  EXPECT_DOUBLE_EQ(*grid->min_price, 100);
}

TEST_F(SpotGridTrailing, AGeometricGridMovesByTheRatio) {
  figures.price_precision = 4;
  build();
  grid->type = "2";
  // With type "2" the interval is a factor, not a distance: prices are multiplied by it to go up
  // and divided by it to go down.
  grid->price_interval = 1.01;
  grid->loss_price = 95;
  grid->move_down_price = 90;
  // The candidate of 1000 is far from the next top of 111.1, yet the move happens, because the
  // result comes from the grid's own range and ratio. The 0 passed to the move down below works
  // the same way.
  run(grid->move_up_order(1000));
  EXPECT_DOUBLE_EQ(*grid->max_price, lib::number_util::plain_round(110 * 1.01, 4));
  EXPECT_DOUBLE_EQ(*grid->min_price, 101);
  // Derived from the highest buy, 109 * 1.01 = 110.09, not from the old top of 110. With a step of
  // 1 the two would agree, as 109 + 1 = 110.
  EXPECT_DOUBLE_EQ(level("1")->bid_price, lib::number_util::plain_round(109 * 1.01, 4));
  EXPECT_DOUBLE_EQ(*grid->loss_price, lib::number_util::plain_round(95 * 1.01, 4));
  EXPECT_DOUBLE_EQ(grid->move_down_price, lib::number_util::plain_round(90 * 1.01, 4));
  run(grid->move_down_order(0));
  EXPECT_DOUBLE_EQ(*grid->min_price, lib::number_util::plain_round(101 / 1.01, 4));
}

}  // namespace
