// The futures follower's bookings of one followed position record, over the
// shared position ledger: an opening fill, a closing fill and the release of
// what a closing order reserved, the stop rules an opening sets and the
// history entry of a finished position. The record's keys and its stop rules
// are the follower's; contracts, results, fees and the reservations per order
// id are the ledger's.
//
// Plain functions over the record, with no wait and no report, so that one
// booking is applied whole between two suspension points of the order check;
// the follower sends the reports and writes the strategy's figures they hand
// back. Rounding and signs as the ledger's.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "dao_v2/strategy/common/position_book.h"
#include "lib/json.h"

namespace dao_v2::strategy::follow::futures_follow_book {

using lib::Json;
namespace position_book = common::position_book;

// The shared ledger's contracts, figures and reservations.
using position_book::contract_kind;
using position_book::figure;
using position_book::keep_reservation;
using position_book::Kind;
using position_book::Places;
using position_book::release;
using position_book::reserve;
using position_book::reserve_margin;
using position_book::reserved_sheet;
using position_book::result_of;
using position_book::settle_margin;
using position_book::text;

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
