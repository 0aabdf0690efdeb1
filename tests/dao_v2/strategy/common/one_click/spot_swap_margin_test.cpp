// The margin policies of the spot-swap hedges on real legs (ETH/USDT spot,
// whole USDT-margined contracts of 0.01 ETH, whole coin-margined ones of 10
// USDT): the balancing verdict of each margin, and the income figures.
// Expected values were worked out with Python's decimal module.
#include "dao_v2/strategy/common/one_click/spot_swap_margin.h"

#include <optional>
#include <stdexcept>

#include <gtest/gtest.h>

#include "support/spot_swap_legs_fixture.h"

namespace {

namespace mg = dao_v2::strategy::common::spot_swap_margin;
using dao_v2::strategy::common::spot_swap_booking::OrderUnits;
using mg::Excess;
using mg::LegFigures;

// One pass's readings (the swap's position, and the spot coin for USDT or
// the margin account's coin for the coin class), what the leg in excess
// sizes with, and the verdict.
struct BalanceCase {
  const char* name;
  double swap_position, spot_reading;
  // The least order of the leg in excess, in that leg's own unit: contracts for the swap, coin for
  // the spot. Left empty, it sets no floor, so an excess of any size counts.
  std::optional<double> min_sheet;
  Excess leg;
  // Kept apart from `leg` and `sheet` because a leg can be named in excess, with a size, and still
  // count as even when that size is below the required minimum.
  bool imbalanced;
  double sheet, min_multiple = 1;
  bool is_down = true;
};

// Holds the one check that both margins share. The caller makes the comparison, by coin amount or
// by value, and the helper only sizes and judges the result, so the two balancing tests differ in
// nothing but their comparison, legs and price.
class SpotSwapMarginTest : public support::spot_swap_legs_fixture::SpotSwapLegsFixture {
 protected:
  // The verdict on `comparison`, the leg in excess sizing at `price`.
  static void expect_verdict(const BalanceCase& c, const mg::Comparison& comparison, const mg::LegUnits& swap_units,
                             const mg::LegUnits& spot_units, double price) {
    const bool on_swap = comparison.leg == Excess::swap;
    // The quote must be in the units of the leg in excess, and its reading goes along as the cap
    // on the size. With no leg in excess the spot's values are passed, and the cases then expect a
    // size of 0.
    const mg::ExcessQuote quote{on_swap ? swap_units : spot_units, price,
                                on_swap ? c.swap_position : c.spot_reading, c.min_sheet, c.min_multiple, c.is_down};
    const mg::Verdict verdict = mg::measure(comparison, quote);
    EXPECT_EQ(verdict.leg, c.leg);
    EXPECT_EQ(verdict.imbalanced, c.imbalanced);
    // Checked for even verdicts too: an excess below the minimum still reports its size, while one
    // within the ratio reports 0.
    EXPECT_DOUBLE_EQ(verdict.sheet, c.sheet);
  }
};

TEST_F(SpotSwapMarginTest, UsdtMeasuresTheShortsCoinAgainstTheSpotCoin) {
  const OrderUnits swap_units(usdt_contract(0.01));
  const OrderUnits spot_units(spot_leg(4));
  const mg::Tolerance tolerance{0.003};
  // 100 contracts of 0.01 make a short of 1 coin. Against 0.998 the gap of 0.002 is inside the
  // 0.003 ratio; against 0.99 it is 0.01, one contract. With 1.02 on spot the excess is 0.02,
  // which passes a minimum of 0.001 but not 0.015 doubled to 0.03. Without a short the multiple is
  // dropped: 0.5 passes at 0.3 though it would fail at 0.6. In the last case rounding to the
  // nearest place would give 0.1235, more than the 0.12346 held, so 0.1234 is wanted.
  const BalanceCase cases[] = {
      {"within the ratio", 100, 0.998, 0.001, Excess::none, false, 0},
      {"the short larger", 100, 0.99, 1, Excess::swap, true, 1},
      {"a multiple of the minimum where the side asks for it", 100, 1.02, 0.015, Excess::spot, false, 0.02, 2},
      {"the spot larger", 100, 1.02, 0.001, Excess::spot, true, 0.02},
      {"below one minimum counts as even", 100, 0.99, 2, Excess::swap, false, 1},
      {"no short: the coin taken without the ratio, at one minimum", 0, 0.5, 0.3, Excess::spot, true, 0.5, 2},
      {"no minimum given: any excess counts", 100, 1.02, std::nullopt, Excess::spot, true, 0.02},
      {"capped at the reading, cut to the leg's places", 0, 0.12346, 0.001, Excess::spot, true, 0.1234, 1, false},
  };
  for (const BalanceCase& c : cases) {
    SCOPED_TRACE(c.name);
    expect_verdict(c, mg::compare_usdt(swap_units, 2000, c.swap_position, c.spot_reading, tolerance), swap_units,
                   spot_units, 2000);
  }
}

TEST_F(SpotSwapMarginTest, CoinMeasuresBothValuesAtTheSwapPrice) {
  // At a price of 100, ten contracts of 10 USDT are worth 100 USDT, the same as 1 coin. Coin of
  // 0.98 leaves a gap of 2 USDT, outside the 1 % ratio but short of a contract, so the swap is
  // named with size 0. Coin of 0.8 leaves 20 USDT, two contracts; coin of 1.2 leaves the same 20
  // USDT on the other side, sized as 0.2 coin.
  const BalanceCase cases[] = {
      {"within the ratio", 10, 0.995, 1, Excess::none, false, 0},
      {"the short larger by less than one contract counts as even", 10, 0.98, 1, Excess::swap, false, 0},
      {"the short larger", 10, 0.8, 1, Excess::swap, true, 2},
      {"the coin larger", 10, 1.2, 0.01, Excess::spot, true, 0.2},
      {"no short: the coin taken without the ratio, capped at the reading", 0, 0.5, 0.01, Excess::spot, true, 0.5},
  };
  const mg::Tolerance tolerance{0.01};
  const OrderUnits swap_units(coin_contract(10));
  const OrderUnits spot_units(spot_leg(4));
  for (const BalanceCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The swap's price values both sides; the swap sizes at its open price,
    // the spot at its mid: all 100 here.
    expect_verdict(c, mg::compare_coin(swap_units, spot_units, 100, c.swap_position, c.spot_reading, tolerance),
                   swap_units, spot_units, 100);
  }
}

TEST_F(SpotSwapMarginTest, UsdtValuesEachLegAtItsMidAgainstItsAllotment) {
  // Fees are negative figures that are added to the amount they belong to: this leg's opened
  // currency nets to 199.9, and the other leg's 2.002 coin nets to 2.
  const LegFigures first{.currency_init = 100, .currency_now = 99.9, .open_currency = 200, .open_coin = 2,
                         .open_currency_fee = -0.1};
  const LegFigures second{.currency_init = 200, .currency_now = 200, .open_currency = 200, .open_coin = 2.002,
                          .open_coin_fee = -0.002};
  struct ValueCase {
    const char* name;
    LegFigures swap, spot;
    std::optional<double> swap_mid, spot_mid;
    double fee_cost;
    std::optional<mg::ValueAndIncome> want;
  };
  // In the first case the short is worth 99.9 + 199.9 - 2 * 105 = 89.8 and the spot 200 - 200 + 2
  // * 105 = 210, together 299.8. Against the 300 allotted that is -0.2, and adding the fee cost of
  // 0.3 gives an income of 0.1. Swapped round, the currency fee lowers what the spot spent instead
  // of what the short received, so the value is 300.
  const ValueCase cases[] = {
      {"the first leg short", first, second, 105, 105, 0.3, mg::ValueAndIncome{299.8, 0.1}},
      {"the same figures the other way round", second, first, 105, 105, 0.3, mg::ValueAndIncome{300, 0.3}},
      {"a coin fee lowers the coin valued",
       {.currency_init = 100, .currency_now = 100, .open_currency = 300, .open_coin = 1},
       {.currency_init = 300, .currency_now = 300, .open_currency = 300, .open_coin = 1, .open_coin_fee = -0.001},
       310, 310, 0.3, mg::ValueAndIncome{399.69, -0.01}},
      {"nothing open: the currencies", {.currency_init = 50, .currency_now = 49}, {.currency_init = 50, .currency_now = 52},
       105, 105, 0.5, mg::ValueAndIncome{101, 1.5}},
      {"no mid on a leg: nothing computed", first, second, std::nullopt, 105, 0.3, std::nullopt},
      {"a mid of 0: nothing computed", first, second, 105, 0, 0.3, std::nullopt},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<mg::ValueAndIncome> got =
        mg::usdt_value_and_net_income(c.swap, c.spot, c.swap_mid, c.spot_mid, c.fee_cost, {});
    // A fatal check, so a mismatch ends the test before either optional is read; past it both are
    // filled or both are empty, and the next line skips the empty pair.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (!got) continue;
    EXPECT_DOUBLE_EQ(got->now_currency, c.want->now_currency);
    EXPECT_DOUBLE_EQ(got->net_income, c.want->net_income);
  }
  // A leg at leverage 1 that has spent its whole allotment has nothing left, so the results below
  // come from the other leg alone: 99.9 - 200 / 3 = 33.23 at leverage 3, and 99.9 - 200 / 2 =
  // -0.1, raised to 0, at leverage 2.
  const LegFigures spent{.currency_now = 200, .open_currency = 200};
  EXPECT_DOUBLE_EQ(mg::usdt_left_trade({.currency_now = 99.9, .open_currency = 200}, 3, spent, 1), 33.23);
  EXPECT_DOUBLE_EQ(mg::usdt_left_trade({.currency_now = 99.9, .open_currency = 200}, 2, spent, 1), 0);
  // Each leg's share rounds ties to even on its double: 0.125 is exact, so 0.12.
  EXPECT_DOUBLE_EQ(mg::usdt_left_trade({.currency_now = 0.125}, 1, {}, 1), 0.12);
  // A leg without leverage has no margin to count: an error, never a NaN or a silent 0.
  EXPECT_THROW(mg::usdt_left_trade({.currency_now = 10}, 0, spent, 1), std::domain_error);
  // The second leg's leverage is checked as well. In doubles 200 / 0 is infinite, and a floor at 0
  // would turn the result into a believable 0, whereas the leg above with nothing opened would
  // give 0 / 0, a NaN.
  EXPECT_THROW(mg::usdt_left_trade({.currency_now = 99.9, .open_currency = 200}, 3, spent, 0), std::domain_error);
}

TEST_F(SpotSwapMarginTest, CoinCountsEverythingInCoinThenInQuote) {
  const OrderUnits swap_units(coin_contract(10));
  const LegFigures swap{.open_coin = 1.25, .open_sheet = 10, .open_coin_fee = -0.0005};
  const LegFigures spot{.currency_now = 0, .open_currency = 100, .open_coin = 1.25, .open_coin_fee = -0.00125};
  // The first figure is funding already in quote currency and is added as it is; the second is
  // unsold coin, which needs a price before it counts.
  const mg::CoinFunding funding{0.5, 0.01};
  struct ValueCase {
    const char* name;
    LegFigures swap, spot;
    std::optional<double> swap_mid, spot_mid;
    double fee_cost;
    mg::CoinFunding funding;
    std::optional<mg::ValueAndIncome> want;
  };
  const LegFigures short_ten{.open_coin = 1, .open_sheet = 10};
  const LegFigures bought{.currency_now = 400, .open_currency = 100, .open_coin = 1};
  // First case: the short's result is 100 / 100 - 1.25 = -0.25 coin. With the 1.25 bought, fees of
  // 0.00175 and 0.01 of funding, 1.00825 coin remain, worth 100.825. Less the 100 spent, the value
  // is 0.825, and 0.5 of funding and 0.2 of fee cost make the income 1.525. In the hedge cases the
  // short makes up the price move: at 80 it gains 0.25 coin, and 1.25 * 80 is 100; at 125 it loses
  // 0.2, and 0.8 * 125 is 100 again.
  const ValueCase cases[] = {
      {"fees, the short's gain and unsold funding in coin", swap, spot, 100, 100, 0.2, funding,
       mg::ValueAndIncome{0.825, 1.525}},
      {"a perfect hedge after a fall", short_ten, bought, 80, 80, 0, {}, mg::ValueAndIncome{400, 0}},
      {"and after a rise", short_ten, bought, 125, 125, 0, {}, mg::ValueAndIncome{400, 0}},
      {"nothing open: the coin fees and funding at the spot mid", {.open_coin_fee = -0.001},
       {.currency_now = 10, .open_coin_fee = -0.001}, 100, 200, 0, {0, 0.003}, mg::ValueAndIncome{10.2, 0.2}},
      {"no spot ask: nothing computed", swap, spot, 100, std::nullopt, 0.2, funding, std::nullopt},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<mg::ValueAndIncome> got = mg::coin_value_and_net_income(
        c.swap, swap_units, c.spot, c.swap_mid, c.spot_mid, c.fee_cost, c.funding, {});
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (!got) continue;
    EXPECT_DOUBLE_EQ(got->now_currency, c.want->now_currency);
    // Income is measured from the spot's `currency_now`, not from an initial allotment: these legs
    // leave `currency_init` at 0, yet the hedge cases with a value of 400 expect an income of 0.
    EXPECT_DOUBLE_EQ(got->net_income, c.want->net_income);
  }
}

TEST_F(SpotSwapMarginTest, CoinReportsFundingAtTheSpotBidAndTheCapitalOfTheSpotLeg) {
  const LegFigures spot{.currency_now = 100, .open_currency = 99.995, .open_price = 2000};
  EXPECT_DOUBLE_EQ(mg::coin_total_income({0.5, 0.01}, 99.5, {}), 1.495);
  // Without a bid the unsold coin is left out and only the funding in quote currency counts,
  // unlike the coin's value below, which falls back on an open price.
  EXPECT_DOUBLE_EQ(mg::coin_total_income({0.5, 0.01}, std::nullopt, {}), 0.5);
  EXPECT_DOUBLE_EQ(mg::coin_total_income({5, 0.001}, 2000, {}), 7);
  EXPECT_DOUBLE_EQ(mg::coin_value_at_bid(0.0123, 250.5, spot, {}), 3.08115);
  // Without a bid the coin is valued at the spot's open price.
  EXPECT_DOUBLE_EQ(mg::coin_value_at_bid(0.0036, std::nullopt, spot, {}), 7.2);
  EXPECT_DOUBLE_EQ(mg::coin_value_at_bid(0.0036, 99.5, spot, {}), 0.3582);
  EXPECT_DOUBLE_EQ(mg::coin_total_use(spot), 99.995);
  struct LeftCase {
    double now, spent, left;
  };
  // What is left is rounded to cents with a half going up: 0.004 gives 0 and 0.005 gives 0.01.
  // This differs from the USDT figure, where ties go to even. Overspending, as with 100.5 of 100,
  // gives 0 and not a negative amount.
  for (const LeftCase& c : {LeftCase{100, 99.996, 0}, LeftCase{100, 99.995, 0.01}, LeftCase{100, 100.5, 0},
                            LeftCase{100, 12.345678, 87.65}}) {
    EXPECT_DOUBLE_EQ(mg::coin_left_trade({.currency_now = c.now, .open_currency = c.spent}), c.left) << c.spent;
  }
}

TEST_F(SpotSwapMarginTest, CoinSizesItsMovesAndItsSaleFromTheHeldCoin) {
  const OrderUnits spot_units(spot_leg(4));
  const LegFigures swap{.open_currency = 200, .open_coin_fee = -0.001};
  const LegFigures spot{.open_coin = 2, .open_price = 100, .open_coin_fee = -0.002};
  // Both legs' coin fees come out of the one holding: 2 - 0.002 - 0.001.
  EXPECT_DOUBLE_EQ(mg::held_spot_coin(swap, spot, {}), 1.997);
  EXPECT_DOUBLE_EQ(mg::coin_carry_over(swap, spot, spot_units, {}), 0.3);
  struct MoveCase {
    std::optional<double> free_coin;
    double moved;
  };
  // Free coin slightly below the wanted 1 lowers the move to what is there, cut down to 8 places.
  // At 0.98 the shortfall is too large for that and the full amount stands, as it does when the
  // free coin is unknown.
  for (const MoveCase& c : {MoveCase{0.99, 0.99}, MoveCase{0.98, 1}, MoveCase{1.2, 1}, MoveCase{std::nullopt, 1},
                            MoveCase{0.991234567, 0.99123456}}) {
    EXPECT_DOUBLE_EQ(mg::coin_to_move(1, c.free_coin, {}), c.moved) << c.free_coin.value_or(-1);
  }

  // A buy-back of 40 of open value at a spot open price of 50: 0.8 coin, plus the gain.
  const LegFigures held{.open_coin = 2, .open_price = 50, .open_coin_fee = -0.002};
  // The sizing holds the spot's minimum order, the multiple that makes the sale minimum (0.01 * 2
  // = 0.02), and whether only a sale above that minimum may be topped up with funding coin.
  const mg::SaleSizing binance{0.01, 2, true};
  const mg::SaleSizing okx{0.01, 2, false};
  struct SaleCase {
    const char* name;
    double win_amount;
    bool is_last;
    double left_coin;
    mg::SaleSizing sizing;
    std::optional<mg::SpotSale> want;
  };
  // The base sale is 40 / 50 = 0.8 coin plus the gain, so 0.2 makes 1, and funding coin may add at
  // most as much again. A loss of 0.785 leaves 0.015, under the sale minimum of 0.02: with the
  // flag set it is sold without a top-up, without it the sale is raised to 0.02. The last slice
  // ignores the 0.8 and sells the held 1.998 plus 0.2. With a loss of 0.8 nothing remains, and the
  // funding coin is not sold by itself.
  const SaleCase cases[] = {
      {"the coin bought for the value, plus the gain", 0.2, false, 0, binance, mg::SpotSale{1, 0}},
      {"the funding coin sold with it", 0.2, false, 0.3, binance, mg::SpotSale{1.3, 0.3}},
      {"at most doubled by it", 0.2, false, 5, binance, mg::SpotSale{2, 1}},
      {"Binance tops up only a sale above the sale minimum", -0.785, false, 0.001, binance, mg::SpotSale{0.015, 0}},
      {"OKX above one minimum, raised to the sale minimum", -0.785, false, 0.001, okx, mg::SpotSale{0.02, 0.005}},
      {"the last slice sells all the held coin", 0.2, true, 0, binance, mg::SpotSale{2.198, 0}},
      {"a loss that eats the coin leaves nothing to sell", -0.8, false, 0.3, binance, std::nullopt},
  };
  for (const SaleCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<mg::SpotSale> got =
        mg::spot_sale_after_buy_back({}, held, spot_units, {c.win_amount, 40}, c.is_last, c.left_coin, c.sizing, {});
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (!got) continue;
    EXPECT_DOUBLE_EQ(got->amount, c.want->amount);
    EXPECT_DOUBLE_EQ(got->use_fund, c.want->use_fund);
  }
  // The balancing's reference price rounds the double mid ties to even: 100.005 is just below the half.
  EXPECT_EQ(mg::reference_price(99.5, 100.51, 2), 100.0);
  // With one side of the book missing there is no mid, so the result is empty and does not fall
  // back on the other side.
  EXPECT_EQ(mg::reference_price(std::nullopt, 100.51, 2), std::nullopt);
}

}  // namespace
