// The subscription buy's bookings as figures alone: an opening buy's fill
// with its fees in the coin, in the quote currency or in another asset; a
// closing sell of all or half of what is held; and a sale against nothing
// held, which has no share of the position to take.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dao_v2/strategy/listing/spot_ieo_figures.h"
#include "lib/json.h"

using lib::Json;
namespace figures = dao_v2::strategy::listing::spot_ieo::figures;

namespace {

// A pair of 2 amount and 4 price places.
const figures::Places PLACES{8, 2, 4};

figures::Fill fill_of(double sheet, double use, double coin, double currency, double cal_currency = 0) {
  figures::Fill fill;
  fill.sheet = sheet;
  fill.amount = sheet;
  fill.use = use;
  fill.price = sheet > 0 ? use / sheet : 0;
  fill.coin = coin;
  fill.currency = currency;
  fill.cal_currency = cal_currency;
  return fill;
}

}  // namespace

TEST(SpotIeoFigures, AnOpeningBuyBooksItsFeeWhereItWasCharged) {
  struct Case {
    const char* name;
    figures::Fill fill;
    double coin_fee, currency_fee, win, held, side_fee;
  };
  const std::vector<Case> cases = {
      // 100 coins for 50, a fee of 0.1 coin: 99.9 held, the profit untouched.
      {"coin fee", fill_of(100, 50, -0.1, 0), -0.1, 0, 0, 99.9, 0},
      // A fee of 0.05 in the quote currency is a realised loss.
      {"quote fee", fill_of(100, 50, 0, -0.05), 0, -0.05, -0.05, 100, -0.05},
      // Charged in another asset: the record shows what it was worth.
      {"other asset", fill_of(100, 50, 0, 0, -0.07), 0, 0, 0, 100, -0.07},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const figures::OpenBooking b = figures::book_open(figures::Position{}, c.fill, PLACES);
    EXPECT_DOUBLE_EQ(b.open_amount, 100);
    EXPECT_DOUBLE_EQ(b.open_trade, 50);
    EXPECT_DOUBLE_EQ(b.open_avg_price, 0.5);
    EXPECT_DOUBLE_EQ(b.open_coin_fee, c.coin_fee);
    EXPECT_DOUBLE_EQ(b.open_currency_fee, c.currency_fee);
    EXPECT_DOUBLE_EQ(b.win, c.win);
    EXPECT_DOUBLE_EQ(b.held, c.held);
    const Json& open = b.order_details.at("open");
    EXPECT_EQ(open, (Json{{"price", 0.5}, {"amount", 100.0}, {"trade", 50.0}, {"fee", c.side_fee}})) << open.dump();
    EXPECT_DOUBLE_EQ(b.order_details.at("win").get<double>(), c.win);
  }
}

TEST(SpotIeoFigures, TwoOpeningBuysAddUpButTheSideKeepsTheLatestFee) {
  figures::Position p;
  const figures::OpenBooking first = figures::book_open(p, fill_of(10, 5, 0, -0.01), PLACES);
  p.open_amount = first.open_amount;
  p.open_trade = first.open_trade;
  p.open_currency_fee = first.open_currency_fee;
  p.win = first.win;
  p.order_details = first.order_details;
  const figures::OpenBooking second = figures::book_open(p, fill_of(10, 7, 0, -0.02), PLACES);
  EXPECT_DOUBLE_EQ(second.open_amount, 20);
  EXPECT_DOUBLE_EQ(second.open_trade, 12);
  EXPECT_DOUBLE_EQ(second.open_avg_price, 0.6);
  EXPECT_DOUBLE_EQ(second.win, -0.03);
  EXPECT_EQ(second.order_details.at("open"),
            (Json{{"price", 0.6}, {"amount", 20.0}, {"trade", 12.0}, {"fee", -0.02}}));
}

TEST(SpotIeoFigures, AClosingSellTakesItsShareOfThePosition) {
  // After the coin-fee opening above: 100 bought for 50, 0.1 of it the fee, 99.9 held.
  figures::Position held;
  held.open_amount = 100;
  held.open_coin_fee = -0.1;
  held.open_trade = 50;
  held.open_sheet = 99.9;
  struct Case {
    const char* name;
    figures::Fill fill;
    double win_now, open_trade, open_amount, open_coin_fee, held;
  };
  const std::vector<Case> cases = {
      {"all", fill_of(99.9, 60, 0, -0.06), 9.94, 0, 0, 0, 0},
      {"half", fill_of(49.95, 30, 0, -0.03), 4.97, 25, 50, -0.05, 49.95},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<figures::CloseBooking> b = figures::book_close(held, c.fill, PLACES);
    ASSERT_TRUE(b);
    EXPECT_DOUBLE_EQ(b->win_now, c.win_now);
    EXPECT_DOUBLE_EQ(b->win, c.win_now);
    EXPECT_DOUBLE_EQ(b->open_trade, c.open_trade);
    EXPECT_DOUBLE_EQ(b->open_amount, c.open_amount);
    EXPECT_DOUBLE_EQ(b->open_coin_fee, c.open_coin_fee);
    EXPECT_DOUBLE_EQ(b->held, c.held);
    EXPECT_DOUBLE_EQ(b->close_sheet, c.fill.sheet);
    EXPECT_DOUBLE_EQ(b->close_trade, c.fill.use);
    ASSERT_TRUE(b->close_avg_price);
    EXPECT_NEAR(*b->close_avg_price, c.fill.use / c.fill.sheet, 1e-4);
    EXPECT_DOUBLE_EQ(b->order_details.at("win").get<double>(), c.win_now);
    EXPECT_DOUBLE_EQ(b->order_details.at("close").at("fee").get<double>(), c.fill.currency);
  }
}

TEST(SpotIeoFigures, ASaleAgainstNothingHeldIsNotBooked) {
  figures::Position empty;
  empty.win = 3;
  EXPECT_FALSE(figures::book_close(empty, fill_of(1, 10, 0, -0.01), PLACES));
  // The summary's side record is made all the same, once, and what it holds stays.
  Json details = figures::with_side(Json{{"win", 3}}, "close");
  EXPECT_EQ(details, (Json{{"win", 3}, {"close", {{"price", 0}, {"amount", 0}, {"trade", 0}}}}));
  details["close"]["amount"] = 2;
  EXPECT_EQ(figures::with_side(details, "close").at("close").at("amount"), 2);
}
