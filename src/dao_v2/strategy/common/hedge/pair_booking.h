// The fill bookings of the two-leg hedges over one leg's direction book:
// an opening fill, a closing fill, the unwinding of both legs' open figures
// once a closing has ended, and the write-off of a balancing close. Pure
// functions over `hedging_base::DirectionBook` and a leg order's result
// ("sheet", "amount", "use" and, on a leg that books its fee, "fee"). The
// hedge picks the book by direction, gives each leg its rules by role and
// reports the leg itself.
//
// A leg counts its position (the held `sheet` and the open, current-run,
// real and close sheet totals) in one unit: its order quantity (contracts;
// coins on a spot leg bought to open) or the quote value of its fills (a
// spot leg sold to open and bought back by value). Sums, differences and
// averages are rounded at the hedge's places, ties to even, an average over
// a coin total of 0 being none; conversions are the leg's own.
#pragma once

#include <optional>

#include "dao_v2/strategy/common/hedge/hedging_base.h"
#include "lib/json.h"

namespace dao_v2::strategy::common::pair_booking {

using hedging_base::DirectionBook;
using lib::Json;

// What a leg counts its position in.
enum class BookingUnit {
  sheets,  // its order quantity: the result's "sheet" at the amount places
  value    // the quote value of its fills: the result's "use" at the assets places
};

// What a leg's opening fee is paid in, and so the figures that take it:
// the coin bought (coin and sheet figures) or the quote currency received
// (currency and sheet figures). None: the fee is not booked.
enum class FeeAsset { none, coin, currency };

// What a leg's `open_use` adds up of its openings.
enum class OpenUse { value, coin };

// How one leg books its fills.
struct LegBooking {
  BookingUnit unit = BookingUnit::sheets;
  FeeAsset fee = FeeAsset::none;
  OpenUse open_use = OpenUse::value;
  // A close never takes the held position below 0 (else it may go below).
  bool held_floor = false;
};

// The hedge's places of coin and sheet figures, quote values and prices.
struct Places {
  int amount = 8;
  int assets = 8;
  int price = 8;
};
// The places a hedge keeps its figures at.
Places places_of(const hedging_base::HedgingBase& hedge);

// What a leg's result filled: its order quantity, coin and quote value.
// None for an absent result or one that filled nothing (sheet 0 or less).
// A result without "sheet", or one that filled without "amount" or "use",
// raises std::invalid_argument; a value that is no number counts 0.
struct Fill {
  double sheet = 0;
  double amount = 0;
  double use = 0;
};
std::optional<Fill> fill_of(const Json& response);
// The result's fee, signed as the leg reports it (a charge is below 0).
double fee_of(const Json& response);

// An opening fill into the leg's book: the open figures, the held position
// and the current run's figures, and the real figures while they cover the
// whole position (the open total above 0 with a real total above 0, or an
// open total of exactly 0, before the fill). A leg that books its fee adds
// it to the real figures always and to the open figures and the held
// position with `is_cal_fee`; the current run's figures never take it.
// True when it booked.
bool book_open(DirectionBook& book, const Json& response, const LegBooking& leg, const Places& places,
               bool is_cal_fee);

// A closing fill: off the held position (not below 0 only with
// `held_floor`), into the close totals and their average price. True when
// it booked.
bool book_close(DirectionBook& book, const Json& response, const LegBooking& leg, const Places& places);

// A leg's conversions at a price, as its order object does them; none where
// the leg cannot convert.
class LegUnits {
 public:
  virtual ~LegUnits() = default;
  virtual std::optional<double> trade_of_sheet(double price, double sheet) const = 0;
  virtual std::optional<double> amount_of_sheet(double price, double sheet) const = 0;
  virtual std::optional<double> amount_of_trade(double price, double trade) const = 0;
  // A quote value in the leg's sheets, and the value of a coin amount; none
  // where the leg does not say (an unwinding by the other leg's figures asks them).
  virtual std::optional<double> sheet_of_trade(double price, double trade) const;
  virtual std::optional<double> trade_of_amount(double price, double amount) const;
};

// The conversions of an order object (`cal_trade`, `cal_amount`).
class OrderUnits final : public LegUnits {
 public:
  explicit OrderUnits(const dao_v2::common::order_base::OrderBase& leg) : leg_(leg) {}
  std::optional<double> trade_of_sheet(double price, double sheet) const override;
  std::optional<double> amount_of_sheet(double price, double sheet) const override;
  std::optional<double> amount_of_trade(double price, double trade) const override;
  std::optional<double> sheet_of_trade(double price, double trade) const override;
  std::optional<double> trade_of_amount(double price, double amount) const override;

 private:
  const dao_v2::common::order_base::OrderBase& leg_;
};

// One leg at the end of a closing: its book, conversions, unit and the
// result of its closing orders (null: none placed).
struct ClosedLeg {
  DirectionBook& book;
  const LegUnits& units;
  BookingUnit unit;
  const Json& response;
};

// What the second leg of a closing gives up of its open figures.
enum class Unwind {
  // What it closed itself.
  own_fill,
  // What the first leg's closed sheets were worth in each set (the open,
  // the real), valued at the second leg's own average of that set.
  first_value,
  // The coin the first leg's closed sheets stood for in each set, valued
  // likewise.
  first_coin,
};

// The end of a closing. Each leg that filled gives up what it closed, its
// open figures valued at their average price while all four (sheet total,
// currency, coin, price) are above 0 and its real figures at theirs while
// all four are above 0; a conversion without a result counts 0. The averages
// stay. With an `unwind` by the first leg, the second leg's own fill only
// lets it give up at all: each of its sets gives up the first leg's figure
// of that set, when that set gave up anything. Then, once either leg's open
// sheet total is 0 or less, both legs' open and real figures and `open_use`
// are cleared, the first leg's before the second's.
void settle_close(const ClosedLeg& first, const ClosedLeg& second, const Places& places,
                  Unwind unwind = Unwind::own_fill);

// A balancing close's fill taken off the leg's real, then open figures (each
// valued at its own average price) and its held position: by the filled
// sheets, or for a leg counted by value by the fill's quote value. The
// averages stay and nothing is floored at 0. Every conversion is made before
// a figure changes: without an average price or a conversion's result it
// raises std::runtime_error and writes nothing.
void write_off(DirectionBook& book, const LegUnits& units, BookingUnit unit, const Fill& fill,
               const Places& places);

}  // namespace dao_v2::strategy::common::pair_booking
