// The margin policies of the spot-swap funding hedges: what the USDT- and
// the coin-margined class measure and report differently. Pure functions
// over the legs' figures, their conversions and what the caller read (book
// prices, account readings); the caller owns the reads, the orders and the
// record.
//
//   spot_swap_margin.cpp        the balancing verdict both margins share
//   spot_swap_margin_usdt.cpp   USDT: equal coin; value, net income, unused investment
//   spot_swap_margin_coin.cpp   coin: equal value; everything in coin, then in quote
#pragma once

#include <optional>

#include "dao_v2/strategy/common/one_click/one_click_hedge.h"
#include "dao_v2/strategy/common/one_click/spot_swap_booking.h"

namespace dao_v2::strategy::common::spot_swap_margin {

using one_click_hedge::LegFigures;
using spot_swap_booking::LegUnits;
using spot_swap_booking::Places;

// (bid + ask) / 2 of a leg's book, unrounded; none without both sides.
std::optional<double> mid_price(std::optional<double> bid, std::optional<double> ask);

// The balancing's reference price of a leg: its mid rounded ties to even at
// `places`; none without both sides.
std::optional<double> reference_price(std::optional<double> bid, std::optional<double> ask, int places);

// ==== sizing of the coin class ====

// The coin the hedge holds for its spot position: the spot coin net of both
// legs' coin fees.
double held_spot_coin(const LegFigures& swap, const LegFigures& spot, const Places& places);
// How much the short's open value exceeds the held coin's value at the
// spot's open price: an opening that makes up for it buys that much more
// spot and sells that much less swap (below 0 when the spot holds more).
double coin_carry_over(const LegFigures& swap, const LegFigures& spot, const LegUnits& spot_units,
                       const Places& places);
// The coin to move to the margin account after a spot buy: what was bought,
// or the free coin (cut to the hedge's places) when the fee left it short of
// that by less than 2 %.
double coin_to_move(double bought, std::optional<double> free_coin, const Places& places);

// How a buy-back's spot sale tops itself up with unsold funding coin: the
// spot leg's minimum order (none: 0), the multiple of it a sale must reach,
// and whether only a sale above that multiple takes funding coin (else any
// above one minimum).
struct SaleSizing {
  std::optional<double> min_amount;
  double min_multiple = 2;
  bool top_up_over_multiple = true;
};
// The coin a buy-back's spot sale sells, and how much of it is funding coin.
struct SpotSale {
  double amount = 0;
  double use_fund = 0;
};
// The sale after buying back contracts that gained `win_amount` coin and
// stood for `change_trade` of open value: the spot coin bought for that value
// (all the held coin on the last slice) plus the gain, topped up with the
// unsold funding coin `left_coin` (to at least the sale minimum, at most
// doubled). None when there is nothing to sell.
std::optional<SpotSale> spot_sale_after_buy_back(const LegFigures& swap, const LegFigures& spot,
                                                 const LegUnits& spot_units,
                                                 const spot_swap_booking::BuyBack& buy_back, bool is_last,
                                                 double left_coin, const SaleSizing& sizing, const Places& places);

// ==== balancing: the measurement ====

// How far apart the legs may be: the ratio of the difference to the short's
// side that counts (equal counts), and the places of the difference and the ratio.
struct Tolerance {
  double ratio = 0.01;
  int amount_places = 8;
  int ratio_places = 4;
};

enum class Excess { none, swap, spot };

// What the two legs showed and which holds more.
struct Comparison {
  Excess leg = Excess::none;
  // The short's side and the spot's side as compared (coin for USDT, quote
  // values for the coin class) and their difference, short minus spot.
  double swap_side = 0;
  double spot_side = 0;
  double difference = 0;
  std::optional<double> diff_ratio;
  // The excess is a quote value (the coin class) rather than coin.
  bool by_value = false;
  // False for coin held without a short: taken without the ratio test.
  bool ratio_tested = true;
};

// The two sides compared, short minus spot: the leg in excess when the
// difference reaches the ratio of the short's side, or coin without a short.
Comparison compare_sides(double swap_side, double spot_side, const Tolerance& tolerance, bool by_value);

// USDT: the short's coin at the swap's open price against the spot coin
// held (cut to the hedge's places).
Comparison compare_usdt(const LegUnits& swap_units, double swap_open_price, double swap_position,
                        double spot_coin_total, const Tolerance& tolerance);
// Coin: the short's value against the value of the margin account's coin,
// both at the swap's price (its mark price, else its mid price).
Comparison compare_coin(const LegUnits& swap_units, const LegUnits& spot_units, double swap_price,
                        double swap_position, double margin_coin_total, const Tolerance& tolerance);

// How the leg in excess sizes its correction: its conversions, the price it
// sizes at, what it was read to hold, its minimum order (none: no minimum)
// and the multiple of it a correction must reach, and the rounding.
struct ExcessQuote {
  const LegUnits& units;
  double price = 0;
  double reading = 0;
  std::optional<double> min_sheet;
  double min_multiple = 1;
  bool is_down = true;
};

// The verdict: uneven when the excess, in the leg's sheets and capped at its
// reading, is at least one minimum order (a positive excess when the leg
// has none).
struct Verdict {
  bool imbalanced = false;
  Excess leg = Excess::none;
  double sheet = 0;
};
Verdict measure(const Comparison& comparison, const ExcessQuote& quote);

// ==== income figures ====

struct ValueAndIncome {
  double now_currency = 0;
  double net_income = 0;
};

// USDT: each leg valued at its mid price against its allotment, the fee
// cost added back; none (the stored pair stands) unless both mids are above 0.
std::optional<ValueAndIncome> usdt_value_and_net_income(const LegFigures& swap, const LegFigures& spot,
                                                        std::optional<double> swap_mid,
                                                        std::optional<double> spot_mid, double fee_cost,
                                                        const Places& places);
// USDT: what both legs hold beyond their open value over their leverage, at 2 places, never below 0;
// a leverage of 0 raises std::domain_error.
double usdt_left_trade(const LegFigures& swap, double swap_leverage, const LegFigures& spot, double spot_leverage);

// The coin class's funding: realised in quote, and the coin not yet sold.
struct CoinFunding {
  double income = 0;
  double left_coin = 0;
};

// Coin: all coin the hedge holds on balance (spot coin, the short's gain in
// coin at the swap mid, both legs' coin fees, unsold funding coin) valued at
// the spot mid; net income adds the fee cost and the sold funding. None
// unless both mids are above 0.
std::optional<ValueAndIncome> coin_value_and_net_income(const LegFigures& swap, const LegUnits& swap_units,
                                                        const LegFigures& spot, std::optional<double> swap_mid,
                                                        std::optional<double> spot_mid, double fee_cost,
                                                        const CoinFunding& funding, const Places& places);
// Coin: the funding sold plus the unsold coin at the spot bid (only what was sold without a bid).
double coin_total_income(const CoinFunding& funding, std::optional<double> spot_bid, const Places& places);
// Coin: `coin` valued at the spot bid, else at the spot leg's open price.
double coin_value_at_bid(double coin, std::optional<double> spot_bid, const LegFigures& spot, const Places& places);
// Coin: the capital in use, what the spot leg spent.
double coin_total_use(const LegFigures& spot);
// Coin: the spot leg's currency not yet spent, at 2 places, never below 0.
double coin_left_trade(const LegFigures& spot);

}  // namespace dao_v2::strategy::common::spot_swap_margin
