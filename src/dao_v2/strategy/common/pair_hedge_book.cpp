// The close sizes, the fill bookings and the close-finish handlers of the
// template, over role and direction.
#include "dao_v2/strategy/common/pair_hedge.h"

#include <utility>

namespace dao_v2::strategy::common::pair_hedge {

using hedging_base::HedgingBase;

void PairHedge::init_sheet() { is_init_open_price = true; }

void PairHedge::size_close(bool, HedgeLeg&) {}

// Naming HedgingBase in the call selects the base booking; without it the method would call itself
// without end. The same holds for the other handlers here.
asio::awaitable<void> PairHedge::primary_open_high_finish(Json response) {
  return HedgingBase::primary_open_high_finish(std::move(response));
}
// An opening gets here through book_opening, which picks one of the four open handlers by
// comparing the leg's address with the primary's and then by direction. A high fill on any leg
// other than the primary is booked here.
asio::awaitable<void> PairHedge::secondary_open_high_finish(Json response) {
  return HedgingBase::secondary_open_high_finish(std::move(response));
}
asio::awaitable<void> PairHedge::primary_open_low_finish(Json response) {
  return HedgingBase::primary_open_low_finish(std::move(response));
}
asio::awaitable<void> PairHedge::secondary_open_low_finish(Json response) {
  return HedgingBase::secondary_open_low_finish(std::move(response));
}
asio::awaitable<void> PairHedge::primary_close_high_finish(Json response) {
  return HedgingBase::primary_close_high_finish(std::move(response));
}
asio::awaitable<void> PairHedge::secondary_close_high_finish(Json response) {
  return HedgingBase::secondary_close_high_finish(std::move(response));
}
asio::awaitable<void> PairHedge::primary_close_low_finish(Json response) {
  return HedgingBase::primary_close_low_finish(std::move(response));
}
asio::awaitable<void> PairHedge::secondary_close_low_finish(Json response) {
  return HedgingBase::secondary_close_low_finish(std::move(response));
}

// Takes both legs' responses in one call, where the handlers above take one each. It is a plain
// function and not a coroutine, so it has nothing to await and the borrowed responses need only
// last for the call.
void PairHedge::handler_close_high_finish(const Json& primary_response, const Json& secondary_response) {
  HedgingBase::handler_close_high_finish(primary_response, secondary_response);
}
void PairHedge::handler_close_low_finish(const Json& primary_response, const Json& secondary_response) {
  HedgingBase::handler_close_low_finish(primary_response, secondary_response);
}

}  // namespace dao_v2::strategy::common::pair_hedge
