// The spot spread's buy and sell cycles on the scripted spot pair, every
// order filling at its own price and size, and the booking of a sale.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/strategy/spread/spot_spread.h"
#include "support/arbitrage_fixture.h"
#include "support/arbitrage_round_fixture.h"
#include "support/spot_spread_fixture.h"

namespace {

using dao_v2::exchange::order_intent::Side;
using dao_v2::strategy::spread::spot_spread::SpotSpread;
using lib::Json;
using support::arbitrage_fixture::SPOT_ID;
using support::arbitrage_round_fixture::fill_each_order;
using support::arbitrage_round_fixture::placed_on;

class SpotSpreadCycle : public support::spot_spread_fixture::SpreadFixture<> {
 protected:
  Json params() const override { return support::spot_spread_fixture::spread_params(0.02, 0.01, "over", "over"); }
  void SetUp() override {
    SpreadFixture::SetUp();
    order->retry_sleep_time = 0.5;
    set_free_balance(1000, 0);
    set_book(*dao, 100, 100);
    fill_each_order(*dao, "a");
  }
};

// A buy spends the budget left and books it; the sell then sells what is
// held and books its profit; the lock is free after each.
TEST_F(SpotSpreadCycle, ABuyThenASellTradeTheHolding) {
  run(spread->_open_high(102, 100, 0.02));
  auto placed = placed_on(*dao);
  ASSERT_EQ(placed.size(), 1u);
  EXPECT_EQ(placed[0].side, Side::buy);
  EXPECT_GT(spread->open_trade.get<double>(), 99);
  EXPECT_GT(spread->open_sheet.get<double>(), 0.98);
  EXPECT_EQ(spread->all_trade, spread->open_trade);
  // Stamped once the buy has filled, on the strategy's clock.
  const auto start = static_cast<std::int64_t>(support::spot_grid_fixture::START);
  EXPECT_GE(spread->open_time, start);
  EXPECT_LE(spread->open_time, spread->core.clocks.wall_seconds());
  EXPECT_FALSE(spread->order_state);

  const double held = spread->open_sheet.get<double>();
  set_free_balance(1000, held);
  set_book(*dao, 101, 101);
  run(spread->_close_high(101, 101, 0.0));
  placed = placed_on(*dao);
  ASSERT_EQ(placed.size(), 2u);
  EXPECT_EQ(placed[1].side, Side::sell);
  EXPECT_NEAR(placed[1].amount, held, 1e-4);
  // The cost goes with the coins sold (all but what the amount step cut).
  EXPECT_NEAR(spread->open_trade.get<double>(), 0, 0.01);
  EXPECT_NEAR(spread->open_sheet.get<double>(), 0, 2e-3);
  EXPECT_GT(spread->win.get<double>(), 0.5);
  EXPECT_FALSE(spread->order_state);
}

// With a take-profit margin the buy is followed by a limit sell of the
// holding above the buy's average price; once it has filled, the watch
// clears its id and books the sale.
TEST_F(SpotSpreadCycle, ATakeProfitSellFollowsTheBuyAndIsBookedOnceFilled) {
  spread->profit_ratio = 0.02;
  run(spread->_open_high(102, 100, 0.02));
  const auto placed = placed_on(*dao);
  ASSERT_EQ(placed.size(), 2u);
  EXPECT_EQ(placed[0].side, Side::buy);
  EXPECT_EQ(placed[1].side, Side::sell);
  // The buy filled at its own price: the take-profit stands 2 % above it,
  // rounded up to the price step.
  EXPECT_GE(placed[1].price, placed[0].price * 1.02 - 1e-9);
  EXPECT_LT(placed[1].price, placed[0].price * 1.02 + 0.01);
  EXPECT_NEAR(placed[1].amount, spread->open_sheet.get<double>(), 1e-4);
  ASSERT_FALSE(spread->profit_order_id.is_null());
  EXPECT_FALSE(spread->order_state);

  const double cost = spread->open_trade.get<double>();
  run(spread->check_finish());
  EXPECT_TRUE(spread->profit_order_id.is_null());
  EXPECT_NEAR(spread->open_trade.get<double>(), 0, 0.01);
  EXPECT_GT(spread->win.get<double>(), cost * 0.01);
  EXPECT_FALSE(spread->order_state);
  // Booked once: a second watch asks nothing and changes nothing.
  const Json win = spread->win;
  run(spread->check_finish());
  EXPECT_EQ(spread->win, win);
}

// A stop with "sellWhenStopped" sells what is held, though the stop marked
// the traded leg stopping; without it the holding stays.
TEST_F(SpotSpreadCycle, AStopSellsTheHoldingWhenAsked) {
  for (const char* option : {"0", "1"}) {
    SCOPED_TRACE(option);
    dao->placed.clear();
    spread->open_trade = 100;
    spread->open_sheet = 1;
    set_free_balance(1000, 1);
    // The stop command as the runner hands it on: it also marks the order objects stopping.
    run(spread->close_process(Json{{"sellWhenStopped", option}}, false));
    run(spread->close_all());
    const auto placed = placed_on(*dao);
    if (std::string(option) == "1") {
      ASSERT_EQ(placed.size(), 1u);
      EXPECT_EQ(placed[0].side, Side::sell);
      EXPECT_EQ(placed[0].amount, 1);
      EXPECT_NEAR(spread->open_sheet.get<double>(), 0, 2e-3);
    } else {
      EXPECT_TRUE(placed.empty());
      EXPECT_EQ(spread->open_sheet, 1);
    }
    EXPECT_FALSE(spread->order_state);
  }
}

// No order while another cycle holds the lock, once the budget is spent, or
// when the free balance cannot pay the whole budget; nothing to sell
// without a holding.
TEST_F(SpotSpreadCycle, NoOrderWithoutRoomOrFunds) {
  struct Case {
    const char* name;
    bool locked;
    double open_trade;
    double free_usdt;
    bool sell;
  };
  for (const Case& c : {Case{"lock held", true, 0, 1000, false}, Case{"budget spent", false, 100, 1000, false},
                        Case{"short of funds", false, 0, 80, false}, Case{"nothing held", false, 0, 1000, true}}) {
    SCOPED_TRACE(c.name);
    dao->placed.clear();
    spread->open_trade = c.open_trade;
    spread->open_sheet = 0;
    set_free_balance(c.free_usdt, 5);
    if (c.locked) spread->order_state = true;
    if (c.sell) {
      run(spread->_close_high(100, 100, 0));
    } else {
      run(spread->_open_high(102, 100, 0.02));
    }
    EXPECT_TRUE(dao->placed.empty());
    EXPECT_EQ(static_cast<bool>(spread->order_state), c.locked);
    spread->order_state = false;
  }
}

// The booking of a sale: the sold share of the cost, the coins and the
// profit; a sale that filled nothing books nothing but the push.
TEST_F(SpotSpreadCycle, ASaleIsBookedIntoCostAndProfit) {
  struct Case {
    const char* name;
    Json fill;
    double all_trade, open_trade, open_sheet, win;
  };
  const std::vector<Case> cases = {
      {"part sold", Json{{"use", 44}, {"sheet", 4}, {"fee", -0.044}, {"rebate", 0}}, 144, 60, 6, 3.456},
      {"nothing filled", Json{{"use", 0}, {"sheet", 0}, {"fee", 0}, {"rebate", 0}}, 100, 100, 10, -0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    spread->all_trade = 100;
    spread->open_trade = 100;
    spread->open_sheet = 10;
    spread->win = -0.5;
    run(spread->cal_finish(c.fill));
    EXPECT_DOUBLE_EQ(spread->all_trade.get<double>(), c.all_trade);
    EXPECT_DOUBLE_EQ(spread->open_trade.get<double>(), c.open_trade);
    EXPECT_DOUBLE_EQ(spread->open_sheet.get<double>(), c.open_sheet);
    EXPECT_DOUBLE_EQ(spread->win.get<double>(), c.win);
  }
  // Nothing held: no division, the books stay.
  spread->open_trade = 0;
  spread->open_sheet = 0;
  run(spread->cal_finish(Json{{"use", 0}, {"sheet", 0}}));
  EXPECT_EQ(spread->open_trade.get<double>(), 0);
}

}  // namespace
