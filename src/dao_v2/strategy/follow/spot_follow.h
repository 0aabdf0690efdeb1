// The spot follower of copy trading: copies a spot signal source's buys and
// sells onto the user's spot account. A buy opens a followed position (one
// record per source position, filed by position id "<db_key>_<order_id>") or
// adds to it; a sell of the same source order closes the same share of what
// the follower holds. Openings are sized by ratio or by a fixed value within
// the capital the strategy may commit; fills are booked as the order checks
// find them final; take-profit and stop-loss watch each open position; a
// manual command, the strategy's stop or its stop rules close what is left.
//
// Order objects are kept per pair (`dao_list`), shared by the pair's
// positions and released when the last of them ends.
//
// Records live in `position_list`, an ordered map whose entries move when
// another is added or removed: a record is looked up again after every wait,
// and bookings (no wait) take it right before they run.
//
// The definitions are split by topic:
//   spot_follow.cpp         construction, order objects, commands, totals, status part
//   spot_follow_signal.cpp  check_other_signal_data
//   spot_follow_orders.cpp  check_one_order, cancel_one_position, add_open, add_close, the fill report
//   spot_follow_close.cpp   close_position
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/common/order_base.h"
#include "dao_v2/strategy/follow/base_follow.h"
#include "lib/json.h"

namespace dao_v2::strategy::follow::spot_follow {

namespace asio = boost::asio;
using base_follow::BaseFollow;
using base_follow::FollowDao;
using base_follow::OrderPtr;
using base_follow::TickerPrices;
using lib::Json;

class SpotFollow : public BaseFollow {
 public:
  explicit SpotFollow(FollowDao& master);

  // ---- order objects ----
  // The pair's order object, created and subscribed on first use; creation
  // errors reach the caller.
  asio::awaitable<OrderPtr> get_order(std::string db_key);
  // A held position's pair, side and the pair's order object; none when the
  // position is gone.
  struct Held {
    std::string db_key;
    std::string trade_side;
    OrderPtr one_order;
  };
  asio::awaitable<std::optional<Held>> held(std::string one_index);
  // Releases the pair's order object unless a position of the pair remains.
  asio::awaitable<void> close_order(OrderPtr one_order, std::string db_key);
  asio::awaitable<void> unsub_data() override;
  asio::awaitable<void> init_order() override;

  // ---- signals ----
  asio::awaitable<void> check_other_signal_data(Json signal_data) override;

  // ---- order tracking and bookings ----
  asio::awaitable<void> check_one_order(std::string one_index) override;
  // Withdraws the position's pending orders (each cancel bounded), books
  // their final state, files the position's history and ends it.
  asio::awaitable<void> cancel_one_position(std::string one_index) override;
  // Books one finished opening order into `one_cache` (no wait), then starts
  // the fill report and a status report beside the caller.
  void add_open(const Json& order_details, Json& one_cache, const OrderPtr& one_order,
                const std::string& trade_side, const std::string& one_id);
  // Books one finished closing order (no wait); true when the position is finished.
  bool add_close(const Json& order_details, Json& one_cache, const OrderPtr& one_order,
                 const std::string& trade_side, const std::string& one_id);
  // The warning "createOrderSuccess" of a filled order.
  asio::awaitable<void> send_create_success(OrderPtr one_order, std::string trade_side, double trade, Json price);
  // The futures entry's figures with the position id in place of leverage and margin mode.
  Json history_entry(const Json& record, const OrderPtr& one_order, std::int64_t finish_time) override;

  // ---- stop rules ----
  // The pair's order object of the record, for the shared watch.
  asio::awaitable<OrderPtr> order_of(const Json& record) override;

  // ---- closing, totals, commands, status ----
  asio::awaitable<void> close_position(std::string one_index, std::string close_type) override;
  asio::awaitable<void> get_total_position() override;
  // The totals per pair (db_key -> total record), each position's floating
  // profit refreshed; the strategy's floating profit set to their sum.
  asio::awaitable<Json> position_totals();
  asio::awaitable<void> handler_op(Json op_data) override;
  asio::awaitable<Json> get_info() override;

  // Pair identifier -> order object.
  std::map<std::string, OrderPtr> dao_list;

 private:
  // The bookings as the shared fill checks call them.
  base_follow::FillBooking open_booking(OrderPtr one_order, std::string trade_side);
  base_follow::FillBooking close_booking(OrderPtr one_order, std::string trade_side);
};

}  // namespace dao_v2::strategy::follow::spot_follow
