// The fill booking of the spot-swap funding hedges (spot coin held against a
// short perpetual swap, USDT- or coin-margined): what one leg's filled order
// does to the legs' figures. Pure functions over `LegFigures` and the leg
// order's answer ("sheet", "amount", "use" and, where a shape reads them,
// "fee", "rebate", "price", "use_fund", "win_amount"); the caller logs the
// finished leg, syncs the fees and sends the record.
//
// Two accountings, by the hedge's version: "v2" books the gross fill and
// leaves the fees to the fee sync, shrinking the open figures pro rata on a
// close; "v1" re-derives the open figures from what was closed (or, on the
// coin class's spot leg, from the account's coin) and, where the exchange's
// answer carries them (`BookingRules::v1_books_answer_fee`), books the
// answer's fee and rebate at once.
//
// The arithmetic keeps each step's family: the decimal sums, differences and
// quotients round half up; the float steps (close totals, pro-rata shares)
// round the double result ties to even. No figure holds an absent price: a
// quotient without a divisor keeps the price the leg had.
#pragma once

#include <optional>

#include "dao_v2/common/order_base.h"
#include "dao_v2/strategy/common/one_click/one_click_hedge.h"
#include "lib/json.h"

namespace dao_v2::strategy::common::spot_swap_booking {

using lib::Json;
using one_click_hedge::LegFigures;

// A leg's own conversions between its quantity (sheets), coin and quote
// value at a price, as its order object does them (its pair's precisions
// and contract value). A conversion without a result (no price for a
// coin-margined contract) is 0.
class LegUnits {
 public:
  virtual ~LegUnits() = default;
  virtual double amount_of_sheet(double price, double sheet) const = 0;
  virtual double trade_of_sheet(double price, double sheet) const = 0;
  virtual double trade_of_amount(double price, double amount) const = 0;
  virtual double amount_of_trade(double price, double trade) const = 0;
  virtual double sheet_of_amount(double price, double amount, bool is_down) const = 0;
  virtual double sheet_of_trade(double price, double trade, bool is_down) const = 0;
  // The pair's places of an order quantity (none: not given).
  virtual std::optional<int> amount_places() const = 0;
};

// The conversions of an order object (`cal_amount`, `cal_trade`, `cal_sheet`).
class OrderUnits final : public LegUnits {
 public:
  explicit OrderUnits(const dao_v2::common::order_base::OrderBase& leg) : leg_(leg) {}
  double amount_of_sheet(double price, double sheet) const override;
  double trade_of_sheet(double price, double sheet) const override;
  double trade_of_amount(double price, double amount) const override;
  double amount_of_trade(double price, double trade) const override;
  double sheet_of_amount(double price, double amount, bool is_down) const override;
  double sheet_of_trade(double price, double trade, bool is_down) const override;
  std::optional<int> amount_places() const override;

 private:
  const dao_v2::common::order_base::OrderBase& leg_;
};

// The two arithmetic families of the bookings and the figures: decimal
// steps on the operands' written form, rounded half up, and float steps,
// the double result rounded ties to even.
namespace arithmetic {
double dec_add(double left, double right, int places);
double dec_sub(double left, double right, int places);
double dec_mul(double left, double right, int places);
// None when the divisor is 0.
std::optional<double> dec_div(double left, double right, int places);
double float_round(double value, int places);
}  // namespace arithmetic

// The hedge's own places of coin amounts (and sheets), quote values and prices.
struct Places {
  int amount = 8;
  int assets = 8;
  int price = 8;
};

// Where the coin class's "v1" spot close finds the coin still held: the
// swap account's cross wallet plus the spot total (less both legs' initial
// coin), or the trading account's total less its unrealised result (less the
// spot leg's initial coin).
enum class CoinHeld { wallet_and_spot, total_less_unrealised };

// What a class books differently; one value per class, never a second body.
struct BookingRules {
  // "v1" books the answer's fee and rebate at once (else no fee outside the sync).
  bool v1_books_answer_fee;
  // A "v1" spot close of the USDT class sizes the remaining sheet rounded down (else half up).
  bool v1_spot_sheet_down;
  // The close figures of both legs reset once either leg is flat (else once both are).
  bool reset_when_either_flat;
  CoinHeld v1_coin_held;
};

inline constexpr BookingRules BINANCE_USDT_BOOKING{false, false, false, CoinHeld::wallet_and_spot};
inline constexpr BookingRules BINANCE_COIN_BOOKING{false, false, true, CoinHeld::wallet_and_spot};
inline constexpr BookingRules OKEX_USDT_BOOKING{true, true, true, CoinHeld::total_less_unrealised};
inline constexpr BookingRules OKEX_COIN_BOOKING{true, true, true, CoinHeld::total_less_unrealised};

// How one booking counts: the hedge's version ("v2" exactly, or any other
// text: "v1"), its class's rules and its places.
struct Accounting {
  bool v2 = true;
  BookingRules rules = BINANCE_USDT_BOOKING;
  Places places;
};

// The two legs a booking may touch, by role, with their conversions.
struct Legs {
  LegFigures& swap;
  LegFigures& spot;
  const LegUnits& swap_units;
  const LegUnits& spot_units;
};

// What a leg order's answer says it filled. None from `fill_of` for an
// absent answer or one that filled nothing (sheet 0 or below): nothing is
// booked then.
struct Fill {
  // The leg's quantity, the coin and the quote value filled.
  double sheet = 0;
  double amount = 0;
  double use = 0;
  // Where the answer has them (none when absent or null): its fee and
  // rebate, its average price, and what the caller adds, the funding coin
  // sold and the swap's gain in the coin sold.
  std::optional<double> fee, rebate;
  std::optional<double> price;
  std::optional<double> use_fund, win_amount;
};
// A missing or unreadable "sheet", "amount" or "use" raises std::runtime_error.
std::optional<Fill> fill_of(const Json& response);

// ---- openings: each adds the fill to the leg's open figures and
// recomputes its average price; true when it booked. ----

// The USDT-margined swap leg; "v1" with answer fees: fee, then rebate, into
// the leg's currency.
bool book_swap_open_usdt(LegFigures& swap, const Json& response, const Accounting& accounting);
// The spot leg (both classes); "v1" with answer fees: the coin fee leaves the
// holding (sheet rounded down), its value at the fill price leaves the open
// value and the leg's currency, the rebate joins the currency.
bool book_spot_open(LegFigures& spot, const LegUnits& spot_units, const Json& response,
                    const Accounting& accounting);
// The coin-margined swap leg; "v1" with answer fees: the net fee, in coin,
// is charged to the spot leg's holding at its open price.
bool book_swap_open_coin(const Legs& legs, const Json& response, const Accounting& accounting);

// ---- closings ----

// The USDT-margined swap bought back: the realised result booked into the
// swap leg's currency, none when nothing was booked.
std::optional<double> book_swap_close_usdt(const Legs& legs, const Json& response, const Accounting& accounting);
// The USDT class's spot coin sold: the realised result booked into the spot
// leg's currency, none when nothing was booked.
std::optional<double> book_spot_close_usdt(const Legs& legs, const Json& response, const Accounting& accounting);

// What buying back coin-margined contracts gave: the coin gained over their
// coin at the open price, and the open value they stood for.
struct BuyBack {
  double win_amount = 0;
  double change_trade = 0;
};
// The coin-margined swap bought back; none when nothing was booked. The
// gain is not booked here: the caller sizes and books the spot sale with it.
std::optional<BuyBack> book_swap_close_coin(const Legs& legs, const Json& response, const Accounting& accounting);

// What the coin class's "v1" spot close read from the account: the cross
// wallet and the spot total, or the total and the unrealised result (none
// when a read failed).
struct CoinReading {
  std::optional<double> first;
  std::optional<double> second;
};
// The hedge's funding coin, which a sale may partly sell.
struct FundingCoin {
  double& income;     // funding income realised, quote
  double& left_coin;  // funding coin not yet sold
};
// The coin class's spot coin sold ("use_fund" of it funding coin, "win_amount"
// the swap's gain): the funding coin sold booked at the fill price, the
// realised result into the spot leg's currency (returned; none when nothing
// was booked). "v1" needs `reading`; without it only the proceeds are booked.
std::optional<double> book_spot_close_coin(const Legs& legs, FundingCoin funding, const Json& response,
                                           const Accounting& accounting,
                                           const std::optional<CoinReading>& reading = std::nullopt);

// The end of a close: both legs' close figures cleared when the rules say
// the round trip is over, then the closing leg's average close price.
void settle_close_figures(LegFigures& closing, const Legs& legs, const Accounting& accounting);

}  // namespace dao_v2::strategy::common::spot_swap_booking
