// The fill bookings over one leg's direction book, one table per booking:
// openings by role (the spot leg bought to open counts coins and books its
// coin fee, sold to open it counts quote value and books its quote fee, the
// contract books none), closings, the end of a closing over both legs, and
// a balancing close's write-off. The legs' conversions are written out
// (a spot coin, contracts valued in coin or in quote currency). Expected
// figures were worked out with Python's decimal module, ties to even.
#include "dao_v2/strategy/common/hedge/pair_booking.h"

#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/number_util.h"

namespace {

namespace pb = dao_v2::strategy::common::pair_booking;
using pb::BookingUnit;
using pb::DirectionBook;
using pb::LegBooking;
using pb::OpenUse;
using lib::Json;

// Left at its defaults; the expected figures below show sums and averages kept at 8 places, such
// as 133.33333333 for 400 over 3 coins.
const pb::Places PLACES{};
// The spot leg bought to open counts coins and books its coin fee; sold to
// open it counts quote value, books its quote fee and keeps the coin sold in
// open_use; a contract counts contracts and books no fee.
const LegBooking BOUGHT_SPOT{BookingUnit::sheets, pb::FeeAsset::coin, OpenUse::value};
const LegBooking SOLD_SPOT{BookingUnit::value, pb::FeeAsset::currency, OpenUse::coin};
const LegBooking USDT_CONTRACT{BookingUnit::sheets, pb::FeeAsset::none, OpenUse::value};
// Differs from USDT_CONTRACT in what open_use gathers: a fill of 0.01 coin for 33 adds 33 there,
// while here one of 0.5 coin for 100 adds 0.5.
const LegBooking COIN_CONTRACT{BookingUnit::sheets, pb::FeeAsset::none, OpenUse::coin};

// A leg's result as the bookings read it. Without a fee the key is absent altogether rather than
// 0, which is what makes a booking on a fee leg throw. A charged fee is negative, so the booking
// adds it.
Json fill(double sheet, double amount, double use, std::optional<double> fee = std::nullopt) {
  // The price stays 0 in every fill, so the averages expected below can come from use over amount
  // alone.
  Json record{{"sheet", sheet}, {"amount", amount}, {"use", use}, {"price", 0}};
  if (fee) record["fee"] = *fee;
  return record;
}

// How a leg converts its sheets at a price, rounded at 8 places.
struct Units final : pb::LegUnits {
  // The kind none stands for a leg whose conversions give no result, which settle_close and
  // write_off treat differently.
  enum class Kind { spot, coin_contract, quote_contract, none };
  explicit Units(Kind kind_ = Kind::spot, double contract_value_ = 1) : kind(kind_), contract_value(contract_value_) {}
  Kind kind;
  double contract_value;
  // Returns an optional so that each branch of a conversion, including the price check below, has
  // the same type.
  static std::optional<double> r(double value) { return lib::number_util::plain_round(value, 8); }
  std::optional<double> trade_of_sheet(double price, double sheet) const override {
    switch (kind) {
      case Kind::spot: return r(price * sheet);
      // A sheet is contract_value coins, so its value moves with the price: 50 sheets of 0.01 coin
      // at 100 are worth 50.
      case Kind::coin_contract: return r(sheet * price * contract_value);
      // A sheet is a fixed amount of quote currency, so the price plays no part: 4 sheets of 100
      // are worth 400 at any price.
      case Kind::quote_contract: return r(sheet * contract_value);
      case Kind::none: break;
    }
    return std::nullopt;
  }
  std::optional<double> amount_of_sheet(double price, double sheet) const override {
    switch (kind) {
      case Kind::spot: return r(sheet);
      case Kind::coin_contract: return r(sheet * contract_value);
      // The coin behind a fixed quote value needs a division, so a price of 0 gives no result
      // instead of an infinity. 2 sheets of 100 at 40000 are 0.005 coin.
      case Kind::quote_contract: return price == 0 ? std::nullopt : r(sheet * contract_value / price);
      case Kind::none: break;
    }
    return std::nullopt;
  }
  std::optional<double> amount_of_trade(double price, double trade) const override {
    // Unlike the two conversions above this one does not depend on the kind beyond none, since
    // value over price is coin for each of them.
    if (kind == Kind::none || price == 0) return std::nullopt;
    return r(trade / price);
  }
};
const Units SPOT{};
// 0.01 coin a sheet: 10 sheets at 10000 are 0.1 coin, worth 1000.
const Units USDT_SWAP{Units::Kind::coin_contract, 0.01};
// The two coin-margined sizes make a booking that ignores the contract value fail: 100 sheets of
// 10 are worth 1000, 4 sheets of 100 only 400.
const Units COIN_SWAP_10{Units::Kind::quote_contract, 10};
const Units COIN_SWAP_100{Units::Kind::quote_contract, 100};
const Units NO_UNITS{Units::Kind::none};

// Compares optional prices, telling none (an average over no coin) from 0.0 (a set with no average
// yet). Comparing the values alone would not separate the two states.
void expect_price(const std::optional<double>& actual, const std::optional<double>& expected, const char* name) {
  // An ASSERT leaves just this helper: it keeps the dereference below away from an empty optional,
  // while the caller goes on to compare the remaining fields.
  ASSERT_EQ(actual.has_value(), expected.has_value()) << name;
  if (expected) {
    EXPECT_DOUBLE_EQ(*actual, *expected) << name;
  }
}

// Compares whole books, so a booking that touches a figure it should leave alone fails even when
// the figures it is meant to change are right. A field added to DirectionBook has to be added here
// to be covered.
void expect_book(const DirectionBook& actual, const DirectionBook& expected) {
// The macros carry their own semicolon and put the field's name in the failure message. They are
// undefined at the end of the function so that they do not leak into the rest of the file.
#define PAIR_BOOKING_FIGURE(field) EXPECT_DOUBLE_EQ(actual.field, expected.field) << #field;
#define PAIR_BOOKING_PRICE(field) expect_price(actual.field, expected.field, #field);
  PAIR_BOOKING_FIGURE(sheet)
  PAIR_BOOKING_FIGURE(open_currency)
  PAIR_BOOKING_FIGURE(open_coin)
  PAIR_BOOKING_PRICE(open_price)
  PAIR_BOOKING_FIGURE(open_sheet)
  PAIR_BOOKING_FIGURE(open_use)
  PAIR_BOOKING_FIGURE(real_open_currency)
  PAIR_BOOKING_FIGURE(real_open_coin)
  PAIR_BOOKING_PRICE(real_open_price)
  PAIR_BOOKING_FIGURE(real_open_sheet)
  PAIR_BOOKING_FIGURE(now_open_currency)
  PAIR_BOOKING_FIGURE(now_open_coin)
  PAIR_BOOKING_PRICE(now_open_price)
  PAIR_BOOKING_FIGURE(now_open_sheet)
  PAIR_BOOKING_FIGURE(close_currency)
  PAIR_BOOKING_FIGURE(close_coin)
  PAIR_BOOKING_PRICE(close_price)
  PAIR_BOOKING_FIGURE(close_sheet)
#undef PAIR_BOOKING_FIGURE
#undef PAIR_BOOKING_PRICE
}

// One set of opening figures: value, coin, average price, sheets.
struct Set {
  double currency = 0;
  double coin = 0;
  // 0.0 matches the price of an untouched book. An empty optional is given explicitly where the
  // average has no coin to divide by.
  std::optional<double> price = 0.0;
  double sheet = 0;
};
// A book of held sheets, its open, real and current-run sets and its open_use.
DirectionBook sets(double held, Set open, double open_use, Set real, Set now) {
  // The close figures are not named and keep their defaults, so each opening case also checks that
  // book_open leaves the close totals alone. Designated initialisers must follow the declaration
  // order of DirectionBook, so reordering its fields breaks this line.
  return {.sheet = held, .open_currency = open.currency, .open_coin = open.coin, .open_price = open.price,
          .open_sheet = open.sheet, .open_use = open_use, .real_open_currency = real.currency,
          .real_open_coin = real.coin, .real_open_price = real.price, .real_open_sheet = real.sheet,
          .now_open_currency = now.currency, .now_open_coin = now.coin, .now_open_price = now.price,
          .now_open_sheet = now.sheet};
}
// A position of the three opening sets alike, the held sheets included.
DirectionBook opened(double sheets, double currency, double coin, std::optional<double> price, double open_use) {
  // Holds when no fee separates the sets and the position was opened in the current run; cases
  // where the sets differ spell them out through sets() or overwrite single fields.
  const Set all{currency, coin, price, sheets};
  return sets(sheets, all, open_use, all, all);
}

// What is left of both sets: sheets, value and coin of the open, then the real figures.
DirectionBook remaining(DirectionBook b, double sheets, double currency, double coin, double real_sheets,
                        double real_currency, double real_coin) {
  // Works on a copy and leaves the average prices, open_use, the held sheets and the current-run
  // set as they were: taking a part off a set does not move its average.
  b.open_sheet = sheets;
  b.open_currency = currency;
  b.open_coin = coin;
  b.real_open_sheet = real_sheets;
  b.real_open_currency = real_currency;
  b.real_open_coin = real_coin;
  return b;
}

// ---- openings ----

struct OpenCase {
  const char* name;
  LegBooking leg;
  // Whether a fee also comes off the held and open figures. The real set is net of the fee either
  // way and the current-run set gross either way: 1 coin bought with a fee of 0.001 is held as 1
  // without the setting and as 0.999 with it.
  bool is_cal_fee;
  DirectionBook before;
  // A null value stands for an order that gave no result.
  Json response;
  // The expected return of book_open: false when there was no result or nothing was filled, in
  // which case after equals before.
  bool booked;
  DirectionBook after;
};

TEST(PairBookingTest, OpeningsAddTheFillByTheLegsUnitAndItsFeeWhereTheRoleBooksOne) {
  // 60 over 0.02 coin averages 3000. It is the expected end of one case and the start of others,
  // so changing its figures moves several rows.
  const DirectionBook first_contract = opened(2, 60, 0.02, 3000.0, 60);
  // Five open sheets with no real sheets against them. The value and coin in the real set are
  // there to show that they stay at 30 and 0.01 while the open sheets go from 5 to 6.
  const DirectionBook carried{.open_sheet = 5, .real_open_currency = 30, .real_open_coin = 0.01};
  // One contract for 30 USDT booked: the open and run figures hold it, the real ones as given.
  const auto one_contract = [](double open_sheet, double real_currency, double real_coin, double real_sheet,
                               std::optional<double> real_price) {
    // Starts from three equal sets of one sheet and then overwrites the open sheets and the real
    // set, the parts in which the carried-over cases differ.
    DirectionBook b = opened(1, 30, 0.01, 3000.0, 30);
    b.open_sheet = open_sheet;
    b.real_open_currency = real_currency;
    b.real_open_coin = real_coin;
    b.real_open_sheet = real_sheet;
    b.real_open_price = real_price;
    return b;
  };
  // Worked rows: 1 coin bought for 100 with a fee of 0.001 coin leaves 0.999 real coin, and 100 /
  // 0.999 is 100.1001001. 0.5 coin sold for 101 with a fee of 1 keeps an open average of 202,
  // while the real one is 100 / 0.5 = 200. A second contract fill brings 60 + 33 = 93 over 0.03
  // coin, an average of 3100 and not the mean of 3000 and 3300.
  const OpenCase cases[] = {
      {"spot bought: its coin fee only in the real figures", BOUGHT_SPOT, false, {}, fill(1, 1, 100, -0.001), true,
       sets(1, {100, 1, 100.0, 1}, 100, {100, 0.999, 100.1001001, 0.999}, {100, 1, 100.0, 1})},
      {"spot bought, fees booked: the held and open coin net of it, the run's gross", BOUGHT_SPOT, true, {},
       fill(1, 1, 100, -0.001), true,
       sets(0.999, {100, 0.999, 100.1001001, 0.999}, 100, {100, 0.999, 100.1001001, 0.999}, {100, 1, 100.0, 1})},
      {"spot bought at 2000 a coin", BOUGHT_SPOT, false, {}, fill(0.5, 0.5, 1000, -0.0005), true,
       sets(0.5, {1000, 0.5, 2000.0, 0.5}, 1000, {1000, 0.4995, 2002.002002, 0.4995}, {1000, 0.5, 2000.0, 0.5})},
      {"spot sold: counted by value, its quote fee in the real value", SOLD_SPOT, false, {}, fill(0.5, 0.5, 101, -1),
       true, sets(101, {101, 0.5, 202.0, 101}, 0.5, {100, 0.5, 200.0, 100}, {101, 0.5, 202.0, 101})},
      {"spot sold, fees booked", SOLD_SPOT, true, {}, fill(0.5, 0.5, 1000, -1), true,
       sets(999, {999, 0.5, 1998.0, 999}, 0.5, {999, 0.5, 1998.0, 999}, {1000, 0.5, 2000.0, 1000})},
      {"a contract books no fee, whatever the setting", USDT_CONTRACT, true, {}, fill(2, 0.02, 60, -5), true,
       first_contract},
      {"averages by value over coin", USDT_CONTRACT, false, first_contract, fill(1, 0.01, 33), true,
       opened(3, 93, 0.03, 3100.0, 93)},
      {"a coin-margined contract keeps its coin in open_use", COIN_CONTRACT, false, opened(1, 100, 1, 100.0, 1),
       fill(1, 0.5, 100), true, opened(2, 200, 1.5, 133.33333333, 1.5)},
      {"a carried-over position without real figures leaves them out", USDT_CONTRACT, false, carried,
       fill(1, 0.01, 30), true, one_contract(6, 30, 0.01, 0, 0.0)},
      {"an open total below 0 leaves the real figures out", USDT_CONTRACT, false, {.open_sheet = -1},
       fill(1, 0.01, 30), true, one_contract(0, 0, 0, 0, 0.0)},
      {"an open total of 0 takes the real figures on top of what they held", USDT_CONTRACT, false,
       {.real_open_currency = 30, .real_open_coin = 0.01, .real_open_sheet = 1}, fill(1, 0.01, 30), true,
       one_contract(1, 60, 0.02, 2, 3000.0)},
      {"no coin: the averages are none", USDT_CONTRACT, false, {}, fill(1, 0, 60), true,
       sets(1, {60, 0, std::nullopt, 1}, 60, {60, 0, std::nullopt, 1}, {60, 0, std::nullopt, 1})},
      {"no result", BOUGHT_SPOT, true, first_contract, nullptr, false, first_contract},
      {"nothing filled", SOLD_SPOT, true, first_contract, fill(0, 1, 100, -1), false, first_contract},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy, because book_open changes the book in place and the row's own start must stay as
    // written.
    DirectionBook book = c.before;
    const bool booked = pb::book_open(book, c.response, c.leg, PLACES, c.is_cal_fee);
    EXPECT_EQ(booked, c.booked);
    // Checked for refused fills too: a false return must go with an unchanged book.
    expect_book(book, c.after);
  }
  // Each sum is rounded at 8 places, not left at the double's sum.
  DirectionBook book{.open_currency = 0.1};
  pb::book_open(book, fill(0.2, 0.2, 0.2), USDT_CONTRACT, PLACES, false);
  // Exact equality on purpose. 0.1 + 0.2 is 0.30000000000000004 as a double, which
  // EXPECT_DOUBLE_EQ would accept as 0.3, so it could not tell whether the sum was rounded.
  EXPECT_EQ(book.open_currency, 0.3);
}

TEST(PairBookingTest, AFillTheBookingCannotReadRaisesAndBooksNothing) {
  // Starts from figures other than 0, so that clearing the book would show as well as adding to
  // it.
  DirectionBook book = opened(2, 60, 0.02, 3000.0, 60);
  const DirectionBook before = book;
  // A fee leg's result without its fee, a result without its coin or value, one without its sheet.
  EXPECT_THROW(pb::book_open(book, fill(1, 1, 100), BOUGHT_SPOT, PLACES, false), std::invalid_argument);
  EXPECT_THROW(pb::book_open(book, Json{{"sheet", 1}, {"use", 100}}, USDT_CONTRACT, PLACES, false),
               std::invalid_argument);
  EXPECT_THROW(pb::book_close(book, Json{{"amount", 1}, {"use", 100}}, USDT_CONTRACT, PLACES),
               std::invalid_argument);
  // One comparison serves the three refusals, since a figure written before any of the throws
  // would still be in the book here.
  expect_book(book, before);
}

// ---- closings ----

struct CloseCase {
  const char* name;
  LegBooking leg;
  DirectionBook before;
  // Booked one after the other on the same book, so a row can show how the running totals build
  // up. A null entry is an order without a result.
  std::vector<Json> fills;
  DirectionBook after;
};

TEST(PairBookingTest, ClosingsTakeTheFillOffTheHeldPositionAndAverageTheCloseTotals) {
  // A copy of the contract's booking that differs in the floor alone. With 1 held and 1.5 closed
  // the held sheets stop at 0 instead of -0.5, yet the close totals still take the full 1.5.
  LegBooking floored = USDT_CONTRACT;
  floored.held_floor = true;
  // The close price is total value over total coin, not a mean of the fills' prices: 61 over 0.02
  // and 29 over 0.01 are 3050 and 2900, and together 90 / 0.03 = 3000. A leg counted by value
  // takes the use off what is held: 400 - 99.5 - 300 = 0.5, at an average of 399.5 / 2 = 199.75.
  const CloseCase cases[] = {
      {"two fills average by coin", USDT_CONTRACT, {.sheet = 5}, {fill(2, 0.02, 61), fill(1, 0.01, 29)},
       {.sheet = 2, .close_currency = 90, .close_coin = 0.03, .close_price = 3000.0, .close_sheet = 3}},
      {"on restored totals", USDT_CONTRACT,
       {.sheet = 5, .close_currency = 100, .close_coin = 0.05, .close_price = 2000.0, .close_sheet = 5},
       {fill(5, 0.05, 110)},
       {.close_currency = 210, .close_coin = 0.1, .close_price = 2100.0, .close_sheet = 10}},
      {"more than held goes below 0", BOUGHT_SPOT, {.sheet = 1}, {fill(1.5, 1.5, 150)},
       {.sheet = -0.5, .close_currency = 150, .close_coin = 1.5, .close_price = 100.0, .close_sheet = 1.5}},
      {"a floored leg stops at 0", floored, {.sheet = 1}, {fill(1.5, 1.5, 150)},
       {.sheet = 0, .close_currency = 150, .close_coin = 1.5, .close_price = 100.0, .close_sheet = 1.5}},
      {"spot sold to open is bought back by value", SOLD_SPOT, {.sheet = 400},
       {fill(0.5, 0.5, 99.5), fill(1.5, 1.5, 300)},
       {.sheet = 0.5, .close_currency = 399.5, .close_coin = 2, .close_price = 199.75, .close_sheet = 399.5}},
      {"from nothing held", BOUGHT_SPOT, {}, {fill(1, 1, 100), fill(2, 2, 300)},
       {.sheet = -3, .close_currency = 400, .close_coin = 3, .close_price = 133.33333333, .close_sheet = 3}},
      {"no coin: no close price", USDT_CONTRACT, {.sheet = 2}, {fill(1, 0, 30)},
       {.sheet = 1, .close_currency = 30, .close_price = std::nullopt, .close_sheet = 1}},
      {"nothing filled or no result", USDT_CONTRACT, {.sheet = 2}, {fill(0, 1, 30), nullptr}, {.sheet = 2}},
  };
  for (const CloseCase& c : cases) {
    SCOPED_TRACE(c.name);
    DirectionBook book = c.before;
    // The totals already in the book are part of each new average, which is why the row on
    // restored totals gives 210 / 0.1 = 2100 rather than the fill's own 2200.
    for (const Json& one : c.fills) pb::book_close(book, one, c.leg, PLACES);
    expect_book(book, c.after);
  }
}

// ---- the end of a closing ----

struct SettleLeg {
  DirectionBook before;
  // Points at one of the constants above, which outlive the tables; the row does not own it.
  const Units* units;
  // Chooses how the leg's sheets are counted: as the sheets filled, or as the value of the coin
  // closed at each set's own average.
  BookingUnit unit;
  // Null when this leg closed nothing, which still leaves its book open to being cleared by the
  // other leg.
  Json response;
  DirectionBook after;
};
// The legs are settled as a pair because one of them running flat clears the other as well.
struct SettleCase {
  const char* name;
  SettleLeg first, second;
};

TEST(PairBookingTest, TheEndOfAClosingValuesEachSetAtItsOwnAverageAndClearsBothLegsOnceEitherIsFlat) {
  // Gives the real set figures of its own, so that a booking which used the open average for both
  // sets would miss the expected values.
  const auto with_real = [](DirectionBook b, double sheets, double currency, double coin, double price) {
    b.real_open_sheet = sheets;
    b.real_open_currency = currency;
    b.real_open_coin = coin;
    b.real_open_price = price;
    return b;
  };
  // The cleared state. The open and real sets with their prices and open_use go to 0, the prices
  // to 0.0 and not to none. The held sheets and the current-run and close figures are kept:
  // settle_close does not touch them.
  const auto flat = [](DirectionBook b) {
    b.open_sheet = b.open_currency = b.open_coin = b.open_use = 0;
    b.real_open_sheet = b.real_open_currency = b.real_open_coin = 0;
    b.open_price = b.real_open_price = 0.0;
    return b;
  };
  // The held sheets equal the open ones, and the real set stays at its defaults until with_real
  // fills it.
  const auto held = [](double sheets, double currency, double coin, double price) {
    return DirectionBook{.sheet = sheets, .open_currency = currency, .open_coin = coin, .open_price = price,
                         .open_sheet = sheets, .open_use = currency};
  };
  // The real set is net of the coin fee: 3.99 coins at 100.2 are 399.798. Closing 1.5 coins takes
  // 150 off the open value, leaving 250, and 150.3 off the real one, leaving 249.498. The 160
  // received for them does not enter.
  const DirectionBook spot_ab = with_real(held(4, 400, 4, 100), 3.99, 399.798, 3.99, 100.2);
  const DirectionBook swap_held = with_real(held(10, 1000, 0.1, 10000), 10, 1000, 0.1, 10000);
  const DirectionBook future = with_real(held(200, 200, 2, 100), 200, 200, 2, 100);
  const DirectionBook spot_2 = with_real(held(2, 200, 2, 100), 2, 200, 2, 100);
  // Counted by value, so its sheets equal its currency. Closing 0.5 coin takes off 0.5 * 2000 =
  // 1000 and not the 1100 that buying it back cost.
  const DirectionBook sold = with_real(held(3000, 3000, 1.5, 2000), 3000, 3000, 1.5, 2000);
  const DirectionBook bought = with_real(held(300, 3000, 1.5, 2000), 300, 3000, 1.5, 2000);
  // The quote fee lowers the real average to 998 / 0.5 = 1996. Closing 0.2 coin therefore takes
  // 400 off the open set, leaving 600, but 399.2 off the real one, leaving 598.8.
  const DirectionBook sold_fee = with_real(held(1000, 1000, 0.5, 2000), 998, 998, 0.5, 1996);
  const DirectionBook bought_100 = with_real(held(10, 1000, 0.5, 2000), 10, 1000, 0.5, 2000);
  // A short name for the helper that keeps the rows of the table readable.
  const auto set = remaining;
  DirectionBook restored = held(2, 200, 2, 100);  // no real figures: a position taken over
  restored.real_open_price = 0.0;
  // The real set holds fewer sheets than the open one, so it reaches 0 first. Whether a leg is
  // flat is judged by its open sheets: 3 are left here, so neither leg is cleared.
  const DirectionBook real_one = with_real(held(4, 400, 4, 100), 1, 100, 1, 100);
  DirectionBook no_open_price = spot_ab;
  // An open price of 0.0 keeps the open set at 4 sheets, while the real set, with its price of
  // 100.2, still gives up its 1.5 coins.
  no_open_price.open_price = 0.0;

  // The flat leg is the first in the row without real figures and the second in the row where
  // nothing closed, so clearing is checked from both sides. In the former the second leg has
  // closed 1 of its 2 coins and is cleared all the same. Where a conversion gives nothing, 4
  // sheets come off 10 while the value of 1000 and the coin of 0.1 stay.
  const SettleCase cases[] = {
      {"the spot leg gives up 1.5 coins of each set, the other leg held",
       {spot_ab, &SPOT, BookingUnit::sheets, fill(1.5, 1.5, 160),
        set(spot_ab, 2.5, 250, 2.5, 2.49, 249.498, 2.49)},
       {swap_held, &USDT_SWAP, BookingUnit::sheets, nullptr, swap_held}},
      {"a coin-valued future and the spot: part of each",
       {future, &USDT_SWAP, BookingUnit::sheets, fill(50, 0.5, 55), set(future, 150, 150, 1.5, 150, 150, 1.5)},
       {spot_2, &SPOT, BookingUnit::sheets, fill(0.5, 0.5, 55), set(spot_2, 1.5, 150, 1.5, 1.5, 150, 1.5)}},
      {"the rest of both clears both",
       {set(future, 150, 150, 1.5, 150, 150, 1.5), &USDT_SWAP, BookingUnit::sheets, fill(150, 1.5, 160),
        flat(future)},
       {set(spot_2, 1.5, 150, 1.5, 1.5, 150, 1.5), &SPOT, BookingUnit::sheets, fill(1.5, 1.5, 160), flat(spot_2)}},
      {"a leg counted by value gives up the value of what it closed",
       {sold, &SPOT, BookingUnit::value, fill(0.5, 0.5, 1100), set(sold, 2000, 2000, 1, 2000, 2000, 1)},
       {bought, &COIN_SWAP_10, BookingUnit::sheets, fill(100, 0.5, 1000), set(bought, 200, 2000, 1, 200, 2000, 1)}},
      {"its real set at the real price",
       {sold_fee, &SPOT, BookingUnit::value, fill(0.2, 0.2, 390), set(sold_fee, 600, 600, 0.3, 598.8, 598.8, 0.3)},
       {bought_100, &COIN_SWAP_100, BookingUnit::sheets, fill(4, 0.2, 400),
        set(bought_100, 6, 600, 0.3, 6, 600, 0.3)}},
      {"a position taken over without real figures still winds down and clears",
       {restored, &SPOT, BookingUnit::sheets, fill(2, 2, 210), flat(restored)},
       {restored, &SPOT, BookingUnit::sheets, fill(1, 1, 105), flat(restored)}},
      {"without an open price only the real set gives up",
       {no_open_price, &SPOT, BookingUnit::sheets, fill(1.5, 1.5, 160),
        set(no_open_price, 4, 400, 4, 2.49, 249.498, 2.49)},
       {swap_held, &USDT_SWAP, BookingUnit::sheets, fill(0, 0, 0), swap_held}},
      {"a conversion without a result counts 0: the sheets still fall",
       {swap_held, &NO_UNITS, BookingUnit::sheets, fill(4, 0.04, 400), set(swap_held, 6, 1000, 0.1, 6, 1000, 0.1)},
       {spot_2, &SPOT, BookingUnit::sheets, nullptr, spot_2}},
      {"nothing closed and a leg already flat: both cleared",
       {spot_ab, &SPOT, BookingUnit::sheets, nullptr, flat(spot_ab)},
       {held(0, 0, 0, 0), &USDT_SWAP, BookingUnit::sheets, nullptr, flat(held(0, 0, 0, 0))}},
      {"a real set run out alone clears nothing",
       {real_one, &SPOT, BookingUnit::sheets, fill(1, 1, 100), set(real_one, 3, 300, 3, 0, 0, 0)},
       {swap_held, &USDT_SWAP, BookingUnit::sheets, nullptr, swap_held}},
  };
  for (const SettleCase& c : cases) {
    SCOPED_TRACE(c.name);
    DirectionBook first = c.first.before;
    DirectionBook second = c.second.before;
    // Both books are updated in this one call, so they are copied beforehand and compared
    // afterwards, the leg without a fill included.
    pb::settle_close({first, *c.first.units, c.first.unit, c.first.response},
                     {second, *c.second.units, c.second.unit, c.second.response}, PLACES);
    {
      // The inner scope ends this label before the second leg is compared, so a failure names one
      // leg.
      SCOPED_TRACE("first leg");
      expect_book(first, c.first.after);
    }
    {
      SCOPED_TRACE("second leg");
      expect_book(second, c.second.after);
    }
  }
}

// ---- a balancing close ----

struct WriteOffCase {
  const char* name;
  DirectionBook before;
  const Units* units;
  BookingUnit unit;
  // Already read into sheets, coin and value, in that order, unlike the Json results the other
  // bookings take.
  pb::Fill fill;
  DirectionBook after;
};

TEST(PairBookingTest, ABalancingFillComesOffBothSetsAtTheirOwnAveragesOrNotAtAll) {
  // The 7 in open_use and the 9s in the current-run set are unrelated to the other figures. The
  // expected books keep them, so a write-off that touched either would fail.
  const auto both = [](double sheets, double currency, double coin, double price, double real_sheets,
                       double real_currency, double real_coin, double real_price) {
    return DirectionBook{.sheet = sheets, .open_currency = currency, .open_coin = coin, .open_price = price,
                         .open_sheet = sheets, .open_use = 7, .real_open_currency = real_currency,
                         .real_open_coin = real_coin, .real_open_price = real_price, .real_open_sheet = real_sheets,
                         .now_open_currency = 9, .now_open_sheet = 9};
  };
  // The held sheets fall with the open ones.
  const auto after = [](DirectionBook b, double sheets, double currency, double coin, double real_sheets,
                        double real_currency, double real_coin) {
    // Set here because remaining() leaves the held sheets alone, which suits settle_close but not
    // a write-off.
    b.sheet = sheets;
    return remaining(b, sheets, currency, coin, real_sheets, real_currency, real_coin);
  };
  // 12.5 sheets of 100 are 1250, which at 40000 is 0.03125 coin. Taking off 2 sheets removes 200
  // and 0.005 coin.
  const DirectionBook contracts = both(12.5, 1250, 0.03125, 40000, 12.5, 1250, 0.03125, 40000);
  const DirectionBook spot = both(4, 400, 4, 100, 3.99, 399.798, 3.99, 100.2);
  const DirectionBook sold = both(1010, 1010, 0.5, 2020, 1010, 1010, 0.5, 2020);
  // Each set again gives up its value at its own average. Taking 5 coins off 4 leaves -1 and -100
  // in the open set, and off 3.99 at 100.2 leaves -1.01 and 399.798 - 501 = -101.202 in the real
  // one.
  const WriteOffCase cases[] = {
      {"contracts valued in quote currency", contracts, &COIN_SWAP_100, BookingUnit::sheets, {2, 0.005, 200},
       after(contracts, 10.5, 1050, 0.02625, 10.5, 1050, 0.02625)},
      {"a spot coin, part of the excess", spot, &SPOT, BookingUnit::sheets, {1.5, 1.5, 160},
       after(spot, 2.5, 250, 2.5, 2.49, 249.498, 2.49)},
      {"a spot leg counted by value, by what the buy-back cost", sold, &SPOT, BookingUnit::value, {0.05, 0.05, 101},
       after(sold, 909, 909, 0.45, 909, 909, 0.45)},
      {"nothing floors at 0", spot, &SPOT, BookingUnit::sheets, {5, 5, 500},
       after(spot, -1, -100, -1, -1.01, -101.202, -1.01)},
  };
  for (const WriteOffCase& c : cases) {
    SCOPED_TRACE(c.name);
    DirectionBook book = c.before;
    pb::write_off(book, *c.units, c.unit, c.fill, PLACES);
    expect_book(book, c.after);
  }

  // Every conversion comes before the first figure: none booked without one.
  DirectionBook no_price = spot;
  // The real price of 100.2 is still there, so the real set could be converted. The unchanged book
  // below therefore shows that it was not booked ahead of the open set's failure.
  no_price.open_price = std::nullopt;
  const DirectionBook untouched = no_price;
  EXPECT_THROW(pb::write_off(no_price, SPOT, BookingUnit::sheets, {1, 1, 100}, PLACES), std::runtime_error);
  expect_book(no_price, untouched);
  DirectionBook no_units = contracts;
  // The opposite of settle_close, where a missing conversion counts as 0 and the sheets still
  // fall: a write-off throws and leaves the sheets too.
  EXPECT_THROW(pb::write_off(no_units, NO_UNITS, BookingUnit::sheets, {2, 0.005, 200}, PLACES), std::runtime_error);
  expect_book(no_units, contracts);
}

}  // namespace
