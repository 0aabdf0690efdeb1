// The ledger of futures-side bookings that the customized strategy and the
// follower share: how a contract is counted (linear, inverse), the result of
// closing a long or a short, the two-sided book of one-side records with its
// counters and the one-way reversal, and the contracts and margin reserved
// per order id.
//
// Plain functions over the records, with no wait and no report, so that one
// booking is applied whole between two suspension points of a fill check;
// the strategy writes the results they hand back into its own records.
//
// Numbers are doubles. Sheets (contracts) round to the pair's amount places,
// prices to its price places, values, coin amounts, margins, fees and results
// to the asset places, each to the nearest with ties to even; in every share
// the product comes before the division. Fees are signed balance changes (a
// fee paid is negative), so results add them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/json.h"

namespace dao_v2::strategy::common::position_book {

using lib::Json;

struct Places {
  int amount = 0;
  int price = 0;
  int asset = 8;
};

// ---- figures ----

// A record field (or a fill's) as a number; 0 when missing or unreadable.
double figure(const Json& record, const char* key);
// A text field; the empty text when missing or no text.
std::string text(const Json& record, const char* key);
// The same of a field already found (nullptr when the record lacks it).
double figure_at(const Json* field);
std::string text_at(const Json* field);

// `value` to `places`, to the nearest with ties to even.
double rounded(double value, int places);
// The share `part` of `whole` of `value`: the product first, then the division.
double share(double value, double part, double whole, int places);

// ---- contracts ----

// How a contract is counted: in the coin (values, margin and results in the
// quote currency), in the quote currency (the same in the coin), or neither.
enum class Kind { linear, inverse, other };

// A contract valued in the coin: its unit is the quote currency.
bool valued_in_coin(const std::optional<std::string>& currency_key, const std::optional<std::string>& unit);
// The kind of a pair from its coin, quote currency and contract unit.
Kind contract_kind(const std::optional<std::string>& coin_key, const std::optional<std::string>& currency_key,
                   const std::optional<std::string>& unit);

// The fee of a fill's figures, in the currency results are counted in
// ("cal_currency" linear, "cal_coin" inverse); none booked for other kinds.
double fee_of(const Json& details, Kind kind);
// The margin a fill of traded value `use` and coin amount `amount` holds at
// `leverage`: the value (linear) or the amount (inverse) by the leverage.
double margin_of(Kind kind, double use, double amount, double leverage, int asset);

// What closing a position opened at `opened` gives at `closed`: on the long
// side what is received less what was paid, on the short side the reverse.
double gross(bool long_closed, double opened, double closed);
// The same with its two fee figures added, rounded once.
double realised(bool long_closed, double opened, double closed, double fee_a, double fee_b, int asset);
// The result of a close by contract kind, rounded, fees left out: a linear
// contract settles the traded values, an inverse one the coin amounts (its
// long gains when the close takes fewer coins); other kinds give 0.
double result_of(Kind kind, bool long_closed, double opened_value, double closed_value, double opened_amount,
                 double closed_amount, int asset);

// ---- what is reserved per order id ----

// Adds a reservation of `sheet` contracts to `order_sheet`; with an order id
// it is kept under that id in `order_sheet_list`.
void reserve(Json& record, double sheet, int amount_places);
void keep_reservation(Json& record, const std::string& one_id, double sheet);
// The contracts reserved for an order: its entry in `order_sheet_list`, else
// (a record of an earlier run that kept none) `fallback`.
double reserved_sheet(const Json& record, const std::string& one_id, double fallback);
// Gives `sheet` reserved contracts back (never below 0).
void release(Json& record, double sheet, int amount_places);
// Gives back the whole reservation of an ended order (`fallback` when the
// record kept none under its id) and forgets the id.
void release_order(Json& record, const std::string& one_id, double fallback, int amount_places);

// Reserves `margin` for the opening order `one_id`: it joins `total_margin`
// (the strategy's) and is kept under the id in `margin_list`, the id in `open_id`.
void reserve_margin(Json& record, const std::string& one_id, double margin, double& total_margin, int asset);
// Settles an ended opening order: its reservation leaves `total_margin`, the
// margin its fill uses joins both totals, and the id leaves `open_id` and
// `margin_list`.
void settle_margin(Json& record, const std::string& one_id, double use_margin, double& total_margin, int asset);

// The entry of `key` in a map field of the record, erased; no map or no entry is no error.
void erase_entry(Json& record, const char* field, const std::string& key);

// ---- the two-sided book ----

inline constexpr std::string_view LONG = "long";
inline constexpr std::string_view SHORT = "short";

// The three counters of one side, as the strategy keeps them.
struct Counters {
  double& open_sheet;
  double& position;
  double& open_balance;
};

// The book: one record per side name {price, amount, sheet, trade, balance,
// fee, ucl} and both sides' counters.
struct Book {
  Json& positions;
  Counters long_side;
  Counters short_side;
  Places places;

  Counters& counters(bool is_long) { return is_long ? long_side : short_side; }
};

// One priced fill: sheets, coin amount, traded value, settlement value and fee.
struct Fill {
  double sheet = 0;
  double amount = 0;
  double use = 0;
  double balance = 0;
  double fee = 0;
};

// A fresh record of one side, every figure the integer 0.
Json zero_record();

// The side's record when it holds one (a map); none otherwise.
Json* record_of(Json& positions, std::string_view side);

// Takes `sheet` sheets out of the side's counters; when the open sheets or
// the position reach 0 or below, all three go to 0, else the open balance
// shrinks by the position's share.
void take_from_counters(Counters counters, double sheet, const Places& places);

// The share of `taken` sheets of a record's trade, balance, fee and amount.
struct Shares {
  double trade = 0;
  double balance = 0;
  double fee = 0;
  double amount = 0;
};
Shares shares_of(const Json& record, double taken, int asset);

// Takes `taken` sheets and their shares out of `record`, scales its `ucl`
// (when it has one) by what is left, and prices what is left; a record left
// without coin amount gets price 0, and with `clear_ucl_when_empty` ucl 0 too.
void take_out(Json& record, const Shares& shares, double taken, const Places& places, bool clear_ucl_when_empty);

// A closing fill: out of the short record for a buy (`side` "bid"), out of
// the long one otherwise, then out of the side's counters. The fill's
// realised result; none when the side had no record.
std::optional<double> book_closing_fill(Book& book, const std::string& side, const Fill& fill);

// What an opening fill gives back: the realised result when it closed
// something of the opposite side, and whether it started a new position on
// a side whose record held no sheets.
struct Opening {
  std::optional<double> win;
  bool add_stop_config = false;
};
// An opening fill: onto the long side for a buy (`side` "bid"), onto the
// short side otherwise. In one-way mode (`one_way`) a fill against a held
// opposite side first closes it; what is left over, if anything, opens.
Opening book_opening_fill(Book& book, const std::string& side, const Fill& fill, bool one_way);

// The settlement of a clean close of the whole side `long_side` by
// `cache_sheet` sheets (what the book held when the close was ordered),
// valued `close_balance` with fee `close_fee`, however much the exchange
// filled: the counters first, then the record. Gives the realised result.
double settle_clean_close(Book& book, bool long_side, double cache_sheet, double close_balance, double close_fee);

}  // namespace dao_v2::strategy::common::position_book
