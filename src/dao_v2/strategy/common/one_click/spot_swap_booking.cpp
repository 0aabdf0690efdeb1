/*
 * Books the answers of a spot leg and a swap leg into their running figures: what is open, what
 * has been closed, and the currency each leg has come to. An answer is first read in full by take,
 * through fill_of, and an answer without a filled sheet changes nothing. Openings then add to the
 * open figures, while closings add to the close totals, shrink the open figures and work out the
 * realised result. Accounting selects the v2 or the v1 method and the decimal places. Closings
 * finish with settle_close_figures, which relies on the open sheets already being up to date.
 */
#include "dao_v2/strategy/common/one_click/spot_swap_booking.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "lib/decimal_util.h"
#include "lib/number_util.h"

namespace dao_v2::strategy::common::spot_swap_booking {

namespace du = lib::decimal_util;

namespace arithmetic {

// The sum, difference and product helpers turn a result that finite_double rejects into 0, so such
// a value never enters the figures. dec_div passes the empty result on, because its callers
// differ: reprice keeps the old price and settle_close_figures takes 0.
double dec_add(double left, double right, int places) {
  return du::finite_double(du::add(left, right, places, false, false, true)).value_or(0);
}
double dec_sub(double left, double right, int places) {
  return du::finite_double(du::sub(left, right, places, false, false, true)).value_or(0);
}
double dec_mul(double left, double right, int places) {
  return du::finite_double(du::mul(left, right, places, false, false, true)).value_or(0);
}
std::optional<double> dec_div(double left, double right, int places) {
  return du::finite_double(du::div_not_none(left, right, places, false, false, true));
}
// For expressions first worked out in plain doubles and then rounded once, where the dec_ helpers
// round a single operation.
double float_round(double value, int places) { return lib::number_util::plain_round(value, places); }

}  // namespace arithmetic

using arithmetic::dec_add;
using arithmetic::dec_div;
using arithmetic::dec_mul;
using arithmetic::dec_sub;
using arithmetic::float_round;

namespace {

double as_double(const du::Value& value) { return du::finite_double(value).value_or(0); }

// The average open price of what the leg holds; without coin it keeps the price it had.
void reprice(LegFigures& leg, const Places& places) {
  // Besides avoiding a division by zero, this keeps the last open price available after the leg
  // has been emptied.
  if (leg.open_coin == 0) return;
  if (const std::optional<double> price = dec_div(leg.open_currency, leg.open_coin, places.price)) {
    leg.open_price = *price;
  }
}

// The open price, the open fees and currency_now are left alone; only the holding itself is
// emptied.
void clear_open(LegFigures& leg) {
  leg.open_sheet = 0;
  leg.open_currency = 0;
  leg.open_coin = 0;
}

void clear_close(LegFigures& leg) {
  leg.close_coin = 0;
  leg.close_currency = 0;
  leg.close_price = 0;
}

// A missing or null key is an allowed absence and gives none. A value that is present but
// unreadable throws, so it can't pass for an absent one.
std::optional<double> optional_number(const Json& response, const char* key) {
  const auto found = response.find(key);
  if (found == response.end() || found->is_null()) return std::nullopt;
  const std::optional<double> value = du::finite_double(*found);
  if (!value) throw std::runtime_error(std::string("leg answer with an unreadable ") + key);
  return value;
}

double required(const std::optional<double>& value, const char* key) {
  if (!value) throw std::runtime_error(std::string("leg answer without ") + key);
  return *value;
}

void add_close_totals(LegFigures& leg, const Fill& fill, const Places& places) {
  // Both totals keep the value places, the coin's too.
  leg.close_coin = float_round(leg.close_coin + fill.amount, places.assets);
  leg.close_currency = float_round(leg.close_currency + fill.use, places.assets);
}

// The fee and rebate a "v1" booking takes from the answer at once.
struct AnswerFee {
  // When false, the fee and rebate stay 0 and the booking functions leave them out.
  bool books = false;
  double fee = 0;
  double rebate = 0;
};

// An answer as a booking reads it, everything it needs read before anything changes.
struct Taken {
  Fill fill;
  AnswerFee answer_fee;
};
// All checks that can reject an answer's fee, rebate or funding price happen here, before a figure
// is touched, so a bad answer does not leave a leg half booked. The coin-side spot close passes
// reads_rebate as false because it books only the fee.
std::optional<Taken> take(const Json& response, const Accounting& accounting, bool reads_rebate = true) {
  const std::optional<Fill> fill = fill_of(response);
  if (!fill) return std::nullopt;
  Taken taken{*fill, {}};
  // Funding coin sold is valued at the fill's price.
  if (fill->use_fund.value_or(0) != 0) required(fill->price, "price");
  taken.answer_fee.books = !accounting.v2 && accounting.rules.v1_books_answer_fee;
  if (taken.answer_fee.books) {
    taken.answer_fee.fee = required(fill->fee, "fee");
    if (reads_rebate) taken.answer_fee.rebate = required(fill->rebate, "rebate");
  }
  return taken;
}

// A close's realised result into the leg's currency, then a "v1" answer's fee and rebate.
void book_result(LegFigures& leg, double win, const AnswerFee& answer_fee, const Places& places) {
  leg.currency_now = dec_add(leg.currency_now, win, places.assets);
  if (!answer_fee.books) return;
  // Fee and rebate are added with the sign the answer gives them. With a win of 0, a fee of -0.5
  // and a rebate of 0.1, a currency of 100 becomes 99.6.
  leg.currency_now = dec_add(leg.currency_now, answer_fee.fee, places.assets);
  leg.currency_now = dec_add(leg.currency_now, answer_fee.rebate, places.assets);
}

// The contracts a buy-back leaves, valued at the open price.
struct LeftOpen {
  double sheet = 0;
  double amount = 0;
  double trade = 0;
};
// Reads the swap before anything is taken off it, and values the rest at the open price, not the
// fill's. With 10 contracts open, buying back 4 leaves 6; buying back 12 leaves -2, which callers
// must bring back to nothing.
LeftOpen left_open(const LegFigures& swap, const LegUnits& units, double sheet, const Places& places) {
  LeftOpen left;
  left.sheet = dec_sub(swap.open_sheet, sheet, places.amount);
  left.amount = units.amount_of_sheet(swap.open_price, left.sheet);
  left.trade = units.trade_of_sheet(swap.open_price, left.sheet);
  return left;
}
// The swap holds what the buy-back left; nothing once that is none or less.
void hold_left(LegFigures& swap, const LeftOpen& left) {
  swap.open_sheet = left.sheet;
  swap.open_coin = left.amount;
  swap.open_currency = left.trade;
  // An overshooting buy-back has just stored a negative sheet, so the test comes after the
  // assignments.
  if (swap.open_sheet <= 0) clear_open(swap);
}

// A close's answer read and added to the closing leg's totals; none: nothing filled.
std::optional<Taken> take_close(LegFigures& closing, const Json& response, const Accounting& accounting,
                                bool reads_rebate = true) {
  std::optional<Taken> taken = take(response, accounting, reads_rebate);
  // The totals grow here, but the average close price does not follow until settle_close_figures
  // runs, so each closing has to end with that call.
  if (taken) add_close_totals(closing, taken->fill, accounting.places);
  return taken;
}

// Adds the fill as it was executed, with no fee taken off, and then averages the open price over
// the old and new holding.
void add_gross(LegFigures& leg, const Fill& fill, const Places& places) {
  leg.open_currency = dec_add(leg.open_currency, fill.use, places.assets);
  leg.open_coin = dec_add(leg.open_coin, fill.amount, places.amount);
  leg.open_sheet = dec_add(leg.open_sheet, fill.sheet, places.amount);
  reprice(leg, places);
}


// A "v1" answer's swap fee, paid in the coin the spot leg holds: it leaves
// the spot holding and, at the spot's open price, its value and the leg's currency.
void charge_answer_fee_to_spot(const Legs& legs, const AnswerFee& answer_fee, const Places& places) {
  if (!answer_fee.books) return;
  LegFigures& spot = legs.spot;
  // The rebate offsets the fee in coin. A fee of -0.002 and a rebate of 0.0005 give -0.0015; for a
  // leg valued at price times amount, that is -3 at an open price of 2000.
  const double diff_coin = dec_add(answer_fee.fee, answer_fee.rebate, places.amount);
  spot.open_coin = dec_add(spot.open_coin, diff_coin, places.amount);
  spot.open_sheet = legs.spot_units.sheet_of_amount(spot.open_price, spot.open_coin, true);
  const double diff_trade = legs.spot_units.trade_of_amount(spot.open_price, diff_coin);
  spot.open_currency = dec_add(spot.open_currency, diff_trade, places.assets);
  // The open value and the leg's currency move by the same amount, so the fee shows up as a loss
  // at once and not only when the spot is sold.
  spot.currency_now = dec_add(spot.currency_now, diff_trade, places.assets);
  reprice(spot, places);
}

// The spot holding shrunk by the share `close_amount` took of its coin pool
// (its coin net of the coin fees, the swap's coin fee too when given); the
// fees scale with it. Returns the realised result booked into the currency.
double spot_close_pro_rata(LegFigures& spot, const LegUnits& spot_units, double* swap_coin_fee, double close_amount,
                           double use, const Places& places) {
  double total_amount = spot.open_coin + spot.open_coin_fee;
  if (swap_coin_fee) total_amount += *swap_coin_fee;
  total_amount = float_round(total_amount, places.amount);
  // Selling more than the pool holds leaves 0, never a negative share.
  double now_amount = std::max(dec_sub(total_amount, close_amount, places.amount), 0.0);
  // An empty pool has no share to compute. A total of 1 with 0 left avoids dividing by zero and
  // brings the scaled figures to 0.
  if (total_amount <= 0) {
    total_amount = 1;
    now_amount = 0;
  }
  // With 10 coins and a coin fee of -0.01 the pool is 9.99. Closing 4.995 leaves half of it, so 5
  // coins and a fee of -0.005 remain.
  const double now_open_coin = float_round(spot.open_coin * now_amount / total_amount, places.amount);
  const double now_open_sheet = spot_units.sheet_of_amount(spot.open_price, now_open_coin, true);
  const double now_open_currency = spot_units.trade_of_amount(spot.open_price, now_open_coin);
  const double now_coin_fee = float_round(spot.open_coin_fee * now_amount / total_amount, places.amount);
  const double now_currency_fee = float_round(spot.open_currency_fee * now_amount / total_amount, places.assets);
  // The open value that this sale releases. The remaining coin is valued at the old open price, so
  // reprice must not run before this point.
  const double open_trade = float_round(spot.open_currency - now_open_currency, places.assets);
  double win = dec_sub(use, open_trade, places.assets);
  // The part of the currency fee that belongs to the closed share is realised with it. If half of
  // 1000 is sold for 520, the win is 20; a currency fee of -2 shrinking to -1 lowers it to 19.
  win = float_round(win + spot.open_currency_fee - now_currency_fee, places.assets);
  spot.currency_now = dec_add(spot.currency_now, win, places.assets);
  spot.open_coin = now_open_coin;
  spot.open_coin_fee = now_coin_fee;
  spot.open_currency = now_open_currency;
  spot.open_currency_fee = now_currency_fee;
  // The swap's coin fee was part of the pool, so it shrinks by the same share; otherwise the next
  // close would count it in full again.
  if (swap_coin_fee) *swap_coin_fee = float_round(*swap_coin_fee * now_amount / total_amount, places.amount);
  spot.open_sheet = now_open_sheet;
  reprice(spot, places);
  return win;
}

// The coin the spot position still holds by the account's reading, beyond the
// initial coin and the unsold funding coin; none when the reading cannot be
// trusted (a read failed, or a zero reading while the swap is still open).
std::optional<double> coin_held(const Legs& legs, const FundingCoin& funding, const std::optional<CoinReading>& reading,
                                const Accounting& accounting) {
  // Both halves of the reading are needed; with either one absent the caller keeps the holding it
  // has booked.
  if (!reading || !reading->first || !reading->second) return std::nullopt;
  const Places& places = accounting.places;
  const double first = *reading->first;
  const double second = *reading->second;
  const bool wallet = accounting.rules.v1_coin_held == CoinHeld::wallet_and_spot;
  // Under the wallet rule the first reading alone must be positive, since the two are added.
  // Otherwise the second is subtracted from the first and both must be nonzero.
  const bool nonzero = wallet ? first > 0 : (first != 0 && second != 0);
  // While the swap is open, a zero is taken as a failed reading. Once the swap is flat, zero is a
  // believable holding and is accepted.
  if (legs.swap.open_sheet != 0 && !nonzero) return std::nullopt;
  const double now_coin = wallet ? dec_add(first, second, places.amount) : dec_sub(first, second, places.amount);
  double left_coin = dec_sub(now_coin, funding.left_coin, places.amount);
  // The wallet sum also contains the coin the swap leg started with. Readings of 8 and 4, with 0.5
  // funding coin and initial coins of 2 for the swap and 3 for the spot, leave 6.5.
  if (wallet) left_coin = dec_sub(left_coin, legs.swap.coin_init, places.amount);
  return std::max(dec_sub(left_coin, legs.spot.coin_init, places.amount), 0.0);
}

}  // namespace

// These conversions delegate to the leg's order and give 0 where its result is not a usable
// number. A nullptr argument marks the quantity that is not given, so that the order converts from
// the other one.
double OrderUnits::amount_of_sheet(double price, double sheet) const {
  return as_double(leg_.cal_amount(price, sheet));
}
double OrderUnits::trade_of_sheet(double price, double sheet) const {
  return as_double(leg_.cal_trade(price, sheet));
}
double OrderUnits::trade_of_amount(double price, double amount) const {
  return as_double(leg_.cal_trade(price, nullptr, amount));
}
double OrderUnits::amount_of_trade(double price, double trade) const {
  return as_double(leg_.cal_amount(price, nullptr, trade));
}
double OrderUnits::sheet_of_amount(double price, double amount, bool is_down) const {
  return as_double(leg_.cal_sheet(price, amount, nullptr, is_down));
}
double OrderUnits::sheet_of_trade(double price, double trade, bool is_down) const {
  return as_double(leg_.cal_sheet(price, nullptr, trade, is_down));
}
// No precision on the order gives none, which lets the caller tell an unset precision from zero
// places.
std::optional<int> OrderUnits::amount_places() const {
  if (!leg_.amount_precision) return std::nullopt;
  return static_cast<int>(*leg_.amount_precision);
}

// Turns a leg's answer into a Fill. Null and a sheet of zero or less both mean that nothing was
// filled; an answer of another kind than an object throws.
std::optional<Fill> fill_of(const Json& response) {
  if (response.is_null()) return std::nullopt;
  if (!response.is_object()) throw std::runtime_error("leg answer that is no record");
  Fill fill;
  fill.sheet = required(optional_number(response, "sheet"), "sheet");
  // Checked before amount and use are read, so an answer that filled nothing may lack them.
  if (fill.sheet <= 0) return std::nullopt;
  fill.amount = required(optional_number(response, "amount"), "amount");
  fill.use = required(optional_number(response, "use"), "use");
  static const std::pair<const char*, std::optional<double> Fill::*> optional_keys[] = {
      {"fee", &Fill::fee},           {"rebate", &Fill::rebate},         {"price", &Fill::price},
      {"use_fund", &Fill::use_fund}, {"win_amount", &Fill::win_amount}};
  // Absent keys stay none here; whether one is needed depends on the booking, so take and the
  // booking functions insist on it where they use it.
  for (const auto& [key, member] : optional_keys) fill.*member = optional_number(response, key);
  return fill;
}

// Returns false when nothing was filled, and the leg is then unchanged.
bool book_swap_open_usdt(LegFigures& swap, const Json& response, const Accounting& accounting) {
  const std::optional<Taken> taken = take(response, accounting);
  if (!taken) return false;
  add_gross(swap, taken->fill, accounting.places);
  // An opening realises nothing: only the answer's fee and rebate, where taken.
  if (taken->answer_fee.books) book_result(swap, 0, taken->answer_fee, accounting.places);
  return true;
}

bool book_spot_open(LegFigures& spot, const LegUnits& spot_units, const Json& response,
                    const Accounting& accounting) {
  const std::optional<Taken> taken = take(response, accounting);
  if (!taken) return false;
  const Places& places = accounting.places;
  const Fill& fill = taken->fill;
  const AnswerFee& answer_fee = taken->answer_fee;
  // Without an answer fee to book, the gross fill is all that is added, and currency_now stays as
  // it is.
  if (!answer_fee.books) {
    add_gross(spot, fill, places);
    return true;
  }
  // Demanded before the first change to the spot leg, because the fee below is valued at this
  // fill's price and not at the leg's average.
  const double fill_price = required(fill.price, "price");
  spot.open_currency = dec_add(spot.open_currency, fill.use, places.assets);
  spot.open_coin = dec_add(spot.open_coin, fill.amount, places.amount);
  // A buy's fee is taken in the coin received. Buying 1 coin for 2000 with a fee of -0.001 leaves
  // 0.999 coin. The fee is worth -2, so the open value is 1998 and the average price stays 2000.
  spot.open_coin = dec_add(spot.open_coin, answer_fee.fee, places.amount);
  // The sheet follows the coin received; the price before this fill is passed, a spot leg does not use it.
  spot.open_sheet = spot_units.sheet_of_amount(spot.open_price, spot.open_coin, true);
  const double fee_trade = spot_units.trade_of_amount(fill_price, answer_fee.fee);
  spot.open_currency = dec_add(spot.open_currency, fee_trade, places.assets);
  reprice(spot, places);
  // The rebate counts as quote currency: it goes into the leg's currency and touches neither the
  // coin nor the open price.
  spot.currency_now = dec_add(spot.currency_now, answer_fee.rebate, places.assets);
  spot.currency_now = dec_add(spot.currency_now, fee_trade, places.assets);
  return true;
}

bool book_swap_open_coin(const Legs& legs, const Json& response, const Accounting& accounting) {
  const std::optional<Taken> taken = take(response, accounting);
  if (!taken) return false;
  const Places& places = accounting.places;
  add_gross(legs.swap, taken->fill, places);
  // The swap keeps its gross figures, since the fee is paid from the coin that the spot leg holds.
  charge_answer_fee_to_spot(legs, taken->answer_fee, places);
  return true;
}

// Books a buy-back of the short swap and returns its realised result, or none if nothing was
// filled. The result is the open value released less what the buy-back cost: with 1000 open, 600
// left and 390 paid, the win is 10.
std::optional<double> book_swap_close_usdt(const Legs& legs, const Json& response, const Accounting& accounting) {
  LegFigures& swap = legs.swap;
  const std::optional<Taken> taken = take_close(swap, response, accounting);
  if (!taken) return std::nullopt;
  const Places& places = accounting.places;
  const Fill& fill = taken->fill;
  const LeftOpen left = left_open(swap, legs.swap_units, fill.sheet, places);
  double win = 0;
  if (accounting.v2) {
    double old_sheet = swap.open_sheet;
    double left_value = left.trade;
    double kept = left.sheet;
    // A swap with nothing open gets a divisor of 1 and nothing kept, so the fee shares come out as
    // 0 without a division by zero.
    if (old_sheet <= 0) {
      old_sheet = 1;
      kept = 0;
      left_value = 0;
    }
    // A buy-back beyond the open sheet leaves nothing open, never a negative
    // position; the contracts beyond it count at the open price, as "v1" counts them.
    kept = std::max(kept, 0.0);
    const double coin_fee = float_round(swap.open_coin_fee * kept / old_sheet, places.amount);
    const double currency_fee = float_round(swap.open_currency_fee * kept / old_sheet, places.assets);
    const double open_trade = dec_sub(swap.open_currency, left_value, places.assets);
    // The fee share of the contracts bought back is realised in this win; the rest stays with the
    // position for later closes.
    const double diff_currency_fee = float_round(swap.open_currency_fee - currency_fee, places.assets);
    win = dec_add(dec_sub(open_trade, fill.use, places.assets), diff_currency_fee, places.assets);
    swap.open_coin_fee = coin_fee;
    swap.open_currency_fee = currency_fee;
    swap.open_sheet = kept;
    swap.open_coin = legs.swap_units.amount_of_sheet(swap.open_price, kept);
    swap.open_currency = legs.swap_units.trade_of_sheet(swap.open_price, kept);
    reprice(swap, places);
  } else {
    win = dec_sub(dec_sub(swap.open_currency, left.trade, places.assets), fill.use, places.assets);
    hold_left(swap, left);
  }
  book_result(swap, win, taken->answer_fee, places);
  // Runs after the new open sheet is stored, because that is what decides whether the round is
  // over.
  settle_close_figures(swap, legs, accounting);
  return win;
}

std::optional<double> book_spot_close_usdt(const Legs& legs, const Json& response, const Accounting& accounting) {
  const Places& places = accounting.places;
  LegFigures& spot = legs.spot;
  const std::optional<Taken> taken = take_close(spot, response, accounting);
  if (!taken) return std::nullopt;
  const Fill& fill = taken->fill;
  double win = 0;
  if (accounting.v2) {
    // No swap coin fee is passed, so the pool consists of the spot's own coin and coin fee alone.
    win = spot_close_pro_rata(spot, legs.spot_units, nullptr, fill.amount, fill.use, places);
  } else {
    // A sale larger than the booked holding leaves zero coin, not a negative amount.
    spot.open_coin = std::max(dec_sub(spot.open_coin, fill.amount, places.amount), 0.0);
    const bool is_down = accounting.rules.v1_spot_sheet_down;
    const double now_trade = legs.spot_units.trade_of_amount(spot.open_price, spot.open_coin);
    // The proceeds less the open value released. Of 10 coins opened at 100, selling 4 for 420
    // leaves 600 open and gives 420 - 400 = 20.
    win = dec_sub(fill.use, dec_sub(spot.open_currency, now_trade, places.assets), places.assets);
    spot.open_sheet = legs.spot_units.sheet_of_amount(spot.open_price, spot.open_coin, is_down);
    spot.open_currency = now_trade;
    // The leg is emptied when the remaining coin converts to no sheet, even if a small coin amount
    // is left over.
    if (spot.open_sheet <= 0) clear_open(spot);
    // A "v1" answer's fee and rebate are both in the quote currency the sale received.
    book_result(spot, win, taken->answer_fee, places);
  }
  settle_close_figures(spot, legs, accounting);
  return win;
}

// Books a buy-back of a swap settled in coin. Its result is returned as a coin amount and an open
// value, and the swap's currency_now is not changed here.
std::optional<BuyBack> book_swap_close_coin(const Legs& legs, const Json& response, const Accounting& accounting) {
  const std::optional<Taken> taken = take_close(legs.swap, response, accounting);
  if (!taken) return std::nullopt;
  LegFigures& swap = legs.swap;
  const Places& places = accounting.places;
  const LeftOpen left = left_open(swap, legs.swap_units, taken->fill.sheet, places);
  BuyBack buy_back;
  // Coin gained: what the fill amounts to less the coin value released at the open price. With 1
  // coin open, 0.6 left and a fill of 0.42, the gain is 0.42 - 0.4 = 0.02.
  buy_back.win_amount = dec_sub(taken->fill.amount, dec_sub(swap.open_coin, left.amount, places.amount), places.amount);
  buy_back.change_trade = dec_sub(swap.open_currency, left.trade, places.assets);
  // Whatever the version, a buy-back of everything (or more) leaves nothing
  // open; the pair above still counts the whole fill.
  hold_left(swap, left);
  charge_answer_fee_to_spot(legs, taken->answer_fee, places);
  if (accounting.v2) reprice(swap, places);
  settle_close_figures(swap, legs, accounting);
  return buy_back;
}

// Books a spot sale that may also contain funding coin and coin won on the swap. The v2 method
// scales the booked holding down; the v1 method takes the new holding from the account reading.
std::optional<double> book_spot_close_coin(const Legs& legs, FundingCoin funding, const Json& response,
                                           const Accounting& accounting, const std::optional<CoinReading>& reading) {
  LegFigures& spot = legs.spot;
  const std::optional<Taken> taken = take_close(spot, response, accounting, false);
  if (!taken) return std::nullopt;
  const Fill& fill = taken->fill;
  const Places& places = accounting.places;
  const double use_fund = fill.use_fund.value_or(0);
  if (use_fund != 0) {
    // Must precede coin_held, which subtracts the unsold funding coin from the reading; the old
    // figure would make the spot holding come out too small.
    funding.left_coin = dec_sub(funding.left_coin, use_fund, places.amount);
    // Funding coin is credited at the fill's price: 0.1 sold at 2000 adds 200 to the funding
    // income.
    funding.income = dec_add(funding.income, dec_mul(use_fund, *fill.price, places.assets), places.assets);
  }
  double win = 0;
  if (accounting.v2) {
    // Only the spot's own coin may shrink the pool. A fill of 5.3 with 0.2 funding coin and 0.1
    // won on the swap closes 5.0.
    const double close_amount = float_round(fill.amount - use_fund - fill.win_amount.value_or(0), places.assets);
    win = spot_close_pro_rata(spot, legs.spot_units, &legs.swap.open_coin_fee, close_amount, fill.use, places);
  } else {
    const double before = spot.currency_now;
    const AnswerFee& answer_fee = taken->answer_fee;
    if (answer_fee.books) spot.currency_now = dec_add(spot.currency_now, answer_fee.fee, places.assets);
    spot.currency_now = dec_add(spot.currency_now, fill.use, places.assets);
    // Without a usable reading the open holding stays as booked, and only the proceeds and the fee
    // reach the currency.
    if (const std::optional<double> held = coin_held(legs, funding, reading, accounting)) {
      const double now_trade = legs.spot_units.trade_of_amount(spot.open_price, *held);
      const double diff_trade = dec_sub(spot.open_currency, now_trade, places.assets);
      // The proceeds went in whole above, so the open value that left the holding is taken out
      // here. With 500 received and 480 released, the currency rises by 20.
      spot.currency_now = dec_sub(spot.currency_now, diff_trade, places.assets);
      spot.open_coin = *held;
      spot.open_sheet = legs.spot_units.sheet_of_amount(spot.open_price, *held, false);
      spot.open_currency = now_trade;
    }
    // The win is the total change in the leg's currency, so an answer fee is already in it: the 20
    // becomes 19.5 with a fee of -0.5.
    win = dec_sub(spot.currency_now, before, places.assets);
  }
  settle_close_figures(spot, legs, accounting);
  return win;
}

// Brings the closing leg's average close price up to date and ends the round when the position is
// over. Both legs' open sheets must be final before the call.
void settle_close_figures(LegFigures& closing, const Legs& legs, const Accounting& accounting) {
  const bool swap_flat = legs.swap.open_sheet <= 0;
  const bool spot_flat = legs.spot.open_sheet <= 0;
  // Depending on the rule, the round ends as soon as one leg is flat, or only when both are. Until
  // then the close totals add up over several partial closes.
  const bool over = accounting.rules.reset_when_either_flat ? (swap_flat || spot_flat) : (swap_flat && spot_flat);
  if (over) {
    clear_close(legs.swap);
    clear_close(legs.spot);
  }
  // After a reset the closing leg's coin is 0 too, so no price is derived for it. Otherwise 820
  // received for 4 coins gives a close price of 205.
  if (closing.close_coin > 0) {
    closing.close_price = dec_div(closing.close_currency, closing.close_coin, accounting.places.price).value_or(0);
  } else {
    clear_close(closing);
  }
}

}  // namespace dao_v2::strategy::common::spot_swap_booking
