// The futures follower of copy trading: copies a futures signal source's
// openings, additions, reductions and closes onto the user's futures account,
// one followed position record per source position (filed by position id
// "<db_key>_<order_id>"). It brings the account's leverage and margin mode to
// the target, sizes openings by ratio or by margin × leverage within the
// strategy's margin budget, closes in proportion to what the source closed,
// books the fills (futures_follow_book), watches each position's take-profit
// and stop-loss, and reports totals and history for the status record.
//
// Order objects are kept per pair and margin mode (`dao_list`), shared by the
// positions of that pair and mode and released when the last of them ends.
//
// Records live in `position_list`, an ordered map whose entries move when
// another is added or removed: a record is looked up again after every wait,
// and bookings (no wait) take it right before they run.
//
// The definitions are split by topic:
//   futures_follow.cpp         construction, order objects, commands, status part, the base's hooks
//   futures_follow_signal.cpp  check_other_signal_data
//   futures_follow_orders.cpp  check_one_order, cancel_one_position, add_open, add_close, the fill report
//   futures_follow_close.cpp   close_position
//   futures_follow_totals.cpp  get_total_position
#pragma once

#include <map>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/common/order_base.h"
#include "dao_v2/strategy/follow/base_follow.h"
#include "dao_v2/strategy/follow/futures_follow_book.h"
#include "lib/json.h"

namespace dao_v2::strategy::follow::futures_follow {

namespace asio = boost::asio;
using base_follow::BaseFollow;
using base_follow::FollowDao;
using base_follow::OrderPtr;
using base_follow::TickerPrices;
using lib::Json;

inline constexpr const char* POSITION_SIDE_LONG = "long";
inline constexpr const char* POSITION_SIDE_SHORT = "short";

class FuturesFollow : public BaseFollow {
 public:
  explicit FuturesFollow(FollowDao& master);

  // ---- order objects ----
  // The order object of the pair and margin mode ("isolated" builds it
  // isolated), created and subscribed on first use; creation errors reach the caller.
  asio::awaitable<OrderPtr> get_order(std::string db_key, std::string margin_mode);
  // Releases the object unless a position of the same pair and margin mode remains.
  asio::awaitable<void> close_order(OrderPtr one_order, std::string db_key, std::string margin_mode);
  asio::awaitable<void> unsub_data() override;
  asio::awaitable<void> init_order() override;

  // ---- signals ----
  asio::awaitable<void> check_other_signal_data(Json signal_data) override;

  // ---- order tracking and bookings ----
  asio::awaitable<void> check_one_order(std::string one_index) override;
  asio::awaitable<void> cancel_one_position(std::string one_index) override;
  // Books one finished opening order into `one_cache` (no wait), then starts
  // the fill report and a status report beside the caller.
  void add_open(const Json& order_details, Json& one_cache, const OrderPtr& one_order, double leverage,
                const std::string& trade_side, const std::string& one_id);
  // Books one finished closing order (no wait); true when the position is finished.
  bool add_close(const Json& order_details, Json& one_cache, const OrderPtr& one_order, double leverage,
                 const std::string& trade_side, const std::string& one_id);
  // The warning "createOrderSuccess" of a filled order.
  asio::awaitable<void> send_create_success(OrderPtr one_order, std::string trade_side, double trade, Json price,
                                            std::string op, double leverage);

  // ---- closing, totals, commands, status ----
  asio::awaitable<void> close_position(std::string one_index, std::string close_type) override;
  asio::awaitable<void> get_total_position() override;
  // The totals per pair, margin mode and side ("<db_key>_<margin_mode>_<side>").
  asio::awaitable<Json> position_totals();
  asio::awaitable<void> handler_op(Json op_data) override;
  asio::awaitable<Json> get_info() override;

  // The order object of the position's pair and margin mode, for the stop watch.
  asio::awaitable<OrderPtr> order_of(const Json& record) override;
  // The history entry, its figures as six-decimal texts of the pair's widths.
  Json history_entry(const Json& record, const OrderPtr& one_order, std::int64_t finish_time) override;

  // Pair identifier -> margin mode -> order object.
  std::map<std::string, std::map<std::string, OrderPtr>> dao_list;

 private:
  // What the order checks read of a record before their first wait.
  struct Held {
    std::string db_key;
    std::string margin_mode;
    double leverage = 0;
    std::string side;
  };
  static Held held_of(const Json& record);
  // The bookings of the position's finished opening and closing orders.
  base_follow::FillBooking opening_booking(OrderPtr one_order, Held held);
  base_follow::FillBooking closing_booking(OrderPtr one_order, Held held);
  futures_follow_book::Places places_of(const OrderPtr& one_order) const;
  futures_follow_book::Kind kind_of(const OrderPtr& one_order) const;
  // The margin an order of `sheet` contracts at `price` needs before leverage.
  double margin_value(const OrderPtr& one_order, double price, double sheet) const;
};

}  // namespace dao_v2::strategy::follow::futures_follow
