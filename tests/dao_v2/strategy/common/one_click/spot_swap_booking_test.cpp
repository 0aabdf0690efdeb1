// The fill booking of the spot-swap hedges, one table per shape, on real
// legs (ETH/USDT spot at 4 places of coin unless a row says otherwise,
// USDT-margined contracts of 0.1 or 0.01 ETH, coin-margined ones of 10 USDT).
// Expected figures were worked out with Python's decimal module, half up
// for the decimal steps and ties to even for the float ones.
#include "dao_v2/strategy/common/one_click/spot_swap_booking.h"

#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "support/spot_swap_legs_fixture.h"

namespace {

namespace bk = dao_v2::strategy::common::spot_swap_booking;
using bk::Accounting;
using bk::LegFigures;
using bk::OrderUnits;
using lib::Json;
using support::spot_swap_legs_fixture::expect_figures;

// The leading flag is true for v2 and false for v1. Each exchange's rules appear under both flags,
// so two rows can take the same fill and differ only in version or only in exchange. For instance,
// usdt_fill is booked under both OKX_V1 and BINANCE_V1.
const Accounting BINANCE_V2{true, bk::BINANCE_USDT_BOOKING, {}};
const Accounting BINANCE_V1{false, bk::BINANCE_USDT_BOOKING, {}};
const Accounting OKX_V2{true, bk::OKEX_USDT_BOOKING, {}};
const Accounting OKX_V1{false, bk::OKEX_USDT_BOOKING, {}};
const Accounting BINANCE_COIN_V2{true, bk::BINANCE_COIN_BOOKING, {}};
const Accounting BINANCE_COIN_V1{false, bk::BINANCE_COIN_BOOKING, {}};
const Accounting OKX_COIN_V2{true, bk::OKEX_COIN_BOOKING, {}};
const Accounting OKX_COIN_V1{false, bk::OKEX_COIN_BOOKING, {}};

// Only the three figures given here are always in the record. Fee, rebate, price, use_fund and
// win_amount are absent unless a row passes them in extra, which matters because some bookings
// raise on a missing key instead of reading it as 0.
Json answer(double sheet, double amount, double use, Json extra = Json::object()) {
  Json record{{"sheet", sheet}, {"amount", amount}, {"use", use}};
  record.update(extra);
  return record;
}

// Adds nothing of its own. It gives the tables a shared suite name and the fixture's leg builders,
// such as spot_leg and coin_contract.
class SpotSwapBookingTest : public support::spot_swap_legs_fixture::SpotSwapLegsFixture {};

// ---- openings ----

enum class OpenLeg { usdt_swap, spot, coin_swap };

// Figures before and after are kept for both legs, even though a row opens only one, so a change
// leaking into the other leg fails the row. A leg left as {} is expected to stay all zero. The
// spot_places value sets the step to which the spot sheet is rounded.
struct OpenCase {
  const char* name;
  OpenLeg leg;
  Accounting accounting;
  LegFigures swap, spot;
  Json answer;
  bool booked;
  LegFigures swap_after, spot_after;
  int spot_places = 4;
};

TEST_F(SpotSwapBookingTest, OpeningsAddTheFillAndBookAnAnswerFeeOnlyWhereTheRulesSay) {
  // Fee and rebate net to -0.05 + 0.01 = -0.04 USDT. A leg starting at 100 therefore ends at 99.96
  // where the answer's fee is booked and stays at 100 where it is not.
  const Json usdt_fill = answer(1, 0.01, 20, {{"fee", -0.05}, {"rebate", 0.01}, {"price", 2000}});
  // The fee is in coin: 0.000002 at 50000 is worth 0.1 USDT. Where it is booked, 0.002 coin
  // becomes 0.001998 and the 100 spent becomes 99.9, so the open price stays 50000. The sheet is
  // 0.001998 at 6 places but 0.0019 at 4.
  const Json spot_fill = answer(0.002, 0.002, 100, {{"fee", -0.000002}, {"rebate", 0}, {"price", 50000}});
  // Fee and rebate net to -0.00012 coin, worth 0.24 at 2000. Charged to spot_held, that turns 1000
  // into 999.76, 300 into 299.76 and 0.15 coin into 0.14988, whose sheet at 4 places is 0.1498.
  const Json coin_fill = answer(3, 0.15, 300, {{"fee", -0.00015}, {"rebate", 0.00003}, {"price", 2000}});
  // The price is the open value over the coin, 1000 / 0.5. Adding 0.5 coin for 1010 gives 2010 / 1
  // = 2010.
  const LegFigures half{.open_currency = 1000, .open_coin = 0.5, .open_sheet = 50, .open_price = 2000};
  // The spot side held against the coin swap. Its price agrees with 300 / 0.15, so a coin fee
  // taken off at 2000 leaves the price as it was.
  const LegFigures spot_held{
      .currency_now = 1000, .open_currency = 300, .open_coin = 0.15, .open_sheet = 0.15, .open_price = 2000};
  // Some rows hinge on the arithmetic. Plain doubles would make 0.1 + 0.2 come to
  // 0.30000000000000004, and 5e-9 coin must become 1e-8, giving a price of 0.3 / 1e-8 = 30000000.
  // In the rebate row the fee of 0.0005 coin costs 1 USDT, so the currency is 5000 - 1 + 0.2 =
  // 4999.2, while the open value drops by the fee alone to 999. The last row divides 2000 by 0.09
  // coin, which is not the mean of 20000 and 25000.
  const OpenCase cases[] = {
      {"an answer that filled nothing", OpenLeg::usdt_swap, OKX_V1, half, {}, answer(0, 0.1, 200, {{"fee", -1}}),
       false, half, {}},
      {"no answer", OpenLeg::spot, OKX_V1, {}, half, nullptr, false, {}, half},
      {"fills average by value", OpenLeg::usdt_swap, BINANCE_V2, half, {}, answer(50, 0.5, 1010), true,
       {.open_currency = 2010, .open_coin = 1, .open_sheet = 100, .open_price = 2010}, {}},
      {"decimal sums, half up at the eighth place", OpenLeg::usdt_swap, BINANCE_V2, {.open_currency = 0.1}, {},
       answer(1, 5e-9, 0.2), true,
       {.open_currency = 0.3, .open_coin = 1e-8, .open_sheet = 1, .open_price = 30000000}, {}},
      {"a fill without coin keeps the price", OpenLeg::usdt_swap, BINANCE_V2,
       {.open_currency = 100, .open_price = 2000}, {}, answer(1, 0, 10), true,
       {.open_currency = 110, .open_sheet = 1, .open_price = 2000}, {}},
      {"OKX v1: the swap's fee, then its rebate, in the leg's currency", OpenLeg::usdt_swap, OKX_V1,
       {.currency_now = 100}, {}, usdt_fill, true,
       {.currency_now = 99.96, .open_currency = 20, .open_coin = 0.01, .open_sheet = 1, .open_price = 2000}, {}},
      {"Binance v1 books no answer fee", OpenLeg::usdt_swap, BINANCE_V1, {.currency_now = 100}, {}, usdt_fill, true,
       {.currency_now = 100, .open_currency = 20, .open_coin = 0.01, .open_sheet = 1, .open_price = 2000}, {}},
      {"v2 leaves the spot fee to the sync", OpenLeg::spot, OKX_V2, {}, {}, spot_fill, true, {},
       {.open_currency = 100, .open_coin = 0.002, .open_sheet = 0.002, .open_price = 50000}},
      {"OKX v1: the coin fee leaves the holding and its value the currency", OpenLeg::spot, OKX_V1, {}, {},
       spot_fill, true, {},
       {.currency_now = -0.1, .open_currency = 99.9, .open_coin = 0.001998, .open_sheet = 0.001998,
        .open_price = 50000},
       6},
      {"OKX v1: the sheet is the coin received rounded down", OpenLeg::spot, OKX_V1, {}, {}, spot_fill, true, {},
       {.currency_now = -0.1, .open_currency = 99.9, .open_coin = 0.001998, .open_sheet = 0.0019,
        .open_price = 50000}},
      {"OKX v1: a rebate joins the spot currency", OpenLeg::spot, OKX_V1, {}, {.currency_now = 5000},
       answer(0.5, 0.5, 1000, {{"fee", -0.0005}, {"rebate", 0.2}, {"price", 2000}}), true, {},
       {.currency_now = 4999.2, .open_currency = 999, .open_coin = 0.4995, .open_sheet = 0.4995,
        .open_price = 2000}},
      {"OKX v1: the coin swap's fee is charged to the spot holding", OpenLeg::coin_swap, OKX_COIN_V1, {},
       spot_held, coin_fill, true, {.open_currency = 300, .open_coin = 0.15, .open_sheet = 3, .open_price = 2000},
       {.currency_now = 999.76, .open_currency = 299.76, .open_coin = 0.14988, .open_sheet = 0.1498,
        .open_price = 2000}},
      {"Binance v1: the coin swap's fee is left alone", OpenLeg::coin_swap, BINANCE_COIN_V1, {}, spot_held,
       coin_fill, true, {.open_currency = 300, .open_coin = 0.15, .open_sheet = 3, .open_price = 2000}, spot_held},
      {"v2 coin swap fills average by coin", OpenLeg::coin_swap, OKX_COIN_V2,
       {.open_currency = 1000, .open_coin = 0.05, .open_sheet = 10, .open_price = 20000}, spot_held,
       answer(10, 0.04, 1000, {{"fee", -0.0001}, {"rebate", 0}}), true,
       {.open_currency = 2000, .open_coin = 0.09, .open_sheet = 20, .open_price = 22222.22222222}, spot_held},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The bookings change the figures in place, so each row works on copies. Constants such as
    // spot_held are shared between rows and serve as expected values too.
    LegFigures swap = c.swap;
    LegFigures spot = c.spot;
    const OrderUnits spot_units(spot_leg(c.spot_places));
    const OrderUnits swap_units(c.leg == OpenLeg::coin_swap ? coin_contract(10) : usdt_contract(0.01));
    // Stays false if no branch below runs, so a row whose leg is not handled here would fail
    // wherever a booking is expected.
    bool booked = false;
    if (c.leg == OpenLeg::usdt_swap) booked = bk::book_swap_open_usdt(swap, c.answer, c.accounting);
    if (c.leg == OpenLeg::spot) booked = bk::book_spot_open(spot, spot_units, c.answer, c.accounting);
    if (c.leg == OpenLeg::coin_swap) {
      // The only opening that takes both legs, because under OKX v1 the swap's coin fee comes out
      // of the spot holding. The other two change just the figures they are given.
      booked = bk::book_swap_open_coin({swap, spot, swap_units, spot_units}, c.answer, c.accounting);
    }
    EXPECT_EQ(booked, c.booked);
    expect_figures(swap, c.swap_after, "swap");
    expect_figures(spot, c.spot_after, "spot");
  }
}

// ---- closings of the USDT class ----

struct CloseCase {
  const char* name;
  Accounting accounting;
  LegFigures swap, spot;
  Json answer;
  // Empty means that the answer was not booked at all. That differs from a booked result of 0,
  // which the two rounding rows of the spot sale expect.
  std::optional<double> realised;
  LegFigures swap_after, spot_after;
  double contract_value = 0.01;
};

using CloseBooking = std::optional<double> (*)(const bk::Legs&, const Json&, const Accounting&);

// Both USDT closings have the same signature, so one check serves the two tables and the booking
// is passed in as a function pointer.
class SpotSwapUsdtCloseTest : public SpotSwapBookingTest {
 protected:
  void check(const CloseCase& c, CloseBooking book) {
    SCOPED_TRACE(c.name);
    LegFigures swap = c.swap;
    LegFigures spot = c.spot;
    const OrderUnits swap_units(usdt_contract(c.contract_value));
    const OrderUnits spot_units(spot_leg(4));
    // The legs are handed over together because a closing also looks at the other one: whether
    // that leg is flat decides if the close figures are cleared. The changes land in the local
    // swap and spot, which are compared below.
    const std::optional<double> realised = book({swap, spot, swap_units, spot_units}, c.answer, c.accounting);
    // Guards the dereference below. A failed assertion returns from this helper only, so the
    // remaining rows of the table still run.
    ASSERT_EQ(realised.has_value(), c.realised.has_value());
    if (realised) {
      EXPECT_DOUBLE_EQ(*realised, *c.realised);
    }
    expect_figures(swap, c.swap_after, "swap");
    expect_figures(spot, c.spot_after, "spot");
  }
};

// The result is the open value of the contracts bought back, less what they cost, plus under v2
// their share of the open fee. With 4 of 10 contracts, 300 open and a fee of -0.12, that is 120 -
// 118 - 0.048 = 1.952, leaving a fee of -0.072. Beyond the open sheet, 12 of 10 contracts count
// 200 plus 0.02 coin at 2000, so 240 - 234 = 6, or 5.9 after the whole fee of -0.1.
TEST_F(SpotSwapUsdtCloseTest, SwapBuyBackRealisesAtTheOpenPriceAndNeverLeavesANegativePosition) {
  // Ten contracts of 0.01 make 0.1 coin, worth 200 at 2000. Buying back 4 for 78 releases 80, a
  // result of 2, or 1.96 once v2 takes 0.04 of the fee. OKX v1 also reports 2, then puts the
  // answer's -0.039 into the currency: 100 + 2 - 0.039 = 101.961.
  const LegFigures short_ten{.currency_now = 100, .open_currency = 200, .open_coin = 0.1, .open_sheet = 10,
                             .open_price = 2000, .open_currency_fee = -0.1};
  const LegFigures spot_open{.open_coin = 0.1, .open_sheet = 0.1};
  // A spot leg partly sold: it still holds coin and already has close figures. It tells the two
  // exchanges apart when the swap empties, since OKX resets these close figures at once and
  // Binance keeps them.
  const LegFigures spot_closing{.open_coin = 0.1, .open_sheet = 0.1, .close_currency = 95, .close_coin = 0.05,
                                .close_price = 1900};
  // The same sale with no coin left. Emptying the swap now makes both legs flat, so Binance resets
  // this leg to all zeros as well.
  const LegFigures spot_closed{.close_currency = 95, .close_coin = 0.05, .close_price = 1900};
  // What a full buy-back for 190 leaves: 100 + 200 - 190 - 0.1 = 109.9. The open price stays
  // although nothing is open.
  const LegFigures emptied{.currency_now = 109.9, .open_price = 2000};
  const CloseCase cases[] = {
      {"v2: the fees' share leaves with the contracts", BINANCE_V2,
       {.open_currency = 300, .open_coin = 1, .open_sheet = 10, .open_price = 300, .open_currency_fee = -0.12},
       spot_open, answer(4, 0.4, 118), 1.952,
       {.currency_now = 1.952, .open_currency = 180, .open_coin = 0.6, .open_sheet = 6, .open_price = 300,
        .open_currency_fee = -0.072, .close_currency = 118, .close_coin = 0.4, .close_price = 295},
       spot_open, 0.1},
      {"v2 on OKX", OKX_V2, short_ten, spot_open, answer(4, 0.04, 78), 1.96,
       {.currency_now = 101.96, .open_currency = 120, .open_coin = 0.06, .open_sheet = 6, .open_price = 2000,
        .open_currency_fee = -0.06, .close_currency = 78, .close_coin = 0.04, .close_price = 1950},
       spot_open},
      {"OKX v1: the answer's fee after the result, the fee figures untouched", OKX_V1, short_ten, spot_open,
       answer(4, 0.04, 78, {{"fee", -0.039}, {"rebate", 0}}), 2,
       {.currency_now = 101.961, .open_currency = 120, .open_coin = 0.06, .open_sheet = 6, .open_price = 2000,
        .open_currency_fee = -0.1, .close_currency = 78, .close_coin = 0.04, .close_price = 1950},
       spot_open},
      {"v2, all bought back: the whole open value and fee realised; OKX clears once one leg is flat", OKX_V2,
       short_ten, spot_closing, answer(10, 0.1, 190), 9.9, emptied, spot_open},
      {"Binance keeps the close figures while the spot is still open", BINANCE_V2, short_ten, spot_closing,
       answer(10, 0.1, 190), 9.9,
       {.currency_now = 109.9, .open_price = 2000, .close_currency = 190, .close_coin = 0.1, .close_price = 1900},
       spot_closing},
      {"Binance clears both legs' close figures once both are flat", BINANCE_V2, short_ten, spot_closed,
       answer(10, 0.1, 190), 9.9, emptied, {}},
      {"v2 with no open sheet counts the whole open value as closed", BINANCE_V2,
       {.open_currency = 50, .open_price = 2000}, spot_open, answer(1, 0.01, 19), 31,
       {.currency_now = 31, .open_price = 2000, .close_currency = 19, .close_coin = 0.01, .close_price = 1900},
       spot_open},
      {"v2 beyond the open sheet: nothing negative, the excess at the open price", OKX_V2, short_ten, spot_open,
       answer(12, 0.12, 234), 5.9, {.currency_now = 105.9, .open_price = 2000}, spot_open},
      {"v1 beyond the open sheet: the same count, the figures at 0", BINANCE_V1, short_ten, spot_open,
       answer(12, 0.12, 234), 6,
       {.currency_now = 106, .open_price = 2000, .open_currency_fee = -0.1, .close_currency = 234,
        .close_coin = 0.12, .close_price = 1950},
       spot_open},
      {"an answer that filled nothing", OKX_V1, short_ten, spot_open, answer(0, 0.04, 78), std::nullopt, short_ten,
       spot_open},
  };
  for (const CloseCase& c : cases) check(c, bk::book_swap_close_usdt);
}

// The realised amount is the proceeds less the open value of the coin sold. They differ in how
// that coin is measured: v2 takes the sale's share of the holding net of coin fees, v1 takes the
// coin sold off the recorded holding. A sale larger than the holding is charged no more than the
// whole open value, as in 330 - 200 = 130.
TEST_F(SpotSwapUsdtCloseTest, SpotSaleShrinksTheHoldingByItsShareOrByTheCoinSold) {
  // The short stays open in every row, so Binance keeps the spot's close figures throughout, while
  // OKX drops them when the sale empties the holding.
  const LegFigures swap_open{.open_sheet = 10};
  // The coin fee leaves 2 - 0.002 = 1.998 to sell, so 0.999 is exactly half. Half the open value
  // is 100, the result is 109.89 - 100 = 9.89, and half the coin fee stays behind.
  const LegFigures two{.currency_now = 100, .open_currency = 200, .open_coin = 2, .open_sheet = 2,
                       .open_price = 100, .open_coin_fee = -0.002};
  // Has no coin fee recorded, because the v1 rows take theirs from the answer. Selling 1 coin for
  // 110 realises 10, and the fee then makes the currency 100 + 10 - 0.11 = 109.89; a rebate of
  // 0.05 lifts it to 109.94.
  const LegFigures two_v1{.currency_now = 100, .open_currency = 200, .open_coin = 2, .open_sheet = 2,
                          .open_price = 100};
  const LegFigures one_v1{.currency_now = 109.89, .open_currency = 100, .open_coin = 1, .open_sheet = 1,
                          .open_price = 100, .close_currency = 110, .close_coin = 1, .close_price = 110};
  // Holds slightly more coin than its sheet shows. After 0.5 is sold, 0.50005 coin remains, which
  // lies halfway between two steps at 4 places: half up gives 0.5001 and rounding down gives 0.5.
  const LegFigures stray{.open_currency = 100.005, .open_coin = 1.00005, .open_sheet = 1, .open_price = 100};
  // Explicit zeros, since OKX v1 reads the fee from the answer. They keep the currency equal to
  // the starting figure plus the realised amount.
  const Json fee_free = {{"fee", 0}, {"rebate", 0}};
  const CloseCase cases[] = {
      {"v2: coin fees lower the holding the sale takes its share of", BINANCE_V2, swap_open,
       {.open_currency = 300, .open_coin = 1, .open_sheet = 1, .open_price = 300, .open_coin_fee = -0.002},
       answer(0.499, 0.499, 154.69), 4.69, swap_open,
       {.currency_now = 4.69, .open_currency = 150, .open_coin = 0.5, .open_sheet = 0.5, .open_price = 300,
        .open_coin_fee = -0.001, .close_currency = 154.69, .close_coin = 0.499, .close_price = 310}},
      {"v2 on OKX", OKX_V2, swap_open, two, answer(0.999, 0.999, 109.89), 9.89, swap_open,
       {.currency_now = 109.89, .open_currency = 100, .open_coin = 1, .open_sheet = 1, .open_price = 100,
        .open_coin_fee = -0.001, .close_currency = 109.89, .close_coin = 0.999, .close_price = 110}},
      {"v2, a sale of the whole holding: the currency fee charged, the price kept", OKX_V2, swap_open,
       {.currency_now = 100, .open_currency = 200, .open_coin = 2, .open_sheet = 2, .open_price = 100,
        .open_coin_fee = -0.002, .open_currency_fee = -0.2},
       answer(2.5, 2.5, 250), 49.8, swap_open, {.currency_now = 149.8, .open_price = 100}},
      {"v2 with no coin recorded counts the whole open value as sold", BINANCE_V2, swap_open,
       {.open_currency = 10, .open_price = 100}, answer(0.1, 0.1, 11), 1, swap_open,
       {.currency_now = 1, .open_price = 100, .close_currency = 11, .close_coin = 0.1, .close_price = 110}},
      {"OKX v1: the coin sold off the holding, the answer's fee into the currency", OKX_V1, swap_open, two_v1,
       answer(1, 1, 110, {{"fee", -0.11}, {"rebate", 0}}), 10, swap_open, one_v1},
      {"OKX v1: the sale's rebate is currency, not coin", OKX_V1, swap_open, two_v1,
       answer(1, 1, 110, {{"fee", -0.11}, {"rebate", 0.05}}), 10, swap_open,
       {.currency_now = 109.94, .open_currency = 100, .open_coin = 1, .open_sheet = 1, .open_price = 100,
        .close_currency = 110, .close_coin = 1, .close_price = 110}},
      {"v1, a sale beyond the holding: the whole open value as its cost", OKX_V1, swap_open, two_v1,
       answer(3, 3, 330, fee_free), 130, swap_open, {.currency_now = 230, .open_price = 100}},
      {"Binance v1 rounds the remaining sheet half up", BINANCE_V1, swap_open, stray, answer(0.5, 0.5, 50), 0,
       swap_open,
       {.open_currency = 50.005, .open_coin = 0.50005, .open_sheet = 0.5001, .open_price = 100,
        .close_currency = 50, .close_coin = 0.5, .close_price = 100}},
      {"OKX v1 rounds it down", OKX_V1, swap_open, stray, answer(0.5, 0.5, 50, fee_free), 0, swap_open,
       {.open_currency = 50.005, .open_coin = 0.50005, .open_sheet = 0.5, .open_price = 100,
        .close_currency = 50, .close_coin = 0.5, .close_price = 100}},
  };
  for (const CloseCase& c : cases) check(c, bk::book_spot_close_usdt);
}

// ---- closings of the coin class ----

struct BuyBackCase {
  const char* name;
  Accounting accounting;
  LegFigures swap, spot;
  Json answer;
  // The gain is in coin: the coin the buy-back took less what the same dollars were worth at the
  // open price. For 4 contracts of 10 opened at 50 that is 1 - 40 / 50 = 0.2. The second figure
  // equals the fill's use in every row.
  double win_amount, change_trade;
  LegFigures swap_after, spot_after;
};

// The emptied swap drops its close figures even while the spot is still open, unlike the USDT
// class on Binance. They also go when a v1 fee empties the spot leg. A fill of 12 against 10 open
// contracts still counts in full for the gain: 1.5 - 120 / 100 = 0.3.
TEST_F(SpotSwapBookingTest, CoinSwapBuyBackHandsBackItsCoinGainAndChargesAV1FeeToTheSpot) {
  const LegFigures ten_at_fifty{.open_currency = 100, .open_coin = 2, .open_sheet = 10, .open_price = 50};
  // Both the outcome of the first row and the start of the second. The remaining 60 dollars are
  // worth 1.2 coin at 50 but buy back only 1 at 60, hence the -0.2.
  const LegFigures six_at_fifty{.open_currency = 60, .open_coin = 1.2, .open_sheet = 6, .open_price = 50,
                                .close_currency = 40, .close_coin = 1, .close_price = 40};
  const LegFigures ten_at_hundred{.open_currency = 100, .open_coin = 1, .open_sheet = 10, .open_price = 100};
  const LegFigures six_at_hundred{.open_currency = 60, .open_coin = 0.6, .open_sheet = 6, .open_price = 100,
                                  .close_currency = 40, .close_coin = 0.5, .close_price = 80};
  const LegFigures spot_two{.open_coin = 2, .open_sheet = 2};
  // A coin fee of 0.001 at this leg's open price of 100 is worth 0.1. It turns 500 into 499.9, the
  // open value into 99.9 and the coin into 0.999, so the price still holds.
  const LegFigures spot_one{.currency_now = 500, .open_currency = 100, .open_coin = 1, .open_sheet = 1,
                            .open_price = 100};
  const Json paid = {{"fee", -0.001}, {"rebate", 0}};
  const BuyBackCase cases[] = {
      {"a buy-back below the open price gains coin", BINANCE_COIN_V2, ten_at_fifty, spot_two, answer(4, 1, 40),
       0.2, 40, six_at_fifty, spot_two},
      {"the rest above it loses coin, and the emptied swap clears the close figures", BINANCE_COIN_V2,
       six_at_fifty, spot_two, answer(6, 1, 60), -0.2, 60, {.open_price = 50}, spot_two},
      {"OKX v1: the swap's coin fee leaves the spot holding at its open price", OKX_COIN_V1, ten_at_hundred,
       spot_one, answer(4, 0.5, 40, paid), 0.1, 40, six_at_hundred,
       {.currency_now = 499.9, .open_currency = 99.9, .open_coin = 0.999, .open_sheet = 0.999,
        .open_price = 100}},
      {"OKX v1: a fee that empties the spot keeps its open price", OKX_COIN_V1, ten_at_hundred,
       {.currency_now = 500, .open_currency = 0.1, .open_coin = 0.001, .open_sheet = 0.001, .open_price = 100},
       answer(4, 0.5, 40, paid), 0.1, 40,
       {.open_currency = 60, .open_coin = 0.6, .open_sheet = 6, .open_price = 100},
       {.currency_now = 499.9, .open_price = 100}},
      {"Binance v1 leaves the spot alone", BINANCE_COIN_V1, ten_at_hundred, spot_one, answer(4, 0.5, 40, paid),
       0.1, 40, six_at_hundred, spot_one},
      {"v2 beyond the open sheet: the whole fill counted, nothing negative left", OKX_COIN_V2, ten_at_hundred,
       spot_one, answer(12, 1.5, 120), 0.3, 120, {.open_price = 100}, spot_one},
  };
  for (const BuyBackCase& c : cases) {
    SCOPED_TRACE(c.name);
    LegFigures swap = c.swap;
    LegFigures spot = c.spot;
    const OrderUnits swap_units(coin_contract(10));
    const OrderUnits spot_units(spot_leg(4));
    const std::optional<bk::BuyBack> got =
        bk::book_swap_close_coin({swap, spot, swap_units, spot_units}, c.answer, c.accounting);
    // The result is dereferenced below. This assertion sits in the test body, so one unbooked row
    // ends the whole test, including the null answer checked after the loop.
    ASSERT_TRUE(got);
    EXPECT_DOUBLE_EQ(got->win_amount, c.win_amount);
    EXPECT_DOUBLE_EQ(got->change_trade, c.change_trade);
    expect_figures(swap, c.swap_after, "swap");
    expect_figures(spot, c.spot_after, "spot");
  }
  // A null answer has no gain to compare and so stands outside the table: the booking must return
  // nothing and leave the swap as it was, even under v1 rules that read a fee.
  LegFigures swap = ten_at_fifty;
  LegFigures spot = spot_two;
  const OrderUnits swap_units(coin_contract(10));
  const OrderUnits spot_units(spot_leg(4));
  EXPECT_FALSE(bk::book_swap_close_coin({swap, spot, swap_units, spot_units}, nullptr, OKX_COIN_V1));
  expect_figures(swap, ten_at_fifty, "swap");
}

struct SpotSaleCase {
  const char* name;
  Accounting accounting;
  LegFigures swap, spot;
  Json answer;
  // What v1 learns of the coin actually held: wallet and spot coin for Binance, account coin and
  // unrealised result for OKX. The v2 rows leave it empty because they work from the recorded
  // figures.
  std::optional<bk::CoinReading> reading;
  double realised;
  LegFigures swap_after, spot_after;
  // The defaults fit a sale with 0.1 of funding coin at 60: income rises from 10 to 16 and the
  // unsold coin falls from 0.3 to 0.2. Rows without funding coin restate 10 and 0.3.
  double fund_income_after = 16, left_coin_after = 0.2;
};

// Under v1 the coin left comes from the reading, less the initial coin and the funding coin still
// unsold. For Binance that is 0.5 + 1.6 - 0.4 - 0.5 - 0.2 = 1, and for OKX 1.7 - 0.2 - 0.3 - 0.2 =
// 1. With a flat swap and an empty wallet it is 1.6 - 0.9 - 0.2 = 0.5, so 1.5 coin left at a cost
// of 75 and the result is 72 - 75 = -3.
TEST_F(SpotSwapBookingTest, CoinSpotSaleBooksItsFundingCoinAndShrinksTheHoldingByPoolOrByTheAccount) {
  // Of the 1.2 sold, 0.1 is funding coin and 0.1 the swap's gain, so 1 coin comes off a holding of
  // 2. Half the open value is 50 and the result is 72 - 50 = 22.
  const Json sale = answer(1.2, 1.2, 72, {{"price", 60}, {"use_fund", 0.1}, {"win_amount", 0.1}});
  // Its fee is in USDT and lowers both the result and the currency: 72 - 0.072 - 50 = 21.928.
  const Json okx_sale = answer(1.2, 1.2, 72, {{"price", 60}, {"use_fund", 0.1}, {"fee", -0.072}});
  const LegFigures swap_open{.coin_init = 0.4, .open_sheet = 6};
  const LegFigures two{.currency_now = 1000, .coin_init = 0.5, .open_currency = 100, .open_coin = 2,
                       .open_sheet = 2, .open_price = 50};
  const LegFigures one{.currency_now = 1022, .coin_init = 0.5, .open_currency = 50, .open_coin = 1, .open_sheet = 1,
                       .open_price = 50, .close_currency = 72, .close_coin = 1.2, .close_price = 60};
  // The outcome when the reading is missing or not believed: all of the 72 counts as realised and
  // goes into the currency and the close figures, while the holding keeps its coin and open value.
  LegFigures proceeds_only = two;
  proceeds_only.currency_now = 1072;
  proceeds_only.close_currency = 72;
  proceeds_only.close_coin = 1.2;
  proceeds_only.close_price = 60;
  // The OKX rows need an initial spot coin of 0.3 instead of 0.5 for their reading to come to the
  // same 1 coin left. Otherwise only the fee of 0.072 sets them apart from the Binance figures.
  LegFigures okx_one = one;
  okx_one.coin_init = 0.3;
  okx_one.currency_now = 1021.928;
  LegFigures okx_two = two;
  okx_two.coin_init = 0.3;
  LegFigures okx_proceeds_only = proceeds_only;
  okx_proceeds_only.coin_init = 0.3;
  okx_proceeds_only.currency_now = 1071.928;
  const LegFigures swap_flat{.coin_init = 0.4};
  // Together with the swap's -0.001 the pool is 2 - 0.002 - 0.001 = 1.997 coin. Selling 0.9985 is
  // half of it, so the result is 59.91 - 50 = 9.91 and both legs' coin fees are halved.
  const LegFigures with_fees{.open_currency = 100, .open_coin = 2, .open_sheet = 2, .open_price = 50,
                             .open_coin_fee = -0.002};
  const SpotSaleCase cases[] = {
      {"v2: the funding and the swap's gain come out of the coin sold before the holding's share",
       BINANCE_COIN_V2, swap_open, two, sale, std::nullopt, 22, swap_open, one},
      {"Binance v1: the holding is the wallet and spot coin beyond both legs' initial coin", BINANCE_COIN_V1,
       swap_open, two, sale, bk::CoinReading{0.5, 1.6}, 22, swap_open, one},
      {"OKX v1: the answer's fee first; the account's coin less its unrealised result and the spot's initial coin",
       OKX_COIN_V1, swap_open, okx_two, okx_sale, bk::CoinReading{1.7, 0.2}, 21.928, swap_open, okx_one},
      {"v1 trusts no empty wallet while the swap is open: the proceeds only", BINANCE_COIN_V1, swap_open, two, sale,
       bk::CoinReading{0, 1.6}, 72, swap_open, proceeds_only},
      {"v1 without a reading: the proceeds only", BINANCE_COIN_V1, swap_open, two, sale, std::nullopt, 72,
       swap_open, proceeds_only},
      {"OKX v1 trusts no zero unrealised result while the swap is open", OKX_COIN_V1, swap_open, okx_two, okx_sale,
       bk::CoinReading{1.7, 0}, 71.928, swap_open, okx_proceeds_only},
      {"once the swap is flat an empty wallet is trusted", BINANCE_COIN_V1, swap_flat, two, sale,
       bk::CoinReading{0, 1.6}, -3, swap_flat,
       {.currency_now = 997, .coin_init = 0.5, .open_currency = 25, .open_coin = 0.5, .open_sheet = 0.5,
        .open_price = 50}},
      {"v2: both legs' coin fees share the pool and shrink with it", OKX_COIN_V2,
       {.open_sheet = 6, .open_coin_fee = -0.001}, with_fees, answer(0.9985, 0.9985, 59.91), std::nullopt, 9.91,
       {.open_sheet = 6, .open_coin_fee = -0.0005},
       {.currency_now = 9.91, .open_currency = 50, .open_coin = 1, .open_sheet = 1, .open_price = 50,
        .open_coin_fee = -0.001, .close_currency = 59.91, .close_coin = 0.9985, .close_price = 60},
       10, 0.3},
      {"v2, the whole pool sold: everything at 0, the price kept, the close figures cleared", OKX_COIN_V2,
       {.open_sheet = 6, .open_coin_fee = -0.001}, with_fees, answer(2, 2, 120), std::nullopt, 20,
       {.open_sheet = 6}, {.currency_now = 20, .open_price = 50}, 10, 0.3},
  };
  for (const SpotSaleCase& c : cases) {
    SCOPED_TRACE(c.name);
    LegFigures swap = c.swap;
    LegFigures spot = c.spot;
    double fund_income = 10;
    double left_coin = 0.3;
    const OrderUnits swap_units(coin_contract(10));
    const OrderUnits spot_units(spot_leg(4));
    // The funding figures are passed as a pair and changed in place like the legs, which is why
    // they are fresh locals in each row and are checked after the call.
    const std::optional<double> realised = bk::book_spot_close_coin(
        {swap, spot, swap_units, spot_units}, {fund_income, left_coin}, c.answer, c.accounting, c.reading);
    ASSERT_TRUE(realised);
    EXPECT_DOUBLE_EQ(*realised, c.realised);
    EXPECT_DOUBLE_EQ(fund_income, c.fund_income_after);
    EXPECT_DOUBLE_EQ(left_coin, c.left_coin_after);
    expect_figures(swap, c.swap_after, "swap");
    expect_figures(spot, c.spot_after, "spot");
  }
}

// Each answer lacks something its own path needs: a basic figure, the fee under OKX v1, or the
// price that values funding coin. All of it must be read before the first figure is written, or a
// failed booking would leave the record half changed.
TEST_F(SpotSwapBookingTest, AnAnswerMissingWhatTheBookingReadsRaisesBeforeAnythingChanges) {
  const LegFigures held{.currency_now = 100, .open_currency = 200, .open_coin = 2, .open_sheet = 2,
                        .open_price = 100};
  const OrderUnits swap_units(coin_contract(10));
  const OrderUnits spot_units(spot_leg(4));
  struct Broken {
    const char* name;
    Json answer;
    Accounting accounting;
  };
  // The first two records are built by hand because answer() always fills in sheet, amount and use
  // as numbers.
  const Broken cases[] = {
      {"no use", Json{{"sheet", 1}, {"amount", 1}}, OKX_COIN_V2},
      {"an unreadable amount", Json{{"sheet", 1}, {"amount", "x"}, {"use", 10}}, OKX_COIN_V2},
      {"v1 with answer fees but no fee", answer(1, 1, 110), OKX_COIN_V1},
      {"funding coin sold without a price", answer(1, 1, 110, {{"use_fund", 0.1}}), OKX_COIN_V2},
  };
  for (const Broken& c : cases) {
    SCOPED_TRACE(c.name);
    LegFigures swap{.open_sheet = 6};
    LegFigures spot = held;
    double fund_income = 10;
    double left_coin = 0.3;
    // The exception must be a std::runtime_error or derived from it; any other type fails the row.
    EXPECT_THROW(bk::book_spot_close_coin({swap, spot, swap_units, spot_units}, {fund_income, left_coin}, c.answer,
                                          c.accounting),
                 std::runtime_error);
    expect_figures(spot, held, "spot");
    // The funding row would have lowered this to 0.2, so an unchanged 0.3 shows that the missing
    // price was noticed before the funding coin was taken.
    EXPECT_DOUBLE_EQ(left_coin, 0.3);
  }
}

}  // namespace
