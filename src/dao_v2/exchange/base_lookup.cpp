#include <cmath>
#include <stdexcept>

#include "conf/api_code_config.h"
#include "dao_v2/exchange/base.h"
#include "lib/number_util.h"
#include "lib/value_text.h"

namespace dao_v2::exchange::base {

using init_base::not_support_method;

namespace {

inline constexpr std::string_view OPEN_ORDERS_ERROR_TEXT = "获取挂单列表出错 %s";
inline constexpr std::string_view ORDERS_ERROR_TEXT = "获取历史订单列表出错 %s";

// ---- reading a relay order record ---------------------------------------------

const Json* entry(const Json& record, const char* key) {
  auto found = record.find(key);
  return found == record.end() ? nullptr : &*found;
}

// The Order keeps these fields as text: a text stands as it is, anything
// else that is not null as its standard text, so nothing the relay sent is lost.
std::optional<std::string> text_of(const Json* value) {
  if (!value || value->is_null()) return std::nullopt;
  if (value->is_string()) return value->get<std::string>();
  return lib::value_text::str(*value);
}

Json raw(const Json* value) { return value ? *value : Json(nullptr); }

// A price or an amount: infinity and not-a-number would pass every
// comparison downstream as if they were figures, so they are none.
Json number_of(const Json* value) {
  if (!value) return nullptr;
  std::optional<double> number = lib::number_util::get_number(*value);
  if (!number || !std::isfinite(*number)) return nullptr;
  return *number;
}

Json int_of(const Json* value, std::optional<std::int64_t> default_value) {
  std::optional<std::int64_t> number =
      value ? lib::number_util::get_int(*value, default_value) : default_value;
  if (!number) return nullptr;
  return *number;
}

bool is_order_not_exist(const CommonException& e) {
  const Json& code = e.get_code();
  return code.is_number() && code == conf::api_code_config::ORDER_NOT_EXIST;
}

// The stand-in for an order the exchange no longer knows: the order chain
// takes it as cancelled and stops asking.
Order cancelled_placeholder() {
  Order order;
  order.state = "canceled";
  order.is_empty = true;
  return order;
}

std::optional<Order> order_of_reply(const Json& reply) {
  if (!reply.is_object()) return std::nullopt;
  const Json* record = entry(reply, "order");
  if (!record || !record->is_object()) return std::nullopt;
  return BaseDao::parse_order(*record);
}

// The lookup of one order: the order the reply holds, or, when the exchange
// does not know the order (any other failure goes on to the caller), the
// placeholder that `name` gives the id that was asked for. The request is
// made inside the failure handling, so a request that raises at once is
// judged the same way.
template <class Request, class Name>
asio::awaitable<std::optional<Order>> order_or_placeholder(Request request, Name name) {
  Json reply;
  bool not_exist = false;
  try {
    asio::awaitable<Json> pending = request();
    reply = co_await std::move(pending);
  } catch (const CommonException& e) {
    if (!is_order_not_exist(e)) throw;
    not_exist = true;
  }
  if (not_exist) {
    Order order = cancelled_placeholder();
    name(order);
    co_return order;
  }
  co_return order_of_reply(reply);
}

std::optional<std::vector<Order>> orders_of_reply(const Json& reply) {
  if (!reply.is_object()) return std::nullopt;
  const Json* records = entry(reply, "orders");
  if (!records || !records->is_array()) return std::nullopt;
  std::vector<Order> orders;
  orders.reserve(records->size());
  for (const Json& record : *records) orders.push_back(BaseDao::parse_order(record));
  return orders;
}

// ---- frames -------------------------------------------------------------------

Frame one_order_frame(std::string_view error_text, std::optional<bool> is_send, bool is_send_by_empty) {
  Frame frame = flag_frame(&BaseDao::get_order_state, ORDER_DETAILS_LOGS, error_text, is_send);
  frame.keep_flag_code = conf::api_code_config::ORDER_NOT_EXIST;
  frame.is_send_when_kept = is_send_by_empty;
  return frame;
}

}  // namespace

// ---- parser -------------------------------------------------------------------

Order BaseDao::parse_order(const Json& record) {
  if (!record.is_object()) throw std::invalid_argument("an order record must be a map");
  Order order;
  order.order_id = raw(entry(record, "id"));
  order.client_id = text_of(entry(record, "pid"));
  order.side = text_of(entry(record, "side"));
  order.op = text_of(entry(record, "op"));
  order.state = text_of(entry(record, "quantStatus"));
  order.price = number_of(entry(record, "price"));
  order.amount = number_of(entry(record, "amount"));
  order.filled = number_of(entry(record, "filled"));
  order.remaining = number_of(entry(record, "remaining"));
  order.average_price = number_of(entry(record, "average"));
  order.cost = number_of(entry(record, "cost"));
  order.fee = number_of(entry(record, "fee"));
  order.rebate = number_of(entry(record, "rebate"));
  order.timestamp = int_of(entry(record, "timestamp"), 0);
  order.finish_time = int_of(entry(record, "finishTime"), 0);
  order.fee_type = int_of(entry(record, "feeType"), std::nullopt);
  order.rebate_type = int_of(entry(record, "rebateType"), std::nullopt);
  order.symbol = text_of(entry(record, "symbol"));
  order.type = text_of(entry(record, "type"));
  // Absent: no reason given (the empty text); null stays none.
  const Json* reason = entry(record, "cancelReason");
  order.cancel_reason = reason ? text_of(reason) : std::optional<std::string>(std::string());
  return order;
}

// ---- public lookups -------------------------------------------------------------

asio::awaitable<std::optional<Order>> BaseDao::get_order(Json order_id, std::optional<bool> is_send,
                                                         bool is_send_by_empty, bool is_filter, Json extra) {
  Frame frame = one_order_frame(ORDER_DETAILS_ERROR_TEXT, is_send, is_send_by_empty);
  asio::awaitable<std::optional<Order>> hook = get_order_detail(std::move(order_id), is_filter, std::move(extra));
  Outcome<std::optional<Order>> outcome = co_await guard(std::move(frame), std::move(hook));
  co_return outcome.value_or(std::nullopt);
}

asio::awaitable<ReturnCodeResult<std::optional<Order>>> BaseDao::get_order_return_code(
    Json order_id, std::optional<bool> is_send, bool is_send_by_empty, bool is_filter, Json extra) {
  Frame frame = one_order_frame(ORDER_DETAILS_ERROR_TEXT, is_send, is_send_by_empty);
  asio::awaitable<std::optional<Order>> hook = get_order_detail(std::move(order_id), is_filter, std::move(extra));
  Outcome<std::optional<Order>> outcome = co_await guard(std::move(frame), std::move(hook));
  co_return outcome.return_code(std::nullopt);
}

asio::awaitable<std::optional<Order>> BaseDao::get_order_by_client_id(std::string order_id,
                                                                      std::optional<bool> is_send,
                                                                      bool is_send_by_empty, bool is_filter) {
  Frame frame = one_order_frame(ORDER_BY_CLIENT_ID_ERROR_TEXT, is_send, is_send_by_empty);
  asio::awaitable<std::optional<Order>> hook = get_order_by_client_id_detail(std::move(order_id), is_filter);
  Outcome<std::optional<Order>> outcome = co_await guard(std::move(frame), std::move(hook));
  co_return outcome.value_or(std::nullopt);
}

asio::awaitable<std::optional<std::vector<Order>>> BaseDao::get_open_orders(std::optional<bool> is_send,
                                                                            bool is_filter) {
  Frame frame = flag_frame(&BaseDao::open_orders_state, OPEN_ORDERS_LOGS, OPEN_ORDERS_ERROR_TEXT, is_send);
  asio::awaitable<std::optional<std::vector<Order>>> hook = get_open_orders_details(is_filter);
  Outcome<std::optional<std::vector<Order>>> outcome = co_await guard(std::move(frame), std::move(hook));
  co_return outcome.value_or(std::nullopt);
}

asio::awaitable<std::optional<std::vector<Order>>> BaseDao::get_orders(std::optional<bool> is_send) {
  Frame frame = flag_frame(&BaseDao::orders_state, ORDERS_LOGS, ORDERS_ERROR_TEXT, is_send);
  asio::awaitable<std::optional<std::vector<Order>>> hook = get_orders_details();
  Outcome<std::optional<std::vector<Order>>> outcome = co_await guard(std::move(frame), std::move(hook));
  co_return outcome.value_or(std::nullopt);
}

// ---- hooks ------------------------------------------------------------------------

asio::awaitable<std::optional<Order>> BaseDao::get_order_detail(Json order_id, bool is_filter, Json extra) {
  co_return co_await order_or_placeholder(
      [&] { return request_order_(order_id, is_filter, std::move(extra)); },
      [&](Order& order) { order.order_id = std::move(order_id); });
}

asio::awaitable<std::optional<Order>> BaseDao::get_order_by_client_id_detail(std::string client_id,
                                                                             bool is_filter) {
  co_return co_await order_or_placeholder([&] { return request_order_by_client_id_(client_id, is_filter); },
                                          [&](Order& order) { order.client_id = std::move(client_id); });
}

asio::awaitable<std::optional<std::vector<Order>>> BaseDao::get_open_orders_details(bool is_filter) {
  asio::awaitable<Json> request = request_open_orders_(is_filter);
  const Json reply = co_await std::move(request);
  co_return orders_of_reply(reply);
}

asio::awaitable<std::optional<std::vector<Order>>> BaseDao::get_orders_details() {
  asio::awaitable<Json> request = request_orders_();
  const Json reply = co_await std::move(request);
  co_return orders_of_reply(reply);
}

// The order requests go to the request client when it offers them.
asio::awaitable<Json> BaseDao::request_order_(Json order_id, bool is_filter, Json extra) {
  if (!client_operations_.get_order) throw not_support_method();
  auto call = client_operations_.get_order;
  co_return co_await call(std::move(order_id), is_filter, std::move(extra));
}
asio::awaitable<Json> BaseDao::request_order_by_client_id_(std::string client_id, bool is_filter) {
  if (!client_operations_.get_order_by_client_id) throw not_support_method();
  auto call = client_operations_.get_order_by_client_id;
  co_return co_await call(std::move(client_id), is_filter);
}
asio::awaitable<Json> BaseDao::request_open_orders_(bool is_filter) {
  if (!client_operations_.get_open_orders) throw not_support_method();
  auto call = client_operations_.get_open_orders;
  co_return co_await call(is_filter);
}
asio::awaitable<Json> BaseDao::request_orders_() {
  if (!client_operations_.get_orders) throw not_support_method();
  auto call = client_operations_.get_orders;
  co_return co_await call();
}

}  // namespace dao_v2::exchange::base
