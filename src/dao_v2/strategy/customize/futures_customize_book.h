// The futures strategy's own position book: one record per side
// {price, amount, sheet, trade, balance, fee, ucl} and per side three
// counters (open sheets, position, open balance), changed fill by fill.
//
// These are plain functions over the book, with no wait and no report, so
// that one fill's change is applied whole between two suspension points of
// the fill check; the strategy writes the realised result they hand back
// into its records.
//
// Numbers are doubles. Sheets round to the pair's amount places, prices to
// its price places, values, coin amounts, fees and results to the asset
// places, each to the nearest with ties to even; in every formula the product
// comes before the division. Fees are signed balance changes (a fee paid is
// negative), so results add them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/json.h"

namespace dao_v2::strategy::customize::futures_book {

using lib::Json;

inline constexpr std::string_view LONG = "long";
inline constexpr std::string_view SHORT = "short";

struct Places {
  int amount = 0;
  int price = 0;
  int asset = 8;
};

// The three counters of one side, as the strategy keeps them.
struct Counters {
  double& open_sheet;
  double& position;
  double& open_balance;
};

// The book: the records by side name and both sides' counters.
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

// A record field as a number; 0 when missing or unreadable.
double figure(const Json& record, const char* key);

// The side's record when it holds one (a map); none otherwise.
Json* record_of(Json& positions, std::string_view side);

// The result of closing book value `book_value` against market value
// `market_value`, plus the two fee figures: on the long side what is
// received less what was paid, on the short side the reverse.
double realised(bool long_closed, double book_value, double market_value, double fee_a, double fee_b, int asset);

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

}  // namespace dao_v2::strategy::customize::futures_book
