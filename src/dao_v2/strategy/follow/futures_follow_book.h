// The futures follower's bookings of one followed position record: an
// opening fill, a closing fill and the release of what a closing order
// reserved, the stop rules an opening sets, the mark of the open part and
// the history entry of a finished position.
//
// Plain functions over the record, with no wait and no report, so that one
// booking is applied whole between two suspension points of the order check;
// the follower sends the reports and writes the strategy's figures they hand
// back.
//
// Numbers are doubles. Contracts round to the pair's amount places, prices to
// its price places, values, coin amounts, margins and profits to the asset
// places, each to the nearest with ties to even; in every share the product
// comes before the division. Fees are signed (a fee paid is negative), so
// profits add them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "lib/json.h"

namespace dao_v2::strategy::follow::futures_follow_book {

using lib::Json;

// How a contract is counted: in the coin (margin and profit in the quote
// currency), in the quote currency (margin and profit in the coin), or
// neither (no profit and no margin are booked).
enum class Kind { linear, inverse, other };

// The kind of a pair from its coin, quote currency and contract unit.
Kind contract_kind(const std::optional<std::string>& coin_key, const std::optional<std::string>& currency_key,
                   const std::optional<std::string>& unit);

struct Places {
  int amount = 0;
  int price = 0;
  int asset = 8;
};

// The strategy's figures a booking changes.
struct Money {
  double& win;
  double& total_margin;
};

// The take-profit and stop-loss ratios of the strategy (fractions of the margin).
struct Ratios {
  double profit = 0;
  double loss = 0;
};

// A record field (or a fill's) as a number; 0 when missing or unreadable.
double figure(const Json& record, const char* key);
// A text field; the empty text when missing or no text.
std::string text(const Json& record, const char* key);

// A fresh followed position record, every figure 0, both rules off, close
// type "follow".
Json new_record(const std::string& db_key, double leverage, const std::string& margin_mode, const std::string& side,
                const std::string& position_id, double total_sheet, std::int64_t create_time);

// Sets the take-profit and stop-loss rules of `record` from its average price
// and leverage: "gt"/"lt" for a long ("bid"), "lt"/"gt" for a short; a ratio
// of 0 or less leaves its rule as it was.
void set_stop_rules(Json& record, const std::string& side, double leverage, const Ratios& ratios, int price_places);

// Books one finished opening order (`details` the fill figures, null when
// none) and settles the margin reserved for it under `one_id`: the
// reservation leaves the strategy's total, the margin the fill uses joins
// both totals; the order leaves `open_id` and `margin_list`.
void book_open(Json& record, const Json& details, const std::string& one_id, double leverage,
               const std::string& side, Kind kind, const Places& places, const Ratios& ratios, Money money);

// The contracts reserved for a closing order: its entry in
// `order_sheet_list`, else (a record of an earlier run that kept none)
// `fallback`.
double reserved_sheet(const Json& record, const std::string& one_id, double fallback);

// Adds a reservation of `sheet` contracts to `order_sheet`; with an order id
// it is kept under that id in `order_sheet_list`.
void reserve(Json& record, double sheet, int amount_places);
void keep_reservation(Json& record, const std::string& one_id, double sheet);
// Gives `sheet` reserved contracts back (never below 0).
void release(Json& record, double sheet, int amount_places);

// What a closing fill hands back to the follower.
struct Closing {
  bool finished = false;
  double released_margin = 0;  // released by release_close
  double cached_margin = 0;
  double filled_sheet = 0;
};

// Books the fill of one finished closing order (steps before the margin is
// released): closed figures, average close price, the share of the opening
// it closes, profit and fees into the record and the strategy's `win`.
// `fits(price, sheet)` tells whether an order of what is left fits the pair's
// limits; nothing left, or a rest that does not fit, finishes the position
// and attributes all of the opening not yet attributed to this fill. A
// partial close releases the margin share of the contracts still open before
// the fill. `details` null books nothing.
Closing book_close(Json& record, const Json& details, Kind kind, const Places& places,
                   const std::function<bool(double price, double sheet)>& fits, Money money);

// Ends a closing order's booking: the margin of `closing` leaves the record
// and the strategy, its whole reservation is given back (what filled, for a
// record that kept no reservation under the id) and the id leaves `close_id`.
void release_close(Json& record, const Closing& closing, const std::string& one_id, const Places& places,
                   Money money);

// "%<width>f": fixed point with six decimals, padded with blanks on the left
// to at least `width` characters.
std::string six_decimal(double value, int width);

// The history entry of a finished position, `finish_time` in whole seconds.
Json history_entry(const Json& record, const Places& places, std::int64_t finish_time);

}  // namespace dao_v2::strategy::follow::futures_follow_book
