/*
 * Turns the JSON results of filled leg orders into the running figures of a DirectionBook: values,
 * coins, sheets and average prices. book_open adds an opening fill; book_close lowers the held
 * sheets and adds to the closing figures, but leaves the open figures alone. Those come down in
 * settle_close, which takes both legs of a closing together, or in write_off for a balancing fill
 * on one leg. Both value what leaves at the average opening price, through the LegUnits
 * conversions. Sums are rounded at each step to the Places of their kind.
 */
#include "dao_v2/strategy/common/hedge/pair_booking.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "lib/decimal_util.h"
#include "lib/number_util.h"

namespace dao_v2::strategy::common::pair_booking {

namespace {

using lib::number_util::plain_round;

// A missing key throws, so a malformed result is not mistaken for a zero fill. A key that is there
// but yields no number counts as 0.
double figure(const Json& response, const char* key) {
  const auto it = response.find(key);
  if (it == response.end()) throw std::invalid_argument(std::string("leg result without ") + key);
  return lib::number_util::get_number(*it, 0.0).value_or(0);
}

double add(double left, double right, int places) { return plain_round(left + right, places); }
double sub(double left, double right, int places) { return plain_round(left - right, places); }
// Currency over coin, so 300 for 2 coins gives 150. Without coins there is no average, and the
// result is empty instead of a division by zero.
std::optional<double> average(double currency, double coin, int places) {
  if (coin == 0) return std::nullopt;
  return plain_round(currency / coin, places);
}

// What a fill adds to the leg's sheet figures, and at which places.
struct Counted {
  double quantity;
  int places;
};
// A leg kept by value counts what the fill was worth, at the assets places; otherwise its sheets
// count, at the amount places. Quantity and places must travel together, or a sum is rounded on
// the wrong grid.
Counted counted(BookingUnit unit, const Fill& fill, const Places& places) {
  if (unit == BookingUnit::value) return {fill.use, places.assets};
  return {fill.sheet, places.amount};
}

// An empty result is left for the caller to judge: give_up and give_up_by read it as 0, write_off
// throws.
std::optional<double> result(const lib::decimal_util::Value& value) { return lib::decimal_util::finite_double(value); }

}  // namespace

Places places_of(const hedging_base::HedgingBase& hedge) {
  return {hedge.amount_precision, hedge.assets_precision, hedge.price_precision};
}

// Empty means nothing was filled. The amount and the use are looked up only once the sheets are
// above 0, so a zero fill may lack them while a real one throws without them.
std::optional<Fill> fill_of(const Json& response) {
  if (!response.is_object()) return std::nullopt;
  const double sheet = figure(response, "sheet");
  if (!(sheet > 0)) return std::nullopt;
  return Fill{sheet, figure(response, "amount"), figure(response, "use")};
}

double fee_of(const Json& response) { return figure(response, "fee"); }

// ---- opening and closing fills ----

bool book_open(DirectionBook& book, const Json& response, const LegBooking& leg, const Places& places,
               bool is_cal_fee) {
  const std::optional<Fill> fill = fill_of(response);
  if (!fill) return false;
  // Read before the first change to the book: a result without its fee throws here and leaves the
  // figures as they were. A leg with no fee asset needs no such key.
  const double fee = leg.fee == FeeAsset::none ? 0 : fee_of(response);
  const Counted by_unit = counted(leg.unit, *fill, places);
  const double quantity = by_unit.quantity;
  const int quantity_places = by_unit.places;
  // The real figures follow only while they cover the whole position.
  const bool is_cal = (book.open_sheet > 0 && book.real_open_sheet > 0) || book.open_sheet == 0;
  // The fee into the figure of its asset and the sheet figures, each sum rounded on its own.
  const auto take_fee = [&](double& currency, double& coin, double& sheets) {
    // The fee is added with the sign it comes with, so a negative one lowers the figures.
    if (leg.fee == FeeAsset::none) return;
    if (leg.fee == FeeAsset::coin) {
      coin = add(coin, fee, places.amount);
    } else {
      currency = add(currency, fee, places.assets);
    }
    sheets = add(sheets, fee, quantity_places);
  };

  book.open_currency = add(book.open_currency, fill->use, places.assets);
  book.open_coin = add(book.open_coin, fill->amount, places.amount);
  book.sheet = add(book.sheet, quantity, quantity_places);
  // is_cal had to be taken before this sum: once a first fill has raised open_sheet, the test
  // would ask for real sheets that do not exist yet, and the real figures would never start.
  book.open_sheet = add(book.open_sheet, quantity, quantity_places);
  if (is_cal_fee) {
    take_fee(book.open_currency, book.open_coin, book.open_sheet);
    // take_fee reaches only the sheet figure passed to it, so the held sheets get the fee
    // separately.
    if (leg.fee != FeeAsset::none) book.sheet = add(book.sheet, fee, quantity_places);
  }
  // Averaged after the fee: 100 paid for 1 coin with a coin fee of -0.01 gives 100 / 0.99, or
  // 101.01 at two places.
  book.open_price = average(book.open_currency, book.open_coin, places.price);
  book.open_use = leg.open_use == OpenUse::value ? add(book.open_use, fill->use, places.assets)
                                                 : add(book.open_use, fill->amount, places.amount);
  // The now_open figures take the bare fill, without the fee, whatever is_cal_fee says.
  book.now_open_currency = add(book.now_open_currency, fill->use, places.assets);
  book.now_open_coin = add(book.now_open_coin, fill->amount, places.amount);
  book.now_open_sheet = add(book.now_open_sheet, quantity, quantity_places);
  book.now_open_price = average(book.now_open_currency, book.now_open_coin, places.price);
  // Still a booked fill. A position with 5 open sheets and 0 real ones stops here, since real
  // figures started now would cover only part of it.
  if (!is_cal) return true;
  book.real_open_currency = add(book.real_open_currency, fill->use, places.assets);
  book.real_open_coin = add(book.real_open_coin, fill->amount, places.amount);
  book.real_open_sheet = add(book.real_open_sheet, quantity, quantity_places);
  // The real figures take the fee regardless of is_cal_fee, which governs the open ones only.
  take_fee(book.real_open_currency, book.real_open_coin, book.real_open_sheet);
  book.real_open_price = average(book.real_open_currency, book.real_open_coin, places.price);
  return true;
}

bool book_close(DirectionBook& book, const Json& response, const LegBooking& leg, const Places& places) {
  const std::optional<Fill> fill = fill_of(response);
  if (!fill) return false;
  const auto [quantity, quantity_places] = counted(leg.unit, *fill, places);
  book.sheet = sub(book.sheet, quantity, quantity_places);
  // With the floor, closing 5 of 3 held leaves 0; without it the figure goes to -2.
  if (leg.held_floor) book.sheet = std::max(0.0, book.sheet);
  book.close_sheet = add(book.close_sheet, quantity, quantity_places);
  book.close_currency = add(book.close_currency, fill->use, places.assets);
  book.close_coin = add(book.close_coin, fill->amount, places.amount);
  book.close_price = average(book.close_currency, book.close_coin, places.price);
  return true;
}

// ---- conversions ----

std::optional<double> OrderUnits::trade_of_sheet(double price, double sheet) const {
  return result(leg_.cal_trade(price, sheet));
}
std::optional<double> OrderUnits::amount_of_sheet(double price, double sheet) const {
  return result(leg_.cal_amount(price, sheet));
}
std::optional<double> OrderUnits::amount_of_trade(double price, double trade) const {
  // The second argument is the sheet count in the two conversions above; nullptr leaves it out, so
  // the leg works from the value given third.
  return result(leg_.cal_amount(price, nullptr, trade));
}
std::optional<double> OrderUnits::sheet_of_trade(double price, double trade) const {
  return result(leg_.cal_sheet(price, nullptr, trade));
}
std::optional<double> OrderUnits::trade_of_amount(double price, double amount) const {
  return result(leg_.cal_trade(price, nullptr, amount));
}

// By default a leg has neither conversion. give_up_by reads the empty result as 0, so a second leg
// unwound by coin needs trade_of_amount, and one not kept by value needs sheet_of_trade.
std::optional<double> LegUnits::sheet_of_trade(double, double) const { return std::nullopt; }
std::optional<double> LegUnits::trade_of_amount(double, double) const { return std::nullopt; }

// ---- the end of a closing ----

namespace {

// The figures of one set: the open or the real ones.
struct OpenSet {
  // References into the book, so a const OpenSet still changes it. The price is read-only: taking
  // something off does not recompute the average.
  double& sheet;
  double& currency;
  double& coin;
  const std::optional<double>& price;
};

// What one set gave up: its value and its coin (0 when it gave up nothing).
struct GivenUp {
  double trade = 0;
  double amount = 0;
};

// All four must be above 0. This also guarantees that the price holds a value before the callers
// dereference it.
bool gives_up(const OpenSet& set) {
  return set.sheet > 0 && set.currency > 0 && set.coin > 0 && set.price.value_or(0) > 0;
}

void take_off(const OpenSet& set, const ClosedLeg& leg, double sheets, const GivenUp& given, const Places& places) {
  // A leg kept by value has a value in its sheet figure, so the value given up comes off, not the
  // sheet count. Nothing stops at 0 here; settle_close takes a figure at or below 0 as closed out.
  set.sheet = leg.unit == BookingUnit::value ? sub(set.sheet, given.trade, places.assets)
                                             : sub(set.sheet, sheets, places.amount);
  set.currency = sub(set.currency, given.trade, places.assets);
  set.coin = sub(set.coin, given.amount, places.amount);
}

// What a leg closed, valued at the set's average price, off the set.
GivenUp give_up(const OpenSet& set, const ClosedLeg& leg, double closed, const Places& places) {
  if (!gives_up(set)) return {};
  const double price = *set.price;
  // Valued at the average and not at the closing price, which keeps the average of the rest: 5
  // coins for 500, less 2 coins at 100, leaves 3 for 300.
  const GivenUp given{leg.units.trade_of_sheet(price, closed).value_or(0),
                      leg.units.amount_of_sheet(price, closed).value_or(0)};
  take_off(set, leg, closed, given, places);
  return given;
}

// The first leg's value (or coin) of a set, valued at this set's average
// price, off the set; nothing when the first leg's set gave up nothing.
void give_up_by(const OpenSet& set, const ClosedLeg& leg, const GivenUp& first, Unwind unwind,
                const Places& places) {
  const bool by_value = unwind == Unwind::first_value;
  if (!((by_value ? first.trade : first.amount) > 0) || !gives_up(set)) return;
  const double price = *set.price;
  GivenUp given;
  // One figure is copied from the first leg and the other derived at this set's price. If the
  // first gave up 1000 and coins are value over price, an average of 50 takes off 20 coins.
  if (by_value) {
    given.trade = first.trade;
    given.amount = leg.units.amount_of_trade(price, first.trade).value_or(0);
  } else {
    given.amount = first.amount;
    given.trade = leg.units.trade_of_amount(price, first.amount).value_or(0);
  }
  const double sheets = leg.unit == BookingUnit::value ? given.trade
                                                       : leg.units.sheet_of_trade(price, given.trade).value_or(0);
  take_off(set, leg, sheets, given, places);
}

// A side closed out: both sets and open_use back to 0, the rest kept.
void clear_open(DirectionBook& book) {
  for (double DirectionBook::*figure : {&DirectionBook::open_sheet, &DirectionBook::open_currency,
                                        &DirectionBook::open_coin, &DirectionBook::open_use,
                                        &DirectionBook::real_open_coin, &DirectionBook::real_open_currency,
                                        &DirectionBook::real_open_sheet}) {
    book.*figure = 0;
  }
  book.open_price = 0.0;
  book.real_open_price = 0.0;
}

}  // namespace

// The order of the legs matters: the first is settled before the second, which may follow what the
// first gave up. Either leg may lack a fill and is then skipped.
void settle_close(const ClosedLeg& first, const ClosedLeg& second, const Places& places, Unwind unwind) {
  // What each of the first leg's sets gave up, the open one and the real one.
  GivenUp first_open;
  GivenUp first_real;
  for (const ClosedLeg* leg : {&first, &second}) {
    const std::optional<Fill> fill = fill_of(leg->response);
    if (!fill) continue;
    DirectionBook& b = leg->book;
    const OpenSet open{b.open_sheet, b.open_currency, b.open_coin, b.open_price};
    const OpenSet real{b.real_open_sheet, b.real_open_currency, b.real_open_coin, b.real_open_price};
    // Here the second leg's own fill size is not used; it only had to exist. If the first leg
    // filled nothing, both shares are 0 and this leg's sets stay as they are.
    if (leg == &second && unwind != Unwind::own_fill) {
      give_up_by(open, *leg, first_open, unwind, places);
      give_up_by(real, *leg, first_real, unwind, places);
      continue;
    }
    // Each set by its own average: a carried-over position has open figures without real ones.
    const GivenUp open_given = give_up(open, *leg, fill->sheet, places);
    const GivenUp real_given = give_up(real, *leg, fill->sheet, places);
    if (leg == &first) {
      first_open = open_given;
      first_real = real_given;
    }
  }
  // One side at or below 0 ends the position for both: with 0 left on the first and 0.3 on the
  // second, the 0.3 is cleared too. This is tested even when neither leg had a fill.
  if (first.book.open_sheet > 0 && second.book.open_sheet > 0) return;
  clear_open(first.book);
  clear_open(second.book);
}

// ---- a balancing close ----

void write_off(DirectionBook& book, const LegUnits& units, BookingUnit unit, const Fill& fill,
               const Places& places) {
  // The value and the coin a set gives up, at its average price.
  struct Share {
    double trade;
    double amount;
  };
  const auto share = [&](const std::optional<double>& price, const char* set) -> Share {
    std::optional<double> trade;
    std::optional<double> amount;
    if (price) {
      // A leg kept by value gives up the fill's own value, the same for both sets; only the coin
      // then depends on the average.
      trade = unit == BookingUnit::value ? std::optional<double>(fill.use) : units.trade_of_sheet(*price, fill.sheet);
      amount = unit == BookingUnit::value ? units.amount_of_trade(*price, fill.use)
                                          : units.amount_of_sheet(*price, fill.sheet);
    }
    if (!trade || !amount) throw std::runtime_error(std::string("balancing fill without a value at the ") + set +
                                                    " average price; nothing booked");
    return {*trade, *amount};
  };
  // Both shares are worked out before the first subtraction, so a missing real or open price
  // throws with the book unchanged.
  const Share real = share(book.real_open_price, "real");
  const Share open = share(book.open_price, "open");
  const auto [quantity, quantity_places] = counted(unit, fill, places);
  book.real_open_coin = sub(book.real_open_coin, real.amount, places.amount);
  book.real_open_currency = sub(book.real_open_currency, real.trade, places.assets);
  book.real_open_sheet = sub(book.real_open_sheet, quantity, quantity_places);
  book.open_coin = sub(book.open_coin, open.amount, places.amount);
  book.open_currency = sub(book.open_currency, open.trade, places.assets);
  book.open_sheet = sub(book.open_sheet, quantity, quantity_places);
  // The held sheets fall along with both sets. The averages and closing figures stay, and nothing
  // is floored at 0 or cleared.
  book.sheet = sub(book.sheet, quantity, quantity_places);
}

}  // namespace dao_v2::strategy::common::pair_booking
