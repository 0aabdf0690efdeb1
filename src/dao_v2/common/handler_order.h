// The order-tracking layer of the order object: finding an order's exchange
// id, cancelling and polling orders until their state is known (with the
// relay status codes that end the polling), accounting a finished order's
// fills and fees, the balance and fee it used, and the book prices the
// order's price modes start from.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "dao_v2/common/create_order_base.h"
#include "dao_v2/exchange/base.h"
#include "lib/json.h"
#include "model/order_model.h"

namespace dao_v2::common::handler_order {

using dao_v2::exchange::base::ReturnCodeResult;
using lib::Json;
using model::order_model::Order;

// A placeholder record (an order the exchange did not know) counts as
// finished only this many seconds after the order's creation.
inline constexpr std::int64_t EMPTY_ORDER_WAIT = 300;

// When an order was created, for the rule above: its creation time as the
// host and the exchange see it (whole wall seconds; null: unknown) and, for an
// order this run placed, the steady second it was placed at. The steady stamp
// decides where there is one, so no setting of the wall clock makes a fresh
// order look old or an old one fresh; an order of an earlier run (a resumed
// level) has only its wall time.
struct OrderTime {
  OrderTime() = default;
  // Anything that makes a Json is a wall time alone, as callers with no steady stamp pass it.
  template <class T, class = std::enable_if_t<!std::is_same_v<std::decay_t<T>, OrderTime> &&
                                              std::is_constructible_v<Json, T&&>>>
  OrderTime(T&& create_time_) : create_time(std::forward<T>(create_time_)) {}
  OrderTime(Json create_time_, std::optional<std::int64_t> placed_steady_)
      : create_time(std::move(create_time_)), placed_steady(placed_steady_) {}
  // An order placed at this moment.
  static OrderTime now();
  Json create_time;
  std::optional<std::int64_t> placed_steady;
};
// Seconds a cancel of an order a loop lost sight of may take.
inline constexpr double SETTLE_SECONDS = 30;

// How the object follows an order it placed; the defaults are every
// strategy's own. An object whose exchange answers "not found" for an order
// it may not list yet asks again instead of taking the placeholder for a
// cancel, and gives up reading (and cancelling) after a bound.
struct FollowRules {
  // The placeholder record of an order the exchange did not find is an answer.
  bool empty_record_is_state = true;
  // get_order_details gives none after this many seconds (none: only once stopping).
  std::optional<double> read_seconds;
  // The bound of a cancel loop whose caller sets none (none: unbounded).
  std::optional<double> cancel_seconds;
};

// Fill requests of one accounting while the fills found add up to no size.
inline constexpr int ORDER_TRADE_ATTEMPTS = 5;

// The fill figures of one finished order (keys in this order): price,
// sheet, amount, use, fee, rebate, other, cal_coin, cal_currency, coin, currency.
using OrderFillDetails = Json;

class HandlerOrder : public create_order_base::CreateOrderBase {
 public:
  HandlerOrder(std::weak_ptr<void> master, Channel conn_dao, std::string identifier);

  // ---- fields ---------------------------------------------------------------
  // Largest age (ms) of a book that get_book_price uses; none: any age.
  std::optional<std::int64_t> book_timeout;
  // Seconds between two cancel cycles; none: no pause.
  std::optional<double> cancel_sleep_time = 1;
  // Short waits (retry_sleep_time s) of the detail and lookup loops before
  // the long ones (retry_sleep_time x retry_max_number s).
  int retry_max_number = 5;
  double retry_sleep_time = 1;
  // The lower-case asset a contract's quantity is counted in; none on spot and margin.
  std::optional<std::string> unit;
  std::optional<double> open_maker_fee_ratio;
  std::optional<double> open_taker_fee_ratio;
  std::optional<double> close_maker_fee_ratio;
  std::optional<double> close_taker_fee_ratio;
  FollowRules follow;

  // ---- lookups and polling by status code -------------------------------------
  // The exchange's id of `order`: its own, else found by its client id (by
  // client id, then among open orders, then in the history); none when not found.
  asio::awaitable<Json> get_order_id(std::optional<Order> order, std::optional<double> sleep_time = 1,
                                     bool is_send = false, bool is_filter = true,
                                     std::optional<std::int64_t> total_retry_number = 5);
  // Cancels and re-reads until the order is finished (SUCCESS, the order),
  // a code of check_code_list arrives (that code, none), mot seconds are
  // spent or, without mot, the object is stopping (ERROR, none). No list:
  // (ERROR, none) at once, without a request.
  asio::awaitable<ReturnCodeResult<std::optional<Order>>> cancel_one_order_by_check_code(
      Json order_id, bool is_send = true, std::optional<std::vector<Json>> check_code_list = std::nullopt,
      OrderTime create_time = nullptr, std::optional<double> mot = std::nullopt);
  // Reads until the order's details arrive (SUCCESS, the order), a listed
  // code arrives (that code, none) or the object is stopping (ERROR, none).
  asio::awaitable<ReturnCodeResult<std::optional<Order>>> get_order_details_by_check_code(
      Json order_id, bool is_send = true, std::optional<std::vector<Json>> check_code_list = std::nullopt);

  // ---- fills, balance and fee use --------------------------------------------
  // The fill figures of a finished order, from the order record when it says
  // which asset its fees were charged in, else from its fills; estimated
  // from the taker fee ratio when no fill is found and cal_by_fee asks for it.
  asio::awaitable<OrderFillDetails> cal_order_by_trade(std::optional<Order> order, Json price,
                                                       bool cal_by_fee = false);
  // The balance the order tied up, and (fee, fee asset name).
  asio::awaitable<Json> get_balance_use(const OrderFillDetails& order_details);
  virtual asio::awaitable<Json> get_balance_use_by_other_type(const OrderFillDetails& order_details);
  asio::awaitable<std::pair<Json, std::string>> get_fee_use(const OrderFillDetails& order_details);
  virtual asio::awaitable<std::pair<Json, std::string>> get_fee_use_by_other_type(
      const OrderFillDetails& order_details);

  // ---- book prices ---------------------------------------------------------------
  // The best bid (is_bid) or ask of a book not older than book_timeout; `price` without one.
  asio::awaitable<std::optional<double>> get_book_price(bool is_bid, std::optional<double> price = std::nullopt);
  // The middle of the best bid and ask, either one alone, else old_price (0 for none).
  asio::awaitable<double> get_mid_price(std::optional<double> old_price);

  // ==== order queries and the cancel loop (handler_order_queries.cpp) ====
  // Declarations of the plain cancel loop, the four order queries and the
  // three finish tests; defined in their own file.
  asio::awaitable<std::optional<Order>> cancel_one_order(Json order_id, bool is_send = true,
                                                         std::optional<bool> can_stop = std::nullopt,
                                                         OrderTime create_time = nullptr,
                                                         std::optional<double> mot = std::nullopt);
  asio::awaitable<std::optional<Order>> get_order_details(Json order_id, bool is_send = true, bool is_filter = false);
  asio::awaitable<std::optional<Order>> get_order_details_by_client_id(
      Json client_id, bool is_send = true, std::optional<std::int64_t> total_retry_number = std::nullopt,
      bool is_filter = false);
  asio::awaitable<std::optional<Order>> get_order_details_by_open_orders(
      Json order_id = nullptr, Json client_id = nullptr, bool is_send = true, bool is_filter = false,
      std::optional<std::int64_t> total_retry_number = 5);
  asio::awaitable<std::optional<Order>> get_order_details_by_orders(
      Json order_id = nullptr, Json client_id = nullptr, bool is_send = true,
      std::optional<std::int64_t> total_retry_number = 5);
  static bool check_order_finish(const std::optional<Order>& order, const OrderTime& create_time = nullptr);
  static bool allow_check_order(const std::optional<Order>& order, const OrderTime& create_time = nullptr);
  static bool check_order_cancel(const std::optional<Order>& order);
  // ==== end of order queries and the cancel loop ====

 protected:
  // The one request each of the order queries and the cancel loop make: the
  // data-access object's lookup by exchange or client id and its cancel.
  virtual asio::awaitable<std::optional<Order>> read_order(Json order_id, bool is_send, bool is_filter);
  virtual asio::awaitable<std::optional<Order>> read_order_by_client_id(std::string client_id, bool is_send,
                                                                        bool is_filter);
  virtual asio::awaitable<void> send_cancel(Json order_id, bool is_send);
  // The wait before repeat `retry_number` (from 0) of a detail or lookup
  // loop: retry_sleep_time while below retry_max_number, then
  // retry_sleep_time x retry_max_number. A plain wait: no flag shortens it.
  std::chrono::milliseconds retry_wait(std::int64_t retry_number) const;
};

using HandlerOrderPtr = std::shared_ptr<HandlerOrder>;

}  // namespace dao_v2::common::handler_order
