// The figures of the subscription buy's bookings, computed apart from the
// strategy: a finished order's fill summary goes in with the figures before
// it, the figures after it come out, and the strategy takes them all at once.
// So a booking that fails part-way (a lookup, a clock) has changed nothing.
#pragma once

#include <optional>

#include "lib/json.h"

namespace dao_v2::strategy::listing::spot_ieo::figures {

using lib::Json;

// A figure as the host sent it: a double when it reads as a number, else the
// integer 0 (the text of an unset figure is "0").
Json number_or_zero(const Json& value);
// A figure's value; 0 for none or no number.
double value(const Json& figure);
// To `places` decimals, to nearest with ties to even.
double round_to(double number, int places);

struct Places {
  int asset = 8;
  int amount = 8;
  int price = 8;
};

// What the fill summary of one finished order says (a fee charged is negative).
struct Fill {
  double price = 0;
  double sheet = 0;
  double amount = 0;
  double use = 0;
  double coin = 0;
  double currency = 0;
  double cal_currency = 0;
  static Fill of(const Json& summary);
};

// The position before a booking.
struct Position {
  double open_amount = 0;
  double open_coin_fee = 0;
  double open_currency_fee = 0;
  double open_trade = 0;
  double open_sheet = 0;
  double close_trade = 0;
  double close_amount = 0;
  double close_sheet = 0;
  double win = 0;
  Json order_details = Json::object();
};

// The order summary with its side record ("open" or "close") created when
// missing, as every finished order leaves it, filled or not.
Json with_side(Json order_details, const char* side);

// An opening buy's fill booked: every figure it changes.
struct OpenBooking {
  double open_currency_fee = 0;
  double open_coin_fee = 0;
  double win = 0;
  double open_amount = 0;
  // What is held, fees taken: the sellable quantity is this rounded down.
  double held = 0;
  double open_trade = 0;
  double open_avg_price = 0;
  Json order_details;
};
OpenBooking book_open(const Position& before, const Fill& fill, const Places& places);

// A closing sell's fill booked against the position it sold from; none when
// the position holds nothing (no share of it can be taken).
struct CloseBooking {
  // This fill's profit.
  double win_now = 0;
  double win = 0;
  double close_trade = 0;
  double close_amount = 0;
  double close_sheet = 0;
  std::optional<double> close_avg_price;
  double open_trade = 0;
  double open_amount = 0;
  double open_coin_fee = 0;
  double open_currency_fee = 0;
  double held = 0;
  Json order_details;
};
std::optional<CloseBooking> book_close(const Position& before, const Fill& fill, const Places& places);

}  // namespace dao_v2::strategy::listing::spot_ieo::figures
