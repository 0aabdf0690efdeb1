// The grid's arithmetic: the step of both grid types, the ladder of buy and
// sell prices, sizing from the investment and the pair's minimums (the tie
// rule, the least investment), the layout of a fresh grid, the amounts still
// open at a level, the open-order counts and the price caps.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "conf/strategy_status_constant.h"
#include "dao_v2/strategy/grid/spot_grid.h"
#include "support/spot_grid_fixture.h"

namespace {

using dao_v2::strategy::grid::spot_grid::CacheOrder;
using dao_v2::strategy::grid::spot_grid::LevelPtr;
using dao_v2::strategy::grid::spot_grid::OpenParams;
using lib::Json;
using support::spot_grid_fixture::fresh_params;

class SpotGridLayoutTest : public support::spot_grid_fixture::SpotGridFixture {
 protected:
  // A grid ready to lay out: type, range and count as given.
  void grid_of(const char* type, double min, double max, int number) {
    Json params = fresh_params();
    params["gridType"] = type;
    params["minPrice"] = min;
    params["maxPrice"] = max;
    params["gridNumber"] = number;
    ready_grid(params);
  }
  std::vector<double> bid_prices() const {
    std::vector<double> out;
    for (const auto& [id, level] : grid->order_list) out.push_back(level->bid_price);
    return out;
  }
  std::vector<double> ask_prices() const {
    std::vector<double> out;
    for (const auto& [id, level] : grid->order_list) out.push_back(level->ask_price);
    return out;
  }
};

TEST_F(SpotGridLayoutTest, StepOfBothGridTypes) {
  struct Case {
    const char* type;
    double min, max;
    int number;
    std::int64_t price_precision;
    double step;
  };
  const std::vector<Case> cases = {
      {"1", 100, 200, 10, 2, 10},
      // Rounded down at the price precision plus two places.
      {"1", 100, 200, 3, 2, 33.3333},
      {"1", 0.1, 0.2, 7, 4, 0.014285},
      {"2", 100, 200, 10, 2, 1.07177346},
      {"2", 100, 300, 4, 2, 1.31607401},
  };
  for (const Case& c : cases) {
    figures.price_precision = c.price_precision;
    grid_of(c.type, c.min, c.max, c.number);
    ASSERT_TRUE(grid->price_interval) << c.type << " " << c.number;
    EXPECT_DOUBLE_EQ(*grid->price_interval, c.step) << c.type << " " << c.number;
  }
}

TEST_F(SpotGridLayoutTest, StepIsKeptUntilClearedThenTakenFromTheCurrentBounds) {
  grid_of("1", 100, 200, 10);
  grid->init_max_price = 300;
  grid->cal_price_interval();
  EXPECT_DOUBLE_EQ(*grid->price_interval, 10);
  grid->price_interval.reset();
  grid->cal_price_interval();
  EXPECT_DOUBLE_EQ(*grid->price_interval, 20);
  // Any reader of the step recomputes it when a parameter change cleared it.
  grid->price_interval.reset();
  EXPECT_EQ(run(grid->get_ask_price(120)), 140);
  EXPECT_DOUBLE_EQ(*grid->price_interval, 20);
}

TEST_F(SpotGridLayoutTest, ArithmeticLadder) {
  Json params = fresh_params();
  params["minPrice"] = 100;
  params["maxPrice"] = 110;
  ready_grid(params);
  grid->is_equal_amount = "1";
  grid->open_amount = 0.5;
  grid->one_order->amount_precision = 4;
  run(grid->init_order());

  EXPECT_EQ(bid_prices(), (std::vector<double>{100, 101, 102, 103, 104, 105, 106, 107, 108, 109}));
  EXPECT_EQ(ask_prices(), (std::vector<double>{101, 102, 103, 104, 105, 106, 107, 108, 109, 110}));
  int expected_id = 1;
  for (const auto& [id, level] : grid->order_list) {
    EXPECT_EQ(id, std::to_string(expected_id));
    EXPECT_EQ(level->id, id);
    EXPECT_EQ(level->bid_amount, 0.5);
    EXPECT_EQ(level->state, "0");
    EXPECT_EQ(level->init, "0");
    EXPECT_EQ(level->first, "1");
    ++expected_id;
  }
  EXPECT_EQ(grid->order_index, 11);
  EXPECT_TRUE(grid->must_send_info);

  // Levels already there (restored or laid out) are left as they are.
  grid->must_send_info = false;
  grid->order_list.find("1")->bid_price = 1;
  run(grid->init_order());
  EXPECT_EQ(grid->order_list.size(), 10u);
  EXPECT_EQ(grid->order_list.find("1")->bid_price, 1);
  EXPECT_FALSE(grid->must_send_info);
}

TEST_F(SpotGridLayoutTest, LadderFrom100To200OfBothTypes) {
  grid_of("1", 100, 200, 10);
  grid->open_amount = 0.1;
  run(grid->init_order());
  EXPECT_EQ(bid_prices(), (std::vector<double>{100, 110, 120, 130, 140, 150, 160, 170, 180, 190}));
  EXPECT_EQ(ask_prices().back(), 200);

  grid_of("2", 100, 200, 10);
  grid->open_amount = 0.1;
  run(grid->init_order());
  EXPECT_EQ(bid_prices(), (std::vector<double>{100, 107.18, 114.87, 123.11, 131.95, 141.42, 151.57, 162.45, 174.11,
                                               186.61}));
  // Each sells one ratio up, rounded up.
  EXPECT_EQ(ask_prices(), (std::vector<double>{107.18, 114.88, 123.12, 131.95, 141.43, 151.58, 162.45, 174.11,
                                               186.61, 200.01}));
}

TEST_F(SpotGridLayoutTest, SellPriceIsRoundedUpLiterally) {
  grid_of("2", 100, 200, 10);
  grid->price_interval = 1.1;
  // 100 x 1.1 is just above 110 in floating point.
  EXPECT_EQ(run(grid->get_ask_price(100)), 110.01);
  grid->type = "3";
  EXPECT_EQ(run(grid->get_ask_price(100)), std::nullopt);
}

TEST_F(SpotGridLayoutTest, LevelSizesByRatioAndSizingMode) {
  struct Case {
    double multi_trade;
    const char* mode;
    double open_amount, open_trade;
    std::vector<double> amounts;  // from the lowest level up
  };
  const std::vector<Case> cases = {
      {2, "1", 0.1, 0, {0.4, 0.2, 0.1}},
      {1.1, "1", 0.1, 0, {0.121, 0.11, 0.1}},
      // By value: the value over the buy price, rounded down at the amount precision.
      {1, "0", 0, 10, {0.1, 0.05, 0.03333}},
      {2, "0", 0, 10, {0.4, 0.1, 0.03333}},
  };
  for (const Case& c : cases) {
    grid_of("1", 100, 400, 3);
    grid->multi_trade = c.multi_trade;
    grid->is_equal_amount = c.mode;
    grid->open_amount = c.open_amount;
    grid->open_trade = c.open_trade;
    run(grid->init_order());
    std::vector<double> amounts;
    for (const auto& [id, level] : grid->order_list) amounts.push_back(level->bid_amount);
    EXPECT_EQ(amounts, c.amounts) << c.multi_trade << " " << c.mode;
  }
  EXPECT_EQ(grid->size_ratio(0), 1);
  grid->multi_trade = 1.1;
  EXPECT_EQ(grid->size_ratio(1), 1.1);
  EXPECT_EQ(grid->size_ratio(2), 1.21);
}

TEST_F(SpotGridLayoutTest, NewLevelsAreFirstOnlyWhileTheGridIsInitial) {
  Json params = fresh_params();
  params["isInit"] = "0";
  ready_grid(params);
  grid->open_amount = 0.1;
  run(grid->init_order());
  for (const auto& [id, level] : grid->order_list) EXPECT_EQ(level->first, "0");
}

TEST_F(SpotGridLayoutTest, SizingPicksTheCheaperWayAndTheLeastInvestment) {
  struct Case {
    const char* name;
    std::optional<double> min_amount, min_cost;
    double min, max;
    int number;
    OpenParams expected;
    std::int64_t amount_precision = 5;
  };
  const std::vector<Case> cases = {
      // Only a minimum size: equal amounts cost less than equal values.
      {"minimum size", 0.01, std::nullopt, 100, 200, 10, {0.68965, 0.0, "1", 29.145}},
      // Only a minimum value: equal values cost less.
      {"minimum value", std::nullopt, 5, 100, 200, 10, {0, 100.0, "0", 100.52814}},
      // One level of whole coins whose two ways cost the same 2010: the amount wins the tie.
      {"tie", 100, std::nullopt, 10, 20, 1, {100, 0.0, "1", 2010}, 0},
      // No minimums at all: nothing to size by, the fallback least investment.
      {"no minimums", std::nullopt, std::nullopt, 100, 200, 10, {0, 0.0, "1", 10}},
  };
  for (const Case& c : cases) {
    figures.min_amount = c.min_amount;
    figures.min_cost = c.min_cost;
    figures.amount_precision = c.amount_precision;
    grid_of("1", c.min, c.max, c.number);
    const OpenParams got = grid->calculate_open_params(c.max, c.min, c.number, grid->price_interval, 1000.0);
    EXPECT_DOUBLE_EQ(got.final_open_amount, c.expected.final_open_amount) << c.name;
    EXPECT_EQ(got.final_open_trade.has_value(), c.expected.final_open_trade.has_value()) << c.name;
    EXPECT_DOUBLE_EQ(got.final_open_trade.value_or(-1), c.expected.final_open_trade.value_or(-1)) << c.name;
    EXPECT_EQ(got.is_equal_amount, c.expected.is_equal_amount) << c.name;
    EXPECT_DOUBLE_EQ(got.check_min_balance, c.expected.check_min_balance) << c.name;
  }
  grid->type = "3";
  EXPECT_EQ(grid->calculate_open_params(200, 100, 10, 10.0), (OpenParams{0, std::nullopt, "1", 0}));
}

// The least set of orders is priced with each level's size floored to the
// amount step; a floor that loses a step to binary artefacts (0.0003 read as
// 0.00029999...) under-prices it and sizes every level beyond the investment.
TEST_F(SpotGridLayoutTest, TheLaidOutLevelsNeverCostMoreThanTheInvestment) {
  struct Case {
    std::optional<double> min_amount, min_cost;
    std::int64_t amount_precision;
    double min, max;
    int number;
  };
  const std::vector<Case> cases = {
      {0.0001, std::nullopt, 4, 90, 110, 4},  {0.0003, std::nullopt, 4, 90, 110, 4},
      {0.00001, std::nullopt, 5, 100, 200, 10},
      {0.001, std::nullopt, 3, 2000, 2600, 6}, {0.0007, std::nullopt, 4, 95, 105, 3},
  };
  for (const Case& c : cases) {
    figures.min_amount = c.min_amount;
    figures.min_cost = c.min_cost;
    figures.amount_precision = c.amount_precision;
    grid_of("1", c.min, c.max, c.number);
    const double investment = 1000;
    const OpenParams got = grid->calculate_open_params(c.max, c.min, c.number, grid->price_interval, investment);
    // Sized by amount, each level buys that amount at its price; by value, that value.
    double cost = 0;
    for (int i = 0; i < c.number; ++i) {
      cost += got.is_equal_amount == "1" ? got.final_open_amount * (c.min + (c.max - c.min) / c.number * i)
                                         : got.final_open_trade.value_or(0);
    }
    EXPECT_LE(cost, investment) << "minimum " << c.min_amount.value_or(0) << " step " << c.amount_precision
                                << " amount " << got.final_open_amount;
    // And the investment is used, not a fraction of it.
    EXPECT_GT(cost, investment * 0.9) << "minimum " << c.min_amount.value_or(0) << " step " << c.amount_precision;
  }
}

TEST_F(SpotGridLayoutTest, InvestmentCheckAcceptsExactlyTheLeastInvestment) {
  figures.min_amount = 0.01;
  figures.min_cost = std::nullopt;
  struct Case {
    double investment;
    bool accepted;
  };
  for (const Case& c : {Case{29.145, true}, Case{29.14499999, false}, Case{1000, true}}) {
    Json params = fresh_params();
    params["initCurrency"] = c.investment;
    ready_grid(params);
    grid->core.run_state = true;
    run(grid->check_balance());
    // The sizing is stored either way.
    EXPECT_EQ(grid->is_equal_amount, "1") << c.investment;
    ASSERT_TRUE(grid->open_amount) << c.investment;
    EXPECT_GT(*grid->open_amount, 0) << c.investment;
    if (c.accepted) {
      EXPECT_EQ(grid->now_currency, c.investment);
      EXPECT_TRUE(grid->core.run_state) << c.investment;
    } else {
      EXPECT_EQ(grid->strategy_status, conf::strategy_status_constant::INIT_FAILED);
      EXPECT_FALSE(grid->core.run_state);
      EXPECT_EQ(grid->stop_msg_key, "gridBalanceError");
      EXPECT_EQ(grid->now_currency, 0);
    }
  }
}

TEST_F(SpotGridLayoutTest, UnusableGridTypeStopsTheCheckAndTheLayout) {
  ready_grid();
  grid->type = "3";
  grid->core.run_state = true;
  run(grid->check_balance());
  EXPECT_EQ(grid->stop_msg_key, "gridTypeError");
  EXPECT_EQ(grid->strategy_status, conf::strategy_status_constant::INIT_FAILED);
  EXPECT_FALSE(grid->core.run_state);

  ready_grid();
  grid->type = "3";
  grid->price_interval.reset();
  run(grid->init_order());
  EXPECT_TRUE(grid->order_list.empty());
  EXPECT_EQ(grid->stop_msg_key, "gridTypeError");
  EXPECT_FALSE(grid->must_send_info);
}

TEST_F(SpotGridLayoutTest, AmountsStillOpenAtALevel) {
  ready_grid();
  CacheOrder level;
  level.bid_amount = 1;
  level.bid_finish_amount = 0.3;
  level.ask_left_amount = 0.2;
  level.ask_amount = 0.7;
  level.ask_finish_amount = 0.25;
  EXPECT_DOUBLE_EQ(grid->get_bid_amount(level), 0.5);
  EXPECT_DOUBLE_EQ(grid->get_ask_amount(level), 0.45);
  // Rounded at the amount precision (5 places here).
  level.bid_amount = 0.3;
  level.bid_finish_amount = 0.1;
  level.ask_left_amount = 0;
  EXPECT_EQ(grid->get_bid_amount(level), 0.2);
}

TEST_F(SpotGridLayoutTest, OrderPricesAreCappedAgainstTheLastPrice) {
  ready_grid();
  struct Case {
    double last_price, level_price, bid, ask;
  };
  const std::vector<Case> cases = {
      {0, 101, 101, 101},       // no price yet: unchanged
      {-5, 101, 101, 101},      // a price of 0 or less is no price
      {100, 101, 100.2, 101},   // a buy never more than 0.2 % above the price
      {100, 99, 99, 99.8},      // a sell never more than about 0.2 % below it
      {100, 100.1, 100.1, 100.1},
  };
  for (const Case& c : cases) {
    grid->last_price = c.last_price;
    EXPECT_EQ(grid->get_order_bid_price(c.level_price), c.bid) << c.last_price << " " << c.level_price;
    EXPECT_EQ(grid->get_order_ask_price(c.level_price), c.ask) << c.last_price << " " << c.level_price;
  }
}

TEST_F(SpotGridLayoutTest, OpenOrderCountsPerSide) {
  ready_grid();
  grid->open_amount = 0.1;
  run(grid->init_order());
  auto level = [this](const char* id) { return grid->order_list.find(id); };
  level("1")->bid_order_id = "b1";
  level("2")->bid_order_id = "b2";
  level("3")->bid_order_id = "";  // no order
  level("4")->state = "1";
  level("4")->ask_order_id = "a4";
  level("5")->state = "1";
  level("5")->bid_order_id = "stale";  // a sell level counts by its sell order only
  level("6")->ask_order_id = "stale";  // and a buy level by its buy order only

  grid->core.run_state = true;
  EXPECT_EQ(grid->get_bid_order_number(), 2);
  EXPECT_EQ(grid->get_ask_order_number(), 1);
  // A stop or a mass cancel ends the count.
  grid->core.run_state = false;
  EXPECT_EQ(grid->get_bid_order_number(), 0);
  grid->core.run_state = true;
  grid->is_cancel_all = true;
  EXPECT_EQ(grid->get_ask_order_number(), 0);
}

}  // namespace
