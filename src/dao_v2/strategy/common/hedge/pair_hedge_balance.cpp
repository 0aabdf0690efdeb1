// The position balancing of the template: one pass under the engine's
// auto_position (the order lock held, an opening run only). The legs'
// real opened coin (or value, when the legs are matched by value) of the
// direction are compared; the leg in excess, the secondary when they are
// equal, closes the excess at taker prices, and what filled comes off its
// figures. Nothing starts the engine's balancing loop: a pass runs only
// where auto_position is called.
//
// The shape of the close follows from the policy: a contract or a spot leg
// counted in coins closes by its sheets; a spot leg counted by value (sold
// to open) closes by the excess value when the legs are matched by value
// and is written off by what the buy-back cost. A flow-funded spot leg,
// whose excess may first need money moved across, is not balanced yet.
#include <cmath>
#include <optional>
#include <stdexcept>

#include "dao_v2/strategy/common/hedge/pair_booking.h"
#include "dao_v2/strategy/common/hedge/pair_hedge.h"
#include "dao_v2/strategy/common/hedge/single_leg.h"
#include "lib/decimal_util.h"

namespace dao_v2::strategy::common::pair_hedge {

asio::awaitable<void> PairHedge::_auto_position() {
  const auto self = shared_from_this();
  if (!policy.balances || (!high && !low)) co_return;
  const bool is_high = high;
  // The book side each leg opened on, read once from the cached books: the
  // seller at its best bid, the buyer at its best ask.
  const std::optional<double> primary_price = is_high ? primary.dao->get_bid_price() : primary.dao->get_ask_price();
  if (!primary_price) co_return;
  const std::optional<double> secondary_price =
      is_high ? secondary.dao->get_ask_price() : secondary.dao->get_bid_price();
  if (!secondary_price) co_return;

  const DirectionBook& primary_book = primary.book(is_high);
  const DirectionBook& secondary_book = secondary.book(is_high);
  const double diff = is_equal_amount ? primary_book.real_open_coin - secondary_book.real_open_coin
                                      : primary_book.real_open_currency - secondary_book.real_open_currency;
  // The primary when it holds more; the secondary otherwise, equal legs included.
  HedgeLeg& leg = diff > 0 ? primary : secondary;
  const double price = diff > 0 ? *primary_price : *secondary_price;
  const double excess = std::abs(diff);
  const bool is_seller = (&leg == &primary) == is_high;
  const pair_booking::LegBooking booking = leg_booking(leg, is_high);
  if (policy.funding == Funding::flow_funded && kind_of(leg) == LegKind::spot) {
    throw std::logic_error("the balancing of a flow-funded spot leg is not built");
  }

  const lib::decimal_util::Value by_amount = is_equal_amount ? lib::decimal_util::Value(excess) : nullptr;
  const lib::decimal_util::Value by_trade = is_equal_amount ? nullptr : lib::decimal_util::Value(excess);
  const std::optional<double> size =
      lib::decimal_util::finite_double(leg.order->cal_sheet(price, by_amount, by_trade, true));
  // Nothing to close (equal legs, an excess below one step): no check, line or order.
  if (!size || !(*size > 0)) co_return;
  // A spot leg counted by value buys back the excess value itself.
  const bool by_value = booking.unit == pair_booking::BookingUnit::value && !is_equal_amount;
  const Json trade = by_value ? Json(excess) : Json(nullptr);
  const Json sheet = by_value ? Json(nullptr) : Json(*size);

  leg.order->check_open_order(price, *size);
  if (is_seller) {
    const lib::decimal_util::Value close_sheet = sheet;
    const lib::decimal_util::Value close_trade = trade;
    co_await leg.order->check_close_short_balance(price, close_sheet, nullptr, close_trade, false);
  } else {
    co_await leg.order->check_close_long_balance(price, *size, nullptr, nullptr, false);
  }
  send_start_position(leg.order, Json(*size));
  Json response;
  if (is_seller) {
    response = co_await single_leg::taker_close_short(leg.order, Json(price), nullptr, trade, nullptr, sheet);
  } else {
    response = co_await single_leg::taker_close_long(leg.order, Json(price), nullptr, nullptr, nullptr, sheet);
  }
  const std::optional<pair_booking::Fill> fill = pair_booking::fill_of(response);
  if (!fill) {
    send_position_for_fail(leg.order);
    co_return;
  }
  send_finish_position(leg.order);
  pair_booking::write_off(leg.book(is_high), pair_booking::OrderUnits(*leg.order), booking.unit, *fill,
                          pair_booking::places_of(*this));
}

}  // namespace dao_v2::strategy::common::pair_hedge
