// The futures grid body takes every rule its margin decides from its margin
// policy: a grid given an inverse, coin-margined margin (contracts of 10 USD,
// profit as a coin difference, ×1.003 price bounds) books and values in that
// margin's terms, while the rest of the body stays the USD grid's.
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/strategy/grid/future_usd_grid.h"
#include "lib/number_util.h"
#include "support/future_grid_fixture.h"

namespace {

using dao_v2::strategy::grid::future_usd_grid::UsdMargin;
using dao_v2::strategy::grid::margin_policy::CloseOutSteps;
using dao_v2::strategy::grid::margin_policy::Holdings;
using dao_v2::strategy::grid::margin_policy::OrderBase;
using dao_v2::strategy::grid::margin_policy::Value;
using lib::number_util::plain_round;
using support::future_grid_fixture::FutureGridFixture;
using support::future_grid_fixture::LevelPtr;
using support::future_grid_fixture::START;

constexpr double USD_PER_CONTRACT = 10;

// An inverse margin in the small: a contract is worth 10 USD, valued in the
// coin at 10 / price; profit is the coin difference.
class InverseMargin : public UsdMargin {
 public:
  double held_amount(const OrderBase&, double, double sheet) const override { return sheet * USD_PER_CONTRACT; }
  Value contract_value(const OrderBase&, const Value& price, const Value& sheet) const override {
    return Value(sheet.to_double() * USD_PER_CONTRACT / price.to_double());
  }
  double cycle_profit(bool long_level, double opened, double closed, double left, int places) const override {
    if (long_level) return plain_round(opened - closed - left, places);
    return plain_round(closed + left - opened, places);
  }
  double holdings_profit(const Holdings& held, double price, int places) const override {
    const double close_value = plain_round((held.long_amount - held.short_amount) / price, places);
    return plain_round(held.long_value - held.short_value - close_value, places);
  }
  double order_price_bound() const override { return 1.003; }
  CloseOutSteps close_out_steps() const override { return {0.997, 1.003}; }
};

class FutureGridMarginTest : public FutureGridFixture {
 protected:
  void SetUp() override {
    FutureGridFixture::SetUp();
    bare_grid("neutral");
    grid->margin = std::make_shared<const InverseMargin>();
    grid->core.run_state = true;
    grid->now_win = 0;
  }
};

TEST(FutureGridBody, IsRefusedWithoutAMargin) {
  using dao_v2::strategy::grid::future_grid::FutureGrid;
  const std::weak_ptr<dao_v2::strategy::base_strategy::StrategyMaster> no_master;
  EXPECT_THROW(std::make_shared<FutureGrid>(nullptr, lib::Json::object(), no_master), std::logic_error);
}

TEST_F(FutureGridMarginTest, OrderPricesKeepToTheMarginsBound) {
  struct Case {
    const char* name;
    bool is_bid;
    double level_price;
    double order_price;
  };
  const std::vector<Case> cases = {
      {"buy above the cap", true, 102, 100.3},
      {"buy inside the cap", true, 100.2, 100.2},
      {"sell below the floor", false, 98, 99.7},
      {"sell inside the floor", false, 99.8, 99.8},
  };
  grid->last_price = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double price = c.is_bid ? grid->get_bid_price(c.level_price) : grid->get_ask_price(c.level_price);
    EXPECT_EQ(price, c.order_price);
  }
}

// 50 USD of contracts (5) bought at 2150 and sold at 2300 gain 50/2150 - 50/2300 of the
// coin; a short level that sells them at 2300 and buys them back at 2150 gains the same.
TEST_F(FutureGridMarginTest, ACycleBooksTheMarginsProfit) {
  struct Case {
    const char* name;
    std::string order_type;
    double win;
  };
  const double at_low = 50.0 / 2150, at_high = 50.0 / 2300;
  const std::vector<Case> cases = {
      {"long level", "l", plain_round(at_low - at_high, 8)},
      {"short level", "s", plain_round(at_low - at_high, 8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    grid->order_list.clear();
    const bool is_long = c.order_type == "l";
    const LevelPtr level = add_level("7", 2150, 2300, 5, c.order_type);
    level->state = "1";
    level->order_side = is_long ? "1" : "0";
    (is_long ? level->ask_time : level->bid_time) = static_cast<std::int64_t>(START) - 60;
    if (is_long) {
      level->bid_finish_amount = 5, level->bid_finish_trade = at_low;
      level->ask_amount = 5, level->ask_finish_amount = 5, level->ask_finish_trade = at_high;
    } else {
      level->ask_finish_amount = 5, level->ask_finish_trade = at_high;
      level->bid_amount = 5, level->bid_finish_amount = 5, level->bid_finish_trade = at_low;
    }
    const double win_before = grid->now_win;
    if (is_long) {
      run(grid->update_ask_finish("7", level));
    } else {
      run(grid->update_bid_finish("7", level));
    }
    EXPECT_NEAR(grid->now_win - win_before, c.win, 1e-12);
  }
}

TEST_F(FutureGridMarginTest, HoldingsAreValuedByTheMargin) {
  // 5 contracts bought at 2150 for 50/2150 of the coin, with a fee, valued at 2300.
  const LevelPtr level = add_level("1", 2150, 2300, 5);
  level->bid_finish_amount = 5;
  level->bid_finish_trade = 50.0 / 2150;
  level->bid_cal_fee = -0.00001;
  level->order_side = "1";
  level->state = "1";
  grid->now_currency = 1;
  grid->init_currency = 1;
  run(grid->get_profit_data(2300));
  const double held = plain_round(plain_round(50.0 / 2150, 8) - plain_round(50.0 / 2300, 8), 8);
  EXPECT_NEAR(grid->total_profit, plain_round(held - 0.00001, 8), 1e-12);
}

}  // namespace
