#include "exchange_v2/binance/v1/binance_v1_margin.h"

#include <utility>

namespace exchange_v2::binance::v1::binance_v1_margin {

using binance_v1_base::descriptor;
using binance_v1_base::member;
using binance_v1_base::merge_entries;
using binance_v1_base::upper_text;

namespace {

constexpr const char* ORDER_PATH = "/sapi/v1/margin/order";
constexpr const char* TRADES_PATH = "/sapi/v1/margin/myTrades";

}  // namespace

BinanceMargin::BinanceMargin(Channel conn_dao, const Json& identifier, std::optional<std::string> symbol,
                             std::optional<std::string> api_key_id)
    : BinanceBase(std::move(conn_dao), identifier, std::move(symbol), std::move(api_key_id)) {
  trade_type = "margin";
}

// Only "cross" names the shared account, so the flag and the pair keys never disagree.
bool BinanceMargin::is_isolated() const { return margin_type != "cross"; }

const char* BinanceMargin::isolated_flag() const { return is_isolated() ? "TRUE" : "FALSE"; }

Json BinanceMargin::balance_request(const Json& extra) const {
  Json request = is_isolated()
                     ? descriptor("balance", "/binance/margin/v6/balance", true, "GET",
                                  "/sapi/v1/margin/isolated/account", "params", Json{{"symbols", symbol_value()}})
                     : descriptor("balance", "/binance/margin/v6/balance", true, "GET", "/sapi/v1/margin/account");
  request["send_data"] = Json{{"marginType", margin_type}};
  return parse_send_data(request, nullptr, nullptr, extra);
}

Json BinanceMargin::create_order_request(const Json& params, const Json& extra) const {
  Json body = Json::object();
  body["symbol"] = symbol_value();
  body["isIsolated"] = isolated_flag();
  merge_entries(body, params);
  Json forward = Json::object();
  merge_entries(forward, member(extra, "forward"));
  Json request = descriptor("createOrder", "/binance/margin/v6/createOrder", true, "POST", ORDER_PATH, "body",
                            std::move(body));
  Json send_data = Json::object();
  send_data["marginType"] = margin_type;
  send_data["orders"] = placement_orders(extra);
  if (!forward.empty()) send_data["forward"] = std::move(forward);
  request["send_data"] = std::move(send_data);
  return request;
}

Json BinanceMargin::order_request(const Json& order_id, bool is_filter, const Json& extra) const {
  Json params = Json::object();
  params["symbol"] = symbol_value();
  params["orderId"] = order_id;
  params["isIsolated"] = isolated_flag();
  Json request = descriptor("getOrder", "/binance/margin/v6/orderDetails", true, "GET", ORDER_PATH, "params",
                            std::move(params));
  request["send_data"] = Json{{"forward", lookup_forward(Json::object(), order_id, is_filter, extra)}};
  return request;
}

Json BinanceMargin::order_by_client_id_request(const Json& client_id, bool is_filter) const {
  Json params = Json::object();
  params["symbol"] = symbol_value();
  params["origClientOrderId"] = client_id;
  params["isIsolated"] = isolated_flag();
  Json request = descriptor("getOrderByClientId", "/binance/margin/v6/orderDetailsByClientId", true, "GET",
                            ORDER_PATH, "params", std::move(params));
  add_filter_hint(request, is_filter);
  return request;
}

Json BinanceMargin::cache_order_trade_request(const Json& limit, const Json& last_data) const {
  Json params = Json::object();
  params["symbol"] = symbol_value();
  params["limit"] = limit;
  params["isIsolated"] = isolated_flag();
  add_from_id(params, last_data);
  return descriptor("cacheOrderTrade", "/binance/margin/v6/cacheOrderTrade", true, "GET", TRADES_PATH, "params",
                    std::move(params));
}

Json BinanceMargin::order_trade_request(const Json& order_id) const {
  Json params = Json::object();
  params["symbol"] = symbol_value();
  params["isIsolated"] = isolated_flag();
  if (!order_id.is_null()) params["orderId"] = order_id;
  Json request = descriptor("orderTrade", "/binance/margin/v6/orderTrade", true, "GET", TRADES_PATH, "params",
                            std::move(params));
  request["send_data"] = Json{{"isResponseData", "true"}};
  return request;
}

Json BinanceMargin::open_orders_request(bool is_filter) const {
  Json params = Json::object();
  params["symbol"] = symbol_value();
  params["isIsolated"] = isolated_flag();
  Json request = descriptor("getOpenOrders", "/binance/margin/v6/openOrders", true, "GET",
                            "/sapi/v1/margin/openOrders", "params", std::move(params));
  add_filter_hint(request, is_filter);
  return request;
}

Json BinanceMargin::orders_request() const {
  Json params = Json::object();
  params["symbol"] = symbol_value();
  params["isIsolated"] = isolated_flag();
  return descriptor("getOrders", "/binance/margin/v6/orders", true, "GET", "/sapi/v1/margin/allOrders", "params",
                    std::move(params));
}

Json BinanceMargin::cancel_order_request(const Json& order_id) const {
  Json params = Json::object();
  params["symbol"] = symbol_value();
  params["orderId"] = order_id;
  params["isIsolated"] = isolated_flag();
  Json request = descriptor("cancelOrder", "/binance/margin/v6/cancelOrder", true, "DELETE", ORDER_PATH, "params",
                            std::move(params));
  request["send_data"] = Json{{"orders", {{"orderid", Json::array({order_id})}}}};
  return request;
}

Json BinanceMargin::trade_fee_request() const {
  return descriptor("getTradeFee", "/binance/margin/v6/getTradeFee", true, "GET", "/sapi/v1/asset/tradeFee",
                    "params", Json{{"symbol", symbol_value()}});
}

namespace {

Json loan_body(const BinanceMargin& client, const std::string& asset, const Json& amount) {
  Json body = Json::object();
  body["asset"] = upper_text(asset);
  body["amount"] = amount;
  body["isIsolated"] = client.isolated_flag();
  if (client.is_isolated()) body["symbol"] = client.symbol_value();
  return body;
}

}  // namespace

Json BinanceMargin::borrow_request(const std::string& asset, const Json& amount) const {
  return descriptor("borrow", "/binance/margin/v6/borrow", true, "POST", "/sapi/v1/margin/loan", "body",
                    loan_body(*this, asset, amount));
}

Json BinanceMargin::max_borrow_request(const std::string& asset) const {
  Json params = Json::object();
  params["asset"] = upper_text(asset);
  if (is_isolated()) params["isolatedSymbol"] = symbol_value();
  return descriptor("maxBorrow", "/binance/margin/v6/maxBorrowable", true, "GET", "/sapi/v1/margin/maxBorrowable",
                    "params", std::move(params));
}

Json BinanceMargin::repay_request(const std::string& asset, const Json& amount) const {
  return descriptor("repay", "/binance/margin/v6/repay", true, "POST", "/sapi/v1/margin/repay", "body",
                    loan_body(*this, asset, amount));
}

asio::awaitable<Json> BinanceMargin::get_balance(Json extra) {
  Json request = balance_request(extra);
  co_return co_await send_request(std::move(request));
}

asio::awaitable<Json> BinanceMargin::create_order(Json params, Json extra) {
  Json request = create_order_request(params, extra);
  co_return co_await send_request(std::move(request));
}

asio::awaitable<Json> BinanceMargin::get_order(Json order_id, bool is_filter, Json extra) {
  Json request = order_request(order_id, is_filter, extra);
  co_return co_await send_request(std::move(request));
}

asio::awaitable<Json> BinanceMargin::get_order_by_client_id(Json client_id, bool is_filter) {
  Json request = order_by_client_id_request(client_id, is_filter);
  co_return co_await send_request(std::move(request));
}

asio::awaitable<Json> BinanceMargin::cache_order_trade(Json limit, Json last_data) {
  Json request = cache_order_trade_request(limit, last_data);
  co_return co_await send_request(std::move(request));
}

asio::awaitable<Json> BinanceMargin::get_order_trade(std::optional<Json> order_id) {
  Json request = order_trade_request(order_id.value_or(nullptr));
  co_return co_await send_request(std::move(request));
}

asio::awaitable<Json> BinanceMargin::get_open_orders(bool is_filter) {
  Json request = open_orders_request(is_filter);
  co_return co_await send_request(std::move(request));
}

asio::awaitable<Json> BinanceMargin::get_orders() {
  Json request = orders_request();
  co_return co_await send_request(std::move(request));
}

asio::awaitable<Json> BinanceMargin::cancel_order(Json order_id) {
  Json request = cancel_order_request(order_id);
  co_return co_await send_request(std::move(request));
}

asio::awaitable<Json> BinanceMargin::get_trade_fee() {
  Json request = trade_fee_request();
  co_return co_await send_request(std::move(request));
}

asio::awaitable<Json> BinanceMargin::borrow(std::string asset, Json amount) {
  Json request = borrow_request(asset, amount);
  co_return co_await send_request(std::move(request));
}

asio::awaitable<Json> BinanceMargin::max_borrow(std::string asset) {
  Json request = max_borrow_request(asset);
  co_return co_await send_request(std::move(request));
}

asio::awaitable<Json> BinanceMargin::repay(std::string asset, Json amount) {
  Json request = repay_request(asset, amount);
  co_return co_await send_request(std::move(request));
}

}  // namespace exchange_v2::binance::v1::binance_v1_margin
