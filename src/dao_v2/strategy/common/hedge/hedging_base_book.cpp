// The bookkeeping of the legs' fills: the open totals (plain, real and of
// the current run) and the held position, the close totals, the reduction
// of the open totals in proportion to a close, the last opening slice and
// the equal sizing of the two legs.
#include <stdexcept>
#include <utility>

#include "dao_v2/strategy/common/hedge/hedging_base.h"
#include "dao_v2/strategy/common/hedge/pair_booking.h"
#include "lib/decimal_util.h"
#include "lib/number_util.h"

namespace dao_v2::strategy::common::hedging_base {

namespace {

using lib::decimal_util::Value;
using lib::number_util::get_number;

double value_of(const Value& value) { return value.is_absent() ? 0 : value.to_double(); }

}  // namespace

// A booking and its leg's report: the named bookings hand on to it.
asio::awaitable<void> HedgingBase::booked(HedgeLeg& leg, bool is_high, bool is_open, Json response) {
  const auto self = shared_from_this();
  if (is_open) {
    book_open(leg, is_high, response);
    open_finish(response, leg.identifier, leg.order);
  } else {
    book_close(leg, is_high, response);
    close_finish(response, leg.identifier, leg.order);
  }
  co_return;
}

// ---- opening ----

void HedgingBase::book_open(HedgeLeg& leg, bool is_high, const Json& response) {
  pair_booking::book_open(leg.book(is_high), response, {}, pair_booking::places_of(*this), false);
}

asio::awaitable<void> HedgingBase::primary_open_high_finish(Json response) {
  return booked(primary, true, true, std::move(response));
}
asio::awaitable<void> HedgingBase::secondary_open_high_finish(Json response) {
  return booked(secondary, true, true, std::move(response));
}
asio::awaitable<void> HedgingBase::primary_open_low_finish(Json response) {
  return booked(primary, false, true, std::move(response));
}
asio::awaitable<void> HedgingBase::secondary_open_low_finish(Json response) {
  return booked(secondary, false, true, std::move(response));
}

// ---- closing ----

void HedgingBase::book_close(HedgeLeg& leg, bool is_high, const Json& response) {
  // A close larger than the position booked leaves none, not a negative one.
  pair_booking::LegBooking booking;
  booking.held_floor = true;
  pair_booking::book_close(leg.book(is_high), response, booking, pair_booking::places_of(*this));
}

asio::awaitable<void> HedgingBase::primary_close_high_finish(Json response) {
  return booked(primary, true, false, std::move(response));
}
asio::awaitable<void> HedgingBase::secondary_close_high_finish(Json response) {
  return booked(secondary, true, false, std::move(response));
}
asio::awaitable<void> HedgingBase::primary_close_low_finish(Json response) {
  return booked(primary, false, false, std::move(response));
}
asio::awaitable<void> HedgingBase::secondary_close_low_finish(Json response) {
  return booked(secondary, false, false, std::move(response));
}

void HedgingBase::reduce_open(bool is_high, const Json& primary_response, const Json& secondary_response) {
  const pair_booking::OrderUnits primary_units(*primary.order);
  const pair_booking::OrderUnits secondary_units(*secondary.order);
  pair_booking::settle_close(
      {primary.book(is_high), primary_units, pair_booking::BookingUnit::sheets, primary_response},
      {secondary.book(is_high), secondary_units, pair_booking::BookingUnit::sheets, secondary_response},
      pair_booking::places_of(*this));
}

void HedgingBase::handler_close_high_finish(const Json& primary_response, const Json& secondary_response) {
  reduce_open(true, primary_response, secondary_response);
}

void HedgingBase::handler_close_low_finish(const Json& primary_response, const Json& secondary_response) {
  reduce_open(false, primary_response, secondary_response);
}

// ---- the last slice ----

namespace {

// What is left of the legs' totals in the run's direction (the smaller of
// the two), none when neither leg has a total.
std::optional<double> left_of(const HedgingBase& h, bool by_amount) {
  std::optional<double> left;
  for (const HedgeLeg* leg : {&h.primary, &h.secondary}) {
    const std::optional<double> total = by_amount ? leg->coin_init : leg->currency_init;
    if (!total || !(*total > 0)) continue;
    double used = 0;
    if (h.high || h.low) {
      const DirectionBook& book = leg->book(h.high);
      used = by_amount ? book.now_open_coin : book.now_open_currency;
    }
    const double leg_left = *total * leg->leverage - used;
    if (!left || *left > leg_left) left = leg_left;
  }
  return left;
}

}  // namespace

LastSlice HedgingBase::cal_last_amount(double primary_price, Json open_trade_, Json open_amount) const {
  LastSlice slice{open_trade_, open_amount};
  const std::optional<double> left = left_of(*this, true);
  if (!left) return slice;
  double now_amount = 0;
  if (!open_amount.is_null()) {
    now_amount = get_number(open_amount, 0.0).value_or(0);
  } else {
    now_amount = value_of(primary.order->cal_amount(primary_price, nullptr, open_trade_, false, true));
  }
  if (*left <= 2 * now_amount) {
    // More opened than planned leaves nothing to open, not a negative slice.
    slice.open_amount = std::max(*left, 0.0);
    slice.open_trade = nullptr;
    slice.is_last = true;
    slice.is_down = true;
  }
  return slice;
}

LastSlice HedgingBase::cal_last_trade(double primary_price, Json open_trade_, Json open_amount) const {
  LastSlice slice{open_trade_, open_amount};
  const std::optional<double> left = left_of(*this, false);
  if (!left) return slice;
  double now_trade = 0;
  if (!open_trade_.is_null()) {
    now_trade = get_number(open_trade_, 0.0).value_or(0);
  } else {
    now_trade = value_of(primary.order->cal_trade(primary_price, nullptr, open_amount, false, true));
  }
  if (2 * now_trade >= *left) {
    slice.open_trade = std::max(*left, 0.0);
    slice.open_amount = nullptr;
    slice.is_last = true;
    slice.is_down = true;
  }
  return slice;
}

}  // namespace dao_v2::strategy::common::hedging_base
