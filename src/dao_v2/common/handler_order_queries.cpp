// The plain cancel loop, the four order queries with their retry waits, and
// the finish tests every strategy and price mode relies on. A failed request
// never raises here: the data-access object has logged it and answers none.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "conf/order_state.h"
#include "dao_v2/common/handler_order.h"
#include "dao_v2/exchange/base.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/time_util.h"

namespace dao_v2::common::handler_order {

using dao_v2::exchange::base::BaseDao;

namespace {

using lib::time_util::local_whole_seconds;
using lib::time_util::steady_whole_seconds;

bool in(const std::vector<std::string>& states, const std::optional<std::string>& state) {
  return state && std::find(states.begin(), states.end(), *state) != states.end();
}

// Ids are compared by their text, so 123 and "123" match.
std::string id_text(const Json& id) { return lib::pyformat("%s", id); }

// The first entry with an exchange id that matches: by order id when one is
// asked for (the client id is then not looked at), else by client id; a
// fresh empty Order when none does.
Order match(const std::vector<Order>& orders, const Json& order_id, const Json& client_id) {
  for (const Order& entry : orders) {
    if (entry.order_id.is_null()) continue;
    if (!order_id.is_null()) {
      if (id_text(entry.order_id) == id_text(order_id)) return entry;
      continue;
    }
    if (!client_id.is_null() && entry.client_id && *entry.client_id == id_text(client_id)) return entry;
  }
  return Order();
}

bool gives_up(std::int64_t retry_number, const std::optional<std::int64_t>& total_retry_number) {
  return total_retry_number && retry_number > *total_retry_number;
}

}  // namespace

asio::awaitable<std::optional<Order>> HandlerOrder::cancel_one_order(Json order_id, bool is_send,
                                                                     std::optional<bool> can_stop, OrderTime create_time,
                                                                     std::optional<double> mot) {
  const std::int64_t start_time = steady_whole_seconds();
  // The caller's bound replaces the stop test; the object's own bound comes beside it.
  const std::optional<double> bound = mot ? mot : follow.cancel_seconds;
  while (true) {
    // A refused or failed cancel is simply sent again next cycle.
    co_await send_cancel(order_id, is_send);
    std::optional<Order> order = co_await get_order_details(order_id, is_send, true);
    if (check_order_finish(order, create_time)) co_return order;
    if (bound && static_cast<double>(steady_whole_seconds() - start_time) > *bound) co_return std::nullopt;
    if (!mot && can_stop.value_or(false) && is_stopping) co_return std::nullopt;
    if (cancel_sleep_time) {
      co_await lib::time_util::wait_for(std::chrono::milliseconds(static_cast<std::int64_t>(*cancel_sleep_time * 1000)));
    }
  }
}

asio::awaitable<std::optional<Order>> HandlerOrder::get_order_details(Json order_id, bool is_send, bool is_filter) {
  std::int64_t retry_number = 0;
  const std::int64_t start_time = steady_whole_seconds();
  while (true) {
    std::optional<Order> order = co_await read_order(order_id, is_send, is_filter);
    if (order && !order->order_id.is_null() && (follow.empty_record_is_state || !order->is_empty)) co_return order;
    co_await lib::time_util::wait_for(retry_wait(retry_number));
    ++retry_number;
    if (is_stopping) co_return std::nullopt;
    if (follow.read_seconds && static_cast<double>(steady_whole_seconds() - start_time) > *follow.read_seconds) {
      co_return std::nullopt;
    }
  }
}

asio::awaitable<std::optional<Order>> HandlerOrder::get_order_details_by_client_id(
    Json client_id, bool is_send, std::optional<std::int64_t> total_retry_number, bool is_filter) {
  std::int64_t retry_number = 0;
  const std::string client_text = id_text(client_id);
  while (true) {
    std::optional<Order> order = co_await read_order_by_client_id(client_text, is_send, is_filter);
    // An unknown client id comes back as an empty record without an id, and that is the answer.
    if (order) co_return order;
    co_await lib::time_util::wait_for(retry_wait(retry_number));
    ++retry_number;
    if (is_stopping || gives_up(retry_number, total_retry_number)) co_return std::nullopt;
  }
}

asio::awaitable<std::optional<Order>> HandlerOrder::get_order_details_by_open_orders(
    Json order_id, Json client_id, bool is_send, bool is_filter, std::optional<std::int64_t> total_retry_number) {
  std::int64_t retry_number = 0;
  while (true) {
    std::optional<std::vector<Order>> orders;
    {
      const auto reading = order_dao();
      orders = co_await reading->get_open_orders(is_send, is_filter);
    }
    if (orders) co_return match(*orders, order_id, client_id);
    co_await lib::time_util::wait_for(retry_wait(retry_number));
    ++retry_number;
    if (is_stopping || gives_up(retry_number, total_retry_number)) co_return std::nullopt;
  }
}

asio::awaitable<std::optional<Order>> HandlerOrder::get_order_details_by_orders(
    Json order_id, Json client_id, bool is_send, std::optional<std::int64_t> total_retry_number) {
  std::int64_t retry_number = 0;
  while (true) {
    std::optional<std::vector<Order>> orders;
    {
      const auto reading = order_dao();
      orders = co_await reading->get_orders(is_send);
    }
    if (orders) co_return match(*orders, order_id, client_id);
    co_await lib::time_util::wait_for(retry_wait(retry_number));
    ++retry_number;
    if (is_stopping || gives_up(retry_number, total_retry_number)) co_return std::nullopt;
  }
}

asio::awaitable<std::optional<Order>> HandlerOrder::read_order(Json order_id, bool is_send, bool is_filter) {
  const auto reading = order_dao();
  co_return co_await reading->get_order(std::move(order_id), is_send, false, is_filter);
}

asio::awaitable<std::optional<Order>> HandlerOrder::read_order_by_client_id(std::string client_id, bool is_send,
                                                                            bool is_filter) {
  const auto reading = order_dao();
  co_return co_await reading->get_order_by_client_id(std::move(client_id), is_send, false, is_filter);
}

asio::awaitable<void> HandlerOrder::send_cancel(Json order_id, bool is_send) {
  const auto cancelling = order_dao();
  co_await cancelling->cancel_order(std::move(order_id), is_send);
}

OrderTime OrderTime::now() { return OrderTime(local_whole_seconds(), steady_whole_seconds()); }

bool HandlerOrder::check_order_finish(const std::optional<Order>& order, const OrderTime& create_time) {
  if (!order || !in(conf::order_state::get_finish_state(), order->state) || order->order_id.is_null()) return false;
  return allow_check_order(order, create_time);
}

bool HandlerOrder::allow_check_order(const std::optional<Order>& order, const OrderTime& create_time) {
  if (!order) return false;
  if (!order->is_empty) return true;
  // The exchange may not list a fresh order yet: not finding it proves nothing until it is old.
  if (create_time.placed_steady) return steady_whole_seconds() - *create_time.placed_steady >= EMPTY_ORDER_WAIT;
  const std::optional<std::int64_t> now_check_time = lib::number_util::get_int(create_time.create_time, std::nullopt);
  if (!now_check_time) return true;
  return local_whole_seconds() - *now_check_time >= EMPTY_ORDER_WAIT;
}

bool HandlerOrder::check_order_cancel(const std::optional<Order>& order) {
  return order && in(conf::order_state::get_canceled_state(), order->state) && !order->order_id.is_null();
}

}  // namespace dao_v2::common::handler_order
