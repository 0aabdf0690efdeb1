// The hedge's bookkeeping of the legs' fills: the open totals (plain, real,
// current run) and the held position, the close totals, the reduction of
// the open totals by a close and their reset at close-out, and the last
// opening slice.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/hedging_fixture.h"

namespace {

using lib::Json;
using support::hedging_fixture::HedgingFixture;

Json fill(double sheet, double amount, double use, double price = 0) {
  return Json{{"order_id", "1"}, {"sheet", sheet}, {"amount", amount}, {"price", price},
              {"fee", 0},        {"use", use},     {"rebate", 0},      {"is_finish", false}};
}

class HedgingBookTest : public HedgingFixture {};

TEST_F(HedgingBookTest, OpenFillsRaiseThePlainRealAndRunTotals) {
  const auto hedge = bare_hedge();
  run(hedge->primary_open_high_finish(fill(2, 2, 200, 100)));
  run(hedge->primary_open_high_finish(fill(1, 1, 103, 103)));
  run(hedge->primary_open_high_finish(fill(0, 0, 0)));
  run(hedge->primary_open_high_finish(nullptr));
  drain();
  const auto& b = hedge->primary.high;
  EXPECT_EQ(b.open_currency, 303);
  EXPECT_EQ(b.open_coin, 3);
  EXPECT_EQ(b.open_sheet, 3);
  EXPECT_EQ(b.sheet, 3);
  EXPECT_EQ(b.open_price, 101.0);
  EXPECT_EQ(b.open_use, 303);
  EXPECT_EQ(b.now_open_currency, 303);
  EXPECT_EQ(b.now_open_price, 101.0);
  EXPECT_EQ(b.real_open_currency, 303);
  EXPECT_EQ(b.real_open_price, 101.0);
  EXPECT_EQ(hedge->primary.low.open_sheet, 0);
  // Each filled leg is told once; the empty results only locally.
  const std::vector<Json> told = logs_of("tradingOpenFinish");
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0]["params"], (Json{{"sheet", "2.0"}, {"price", "100.0"}}));

  // A carried-over plain position without real figures: the real set stays out.
  const auto carried = bare_hedge(false);
  carried->secondary.low.open_sheet = 4;
  run(carried->secondary_open_low_finish(fill(1, 1, 100)));
  EXPECT_EQ(carried->secondary.low.open_sheet, 5);
  EXPECT_EQ(carried->secondary.low.real_open_sheet, 0);
  EXPECT_EQ(carried->secondary.low.real_open_price, 0.0);
  EXPECT_THROW(run(carried->secondary_open_low_finish(Json{{"sheet", 1}})), std::invalid_argument);
}

TEST_F(HedgingBookTest, ClosesBookTheirTotalsAndShrinkTheOpenOnesInProportion) {
  const auto hedge = bare_hedge();
  auto& p = hedge->primary.high;
  auto& s = hedge->secondary.high;
  // A carried-over spot position: plain totals only, no real price.
  p.open_sheet = 10;
  p.open_currency = 1000;
  p.open_coin = 10;
  p.open_price = 100.0;
  p.sheet = 10;
  // The perpetual with both sets.
  s.open_sheet = 10;
  s.open_currency = 990;
  s.open_coin = 10;
  s.open_price = 99.0;
  s.real_open_sheet = 6;
  s.real_open_currency = 600;
  s.real_open_coin = 6;
  s.real_open_price = 100.0;
  s.sheet = 10;
  run(hedge->primary_close_high_finish(fill(2, 2, 210)));
  run(hedge->secondary_close_high_finish(fill(2, 2, 196)));
  hedge->handler_close_high_finish(fill(2, 2, 210), fill(2, 2, 196));
  EXPECT_EQ(p.sheet, 8);
  EXPECT_EQ(p.open_sheet, 8);
  EXPECT_EQ(p.open_currency, 800);
  EXPECT_EQ(p.open_coin, 8);
  EXPECT_EQ(p.open_price, 100.0);
  EXPECT_EQ(s.open_currency, 792);
  EXPECT_EQ(s.real_open_sheet, 4);
  EXPECT_EQ(s.real_open_currency, 400);
  run(hedge->primary_close_high_finish(fill(1, 1, 100)));
  EXPECT_EQ(p.close_sheet, 3);
  EXPECT_EQ(p.close_currency, 310);
  EXPECT_EQ(p.close_coin, 3);
  EXPECT_EQ(p.close_price, 103.33333333);
  drain();
  EXPECT_EQ(logs_of("tradingCloseFinish").size(), 3u);

  // Closing more than the open sheets clears both legs' open books; the held
  // position goes no lower than 0 and the run's totals stay.
  p.now_open_currency = 50;
  run(hedge->primary_close_high_finish(fill(9, 9, 900)));
  hedge->handler_close_high_finish(fill(9, 9, 900), nullptr);
  EXPECT_EQ(p.sheet, 0);
  for (const auto* book : {&p, &s}) {
    EXPECT_EQ(book->open_sheet, 0);
    EXPECT_EQ(book->open_currency, 0);
    EXPECT_EQ(book->open_price, 0.0);
    EXPECT_EQ(book->real_open_sheet, 0);
    EXPECT_EQ(book->real_open_price, 0.0);
  }
  EXPECT_EQ(p.now_open_currency, 50);
  EXPECT_EQ(p.close_sheet, 12);
  EXPECT_EQ(s.sheet, 8);
}

TEST_F(HedgingBookTest, TheLastSliceTakesWhatIsLeftOfTheSmallerLeg) {
  struct Case {
    const char* name;
    std::optional<double> primary_init;
    std::optional<double> secondary_init;
    double primary_used;
    Json open_amount;
    bool is_last;
    Json last_amount;
  };
  // The perpetual runs at leverage 2: its 3 coins stand for 6.
  const std::vector<Case> cases = {
      {"no totals", std::nullopt, std::nullopt, 0, 1.0, false, 1.0},
      {"twice the step left", 10, std::nullopt, 7, 1.5, true, 3.0},
      {"more than twice left", 10, std::nullopt, 7, 1.4, false, 1.4},
      {"the smaller leg decides", 10, 2, 0, 2.0, true, 4.0},
      {"more opened than planned", 10, std::nullopt, 12, 1.0, true, 0.0},
  };
  for (const Case& c : cases) {
    const auto hedge = bare_hedge();
    hedge->primary.coin_init = c.primary_init;
    hedge->secondary.coin_init = c.secondary_init;
    hedge->secondary.leverage = 2;
    hedge->primary.high.now_open_coin = c.primary_used;
    const auto slice = hedge->cal_last_amount(100, nullptr, c.open_amount);
    EXPECT_EQ(slice.is_last, c.is_last) << c.name;
    EXPECT_EQ(slice.is_down, c.is_last) << c.name;
    EXPECT_EQ(slice.open_amount, c.last_amount) << c.name;
  }
  // By value: 1000 at leverage 1 less 850 opened leaves 150, at most twice a step of 100.
  const auto hedge = bare_hedge();
  hedge->primary.currency_init = 1000;
  hedge->primary.high.now_open_currency = 850;
  const auto slice = hedge->cal_last_trade(100, Json(100), nullptr);
  EXPECT_TRUE(slice.is_last);
  EXPECT_EQ(slice.open_trade, 150.0);
  EXPECT_TRUE(slice.open_amount.is_null());
  // A step given as coins is valued at the primary price: 1 coin at 100.
  const auto by_amount = hedge->cal_last_trade(100, nullptr, Json(1));
  EXPECT_TRUE(by_amount.is_last);
}

TEST_F(HedgingBookTest, EqualSizingFollowsTheLegWhoseBudgetIsGiven) {
  const auto hedge = bare_hedge();
  dao_v2::strategy::common::leg_sizing::LegSizingRequest request;
  request.is_equal_amount = std::nullopt;
  request.secondary_amount = 0.1234567;
  const auto sizes = hedge->get_equal_data(100, 100, request);
  // The perpetual carries three decimals of a coin; the spot leg follows its amount.
  EXPECT_DOUBLE_EQ(sizes.secondary_sheet.to_double(), 0.123);
  EXPECT_DOUBLE_EQ(sizes.amount.to_double(), 0.123);
  EXPECT_DOUBLE_EQ(sizes.primary_sheet.to_double(), 0.123);
  EXPECT_THROW(hedge->get_equal_data(0, 100, request), std::invalid_argument);
}

}  // namespace
