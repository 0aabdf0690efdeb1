#include "exchange_v2/binance/v1/binance_v1_spot.h"

#include <utility>

namespace exchange_v2::binance::v1::binance_v1_spot {

using binance_v1_base::descriptor;
using binance_v1_base::member;
using binance_v1_base::merge_entries;

namespace {

constexpr const char* ORDER_PATH = "/api/v3/order";

}  // namespace

BinanceSpot::BinanceSpot(Channel conn_dao, const Json& identifier, std::optional<std::string> symbol,
                         std::optional<std::string> api_key_id)
    : BinanceBase(std::move(conn_dao), identifier, std::move(symbol), std::move(api_key_id)) {
  trade_type = "spot";
}

Json BinanceSpot::balance_request(const Json& extra) const {
  Json request = descriptor("balance", "/binance/v6/balance", true, "GET", "/api/v3/account");
  request["send_data"] = Json::object();
  return parse_send_data(request, nullptr, nullptr, extra);
}

Json BinanceSpot::create_order_request(const Json& params, const Json& extra) const {
  Json body = Json::object();
  body["symbol"] = symbol_text();
  merge_entries(body, params);
  Json forward = Json::object();
  merge_entries(forward, member(extra, "forward"));
  Json send_data = Json::object();
  send_data["orders"] = placement_orders(extra);
  if (!forward.empty()) send_data["forward"] = std::move(forward);
  Json request = descriptor("createOrder", "/binance/v6/createOrder", true, "POST", ORDER_PATH, "body",
                            std::move(body));
  request["send_data"] = std::move(send_data);
  return request;
}

Json BinanceSpot::order_request(const Json& order_id, bool is_filter, const Json& extra) const {
  Json params = Json::object();
  params["symbol"] = symbol_value();
  params["orderId"] = order_id;
  Json request = descriptor("getOrder", "/binance/v6/orderDetails", true, "GET", ORDER_PATH, "params",
                            std::move(params));
  request["send_data"] = Json{{"forward", lookup_forward(Json::object(), order_id, is_filter, extra)}};
  return request;
}

Json BinanceSpot::order_by_client_id_request(const Json& client_id, bool is_filter) const {
  Json params = Json::object();
  params["symbol"] = symbol_value();
  params["origClientOrderId"] = client_id;
  Json request = descriptor("getOrderByClientId", "/binance/v6/orderDetailsByClientId", true, "GET", ORDER_PATH,
                            "params", std::move(params));
  add_filter_hint(request, is_filter);
  return request;
}

Json BinanceSpot::open_orders_request(bool is_filter) const {
  Json request = descriptor("getOpenOrders", "/binance/v6/openOrders", true, "GET", "/api/v3/openOrders", "params",
                            Json{{"symbol", symbol_value()}});
  add_filter_hint(request, is_filter);
  return request;
}

Json BinanceSpot::orders_request() const {
  return descriptor("getOrders", "/binance/v6/orders", true, "GET", "/api/v3/allOrders", "params",
                    Json{{"symbol", symbol_value()}});
}

Json BinanceSpot::order_trade_request(const Json& order_id, const Json& limit) const {
  Json params = Json::object();
  params["symbol"] = symbol_value();
  if (!order_id.is_null()) params["orderId"] = order_id;
  if (!limit.is_null()) params["limit"] = limit;
  Json request = descriptor("orderTrade", "/binance/v6/orderTrade", true, "GET", "/api/v3/myTrades", "params",
                            std::move(params));
  request["send_data"] = Json{{"isResponseData", "true"}};
  return request;
}

Json BinanceSpot::cache_order_trade_request(const Json& limit, const Json& last_data) const {
  Json params = Json::object();
  params["symbol"] = symbol_value();
  params["limit"] = limit;
  add_from_id(params, last_data);
  return descriptor("cacheOrderTrade", "/binance/v6/cacheOrderTrade", true, "GET", "/api/v3/myTrades", "params",
                    std::move(params));
}

Json BinanceSpot::cancel_order_request(const Json& order_id) const {
  Json params = Json::object();
  params["symbol"] = symbol_value();
  params["orderId"] = order_id;
  Json request = descriptor("cancelOrder", "/binance/v6/cancelOrder", true, "DELETE", ORDER_PATH, "params",
                            std::move(params));
  request["send_data"] = Json{{"orders", {{"orderid", Json::array({order_id})}}}};
  return request;
}

Json BinanceSpot::trade_fee_request() const {
  return descriptor("getTradeFee", "/binance/v6/getTradeFee", true, "GET", "/sapi/v1/asset/tradeFee", "params",
                    Json{{"symbol", symbol_value()}});
}

asio::awaitable<Json> BinanceSpot::get_balance(Json extra) {
  Json request = balance_request(extra);
  co_return co_await send_request(std::move(request));
}

asio::awaitable<Json> BinanceSpot::create_order(Json params, Json extra) {
  Json request = create_order_request(params, extra);
  co_return co_await send_request(std::move(request));
}

asio::awaitable<Json> BinanceSpot::get_order(Json order_id, bool is_filter, Json extra) {
  Json request = order_request(order_id, is_filter, extra);
  co_return co_await send_request(std::move(request));
}

asio::awaitable<Json> BinanceSpot::get_order_by_client_id(Json client_id, bool is_filter) {
  Json request = order_by_client_id_request(client_id, is_filter);
  co_return co_await send_request(std::move(request));
}

asio::awaitable<Json> BinanceSpot::get_open_orders(bool is_filter) {
  Json request = open_orders_request(is_filter);
  co_return co_await send_request(std::move(request));
}

asio::awaitable<Json> BinanceSpot::get_orders() {
  Json request = orders_request();
  co_return co_await send_request(std::move(request));
}

asio::awaitable<Json> BinanceSpot::get_order_trade(std::optional<Json> order_id, std::optional<Json> limit) {
  Json request = order_trade_request(order_id.value_or(nullptr), limit.value_or(nullptr));
  co_return co_await send_request(std::move(request));
}

asio::awaitable<Json> BinanceSpot::cache_order_trade(Json limit, Json last_data) {
  Json request = cache_order_trade_request(limit, last_data);
  co_return co_await send_request(std::move(request));
}

asio::awaitable<Json> BinanceSpot::cancel_order(Json order_id) {
  Json request = cancel_order_request(order_id);
  co_return co_await send_request(std::move(request));
}

asio::awaitable<Json> BinanceSpot::get_trade_fee() {
  Json request = trade_fee_request();
  co_return co_await send_request(std::move(request));
}

}  // namespace exchange_v2::binance::v1::binance_v1_spot
