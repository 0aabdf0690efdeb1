// The fill bookings and the close-finish handlers of the template, over
// role and direction: a leg books by its role's terms (common/pair_booking)
// into its book of the direction, then is reported.
#include <utility>

#include "conf/process_config.h"
#include "dao_v2/strategy/common/hedge/pair_booking.h"
#include "dao_v2/strategy/common/hedge/pair_hedge.h"

namespace dao_v2::strategy::common::pair_hedge {

pair_booking::LegBooking PairHedge::leg_booking(const HedgeLeg& leg, bool is_high) const {
  const RoleTerms& terms = terms_of(leg, is_high);
  pair_booking::LegBooking booking;
  booking.unit = terms.counts_by_value ? pair_booking::BookingUnit::value : pair_booking::BookingUnit::sheets;
  // The fee is paid in what the leg's sheets count: the coin bought, or the quote currency received.
  if (terms.books_fee) {
    booking.fee = terms.counts_by_value ? pair_booking::FeeAsset::currency : pair_booking::FeeAsset::coin;
  }
  booking.open_use = terms.open_use;
  return booking;
}

namespace {

// A fill into the leg's book of the direction, then the leg's report.
asio::awaitable<void> book_leg(PairHedge& hedge, HedgeLeg& leg, bool is_high, bool is_open, Json response) {
  const auto self = hedge.shared_from_this();
  const pair_booking::LegBooking booking = hedge.leg_booking(leg, is_high);
  const pair_booking::Places places = pair_booking::places_of(hedge);
  if (is_open) {
    pair_booking::book_open(leg.book(is_high), response, booking, places, conf::process_config::get().is_cal_fee);
    hedge.open_finish(response, leg.identifier, leg.order);
  } else {
    pair_booking::book_close(leg.book(is_high), response, booking, places);
    hedge.close_finish(response, leg.identifier, leg.order);
  }
  co_return;
}

// Both legs' opening figures unwound after a closing of the direction, the
// contract leg first (the leg the policy's unwinding may go by).
void settle_legs(PairHedge& hedge, bool is_high, const Json& primary_response, const Json& secondary_response) {
  HedgeLeg& primary = hedge.primary;
  HedgeLeg& secondary = hedge.secondary;
  const pair_booking::OrderUnits primary_units(*primary.order);
  const pair_booking::OrderUnits secondary_units(*secondary.order);
  const pair_booking::ClosedLeg primary_leg{primary.book(is_high), primary_units,
                                            hedge.leg_booking(primary, is_high).unit, primary_response};
  const pair_booking::ClosedLeg secondary_leg{secondary.book(is_high), secondary_units,
                                              hedge.leg_booking(secondary, is_high).unit, secondary_response};
  const bool primary_first = &hedge.roles(is_high).leg(hedge.contract_role()) == &primary;
  pair_booking::settle_close(primary_first ? primary_leg : secondary_leg, primary_first ? secondary_leg : primary_leg,
                             pair_booking::places_of(hedge), hedge.policy.unwind);
}

}  // namespace

asio::awaitable<void> PairHedge::primary_open_high_finish(Json response) {
  return book_leg(*this, primary, true, true, std::move(response));
}
asio::awaitable<void> PairHedge::secondary_open_high_finish(Json response) {
  return book_leg(*this, secondary, true, true, std::move(response));
}
asio::awaitable<void> PairHedge::primary_open_low_finish(Json response) {
  return book_leg(*this, primary, false, true, std::move(response));
}
asio::awaitable<void> PairHedge::secondary_open_low_finish(Json response) {
  return book_leg(*this, secondary, false, true, std::move(response));
}
asio::awaitable<void> PairHedge::primary_close_high_finish(Json response) {
  return book_leg(*this, primary, true, false, std::move(response));
}
asio::awaitable<void> PairHedge::secondary_close_high_finish(Json response) {
  return book_leg(*this, secondary, true, false, std::move(response));
}
asio::awaitable<void> PairHedge::primary_close_low_finish(Json response) {
  return book_leg(*this, primary, false, false, std::move(response));
}
asio::awaitable<void> PairHedge::secondary_close_low_finish(Json response) {
  return book_leg(*this, secondary, false, false, std::move(response));
}

void PairHedge::handler_close_high_finish(const Json& primary_response, const Json& secondary_response) {
  settle_legs(*this, true, primary_response, secondary_response);
}
void PairHedge::handler_close_low_finish(const Json& primary_response, const Json& secondary_response) {
  settle_legs(*this, false, primary_response, secondary_response);
}

}  // namespace dao_v2::strategy::common::pair_hedge
