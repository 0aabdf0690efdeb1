#include "exchange_v2/binance/v1/binance_v1_future.h"

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <utility>

#include "conf/constant_config.h"
#include "exchange_v2/binance/v1/binance_v1_coin_websocket.h"
#include "exchange_v2/binance/v1/binance_v1_usdt_websocket.h"
#include "lib/log_util.h"
#include "lib/number_util.h"
#include "lib/pyformat.h"
#include "lib/value_text.h"

namespace exchange_v2::binance::v1::binance_v1_future {

using binance_v1_base::descriptor;
using binance_v1_base::form_value;
using binance_v1_base::member;
using binance_v1_base::merge_entries;

namespace {

namespace registry = ::exchange::base_websocket;

constexpr std::string_view CREATE_ORDER_LINE = "[%s] create_order origin=%s, newClientOrderId=%s, dbkey=%s";

template <class Ws>
std::shared_ptr<registry::BaseWs> join(const void* user) {
  return registry::get_socket<Ws>(Json::object(), user);
}

Json text_or_null(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

}  // namespace

const FutureTable COIN{
    .class_name = "BinanceCoin",
    .trade_type = "coin",
    .relay = "/binance/coin/v6",
    .api = "/dapi/v1",
    .balance_url = "/dapi/v1/account",
    .position_url = "/dapi/v1/positionRisk",
    .all_positions_url = "/dapi/v1/positionRisk",
    .versioned_reads = false,
    .socket_name = binance_v1_coin_websocket::BinanceCoinWs::socket_name,
    .join_socket = &join<binance_v1_coin_websocket::BinanceCoinWs>,
};

const FutureTable USD{
    .class_name = "BinanceUsd",
    .trade_type = "usd",
    .relay = "/binance/usd/v6",
    .api = "/fapi/v1",
    .balance_url = "/fapi/v3/account",
    .position_url = "/fapi/v3/positionRisk",
    .all_positions_url = "/fapi/v2/positionRisk",
    .versioned_reads = true,
    .socket_name = binance_v1_usdt_websocket::BinanceUsdWs::socket_name,
    .join_socket = &join<binance_v1_usdt_websocket::BinanceUsdWs>,
};

BinanceFuture::BinanceFuture(const FutureTable& table, Channel conn_dao, const Json& identifier,
                             std::optional<std::string> symbol, std::optional<std::string> api_key_id)
    : BinanceBase(std::move(conn_dao), identifier, std::move(symbol), std::move(api_key_id)), table_(table) {
  trade_type = std::string(table_.trade_type);
}

std::string BinanceFuture::relay_url(std::string_view name) const {
  std::string url(table_.relay);
  url += '/';
  url += name;
  return url;
}

std::string BinanceFuture::api_url(std::string_view name) const {
  std::string url(table_.api);
  url += '/';
  url += name;
  return url;
}

Json BinanceFuture::signed_request(std::string_view method, std::string_view relay_name,
                                   std::string_view request_method, std::string request_url,
                                   std::string_view payload_key, Json payload) const {
  return descriptor(method, relay_url(relay_name), true, Json(request_method), Json(std::move(request_url)),
                    payload_key, std::move(payload));
}

// -- orders --

Json BinanceFuture::create_order_request(const Json& params, const Json& extra) const {
  Json body = Json::object();
  body["symbol"] = symbol_text();
  merge_entries(body, params);
  Json forward = Json::object();
  merge_entries(forward, member(extra, "forward"));
  Json send_data = Json::object();
  send_data["orders"] = placement_orders(extra);
  if (!forward.empty()) send_data["forward"] = std::move(forward);
  Json request = signed_request("createOrder", "createOrder", "POST", api_url("order"), "body", std::move(body));
  request["send_data"] = std::move(send_data);
  return request;
}

Json BinanceFuture::order_request(const Json& order_id, bool is_filter, const Json& extra) const {
  Json params = Json::object();
  params["symbol"] = symbol_value();
  params["orderId"] = order_id;
  Json request = signed_request("getOrder", "orderDetails", "GET", api_url("order"), "params", std::move(params));
  request["send_data"] = Json{{"forward", lookup_forward(Json::object(), order_id, is_filter, extra)}};
  return request;
}

Json BinanceFuture::order_by_client_id_request(const Json& client_id, bool is_filter) const {
  Json params = Json::object();
  params["symbol"] = symbol_value();
  params["origClientOrderId"] = client_id;
  Json request = signed_request("getOrderByClientId", "orderDetailsByClientId", "GET", api_url("order"), "params",
                                std::move(params));
  add_filter_hint(request, is_filter);
  return request;
}

Json BinanceFuture::open_orders_request(bool is_filter) const {
  Json request = signed_request("getOpenOrders", "openOrders", "GET", api_url("openOrders"), "params",
                                Json{{"symbol", symbol_value()}});
  add_filter_hint(request, is_filter);
  return request;
}

Json BinanceFuture::orders_request() const {
  return signed_request("getOrders", "orders", "GET", api_url("allOrders"), "params",
                        Json{{"symbol", symbol_value()}});
}

Json BinanceFuture::order_trade_request(const Json& order_id) const {
  Json params = Json::object();
  params["symbol"] = symbol_value();
  if (!order_id.is_null()) params["orderId"] = order_id;
  Json request =
      signed_request("orderTrade", "orderTrade", "GET", api_url("userTrades"), "params", std::move(params));
  request["send_data"] = Json{{"isResponseData", "true"}};
  return request;
}

Json BinanceFuture::cancel_order_request(const Json& order_id) const {
  Json params = Json::object();
  params["symbol"] = symbol_value();
  params["orderId"] = order_id;
  Json request = signed_request("cancelOrder", "cancelOrder", "DELETE", api_url("order"), "params", std::move(params));
  request["send_data"] = Json{{"orders", {{"orderid", Json::array({order_id})}}}};
  return request;
}

std::string BinanceFuture::create_order_line(const Json& body) const {
  const Json& client_order_id = member(body, "newClientOrderId");
  return lib::pyformat(CREATE_ORDER_LINE, table_.class_name, request_origin, client_order_id,
                       text_or_null(identifier));
}

// -- account --

Json BinanceFuture::position_mode_request() const {
  return signed_request("positionMode", "positionMode", "GET", api_url("positionSide/dual"));
}

Json BinanceFuture::adjust_margin_mode_request(const Json& margin_type, const Json& extra) const {
  using conf::constant_config::MARGIN_MODE_ISOLATED;
  const bool isolated = margin_type.is_string() && margin_type.get_ref<const std::string&>() == MARGIN_MODE_ISOLATED;
  Json body = Json::object();
  body["symbol"] = symbol_value();
  body["marginType"] = isolated ? "ISOLATED" : "CROSSED";
  Json request =
      signed_request("adjustPositionMode", "setMarginMode", "POST", api_url("marginType"), "body", std::move(body));
  request["send_data"] = Json::object();
  return parse_send_data(request, nullptr, nullptr, extra);
}

Json BinanceFuture::balance_request(const Json& extra) const {
  Json request = signed_request("balance", "balance", "GET", std::string(table_.balance_url));
  Json send_data = Json::object();
  if (table_.versioned_reads) send_data["forward"] = Json{{"version", "v2"}};
  request["send_data"] = std::move(send_data);
  return parse_send_data(request, nullptr, Json{{"symbol", symbol_text()}}, extra);
}

Json BinanceFuture::position_request(const Json& extra) const {
  Json request = signed_request("position", "position", "GET", std::string(table_.position_url), "params",
                                Json::object());
  if (table_.versioned_reads) request["send_data"] = Json{{"forward", {{"version", "v2"}}}};
  return parse_send_data(request, nullptr, nullptr, extra);
}

Json BinanceFuture::all_positions_request(const Json& symbol) const {
  Json request = signed_request("position", "position", "GET", std::string(table_.all_positions_url));
  Json forward = Json::object();
  if (!symbol.is_null()) forward["symbol"] = lib::value_text::str(symbol);
  request["send_data"] = Json::object();
  return parse_send_data(request, nullptr, std::move(forward));
}

Json BinanceFuture::trade_fee_request() const {
  return signed_request("getTradeFee", "getTradeFee", "GET", api_url("commissionRate"), "params",
                        Json{{"symbol", symbol_value()}});
}

Json BinanceFuture::fund_ratio_request() const {
  Json request = descriptor("getFundRatio", relay_url("getFundRatio"), false, "GET", api_url("premiumIndex"));
  return parse_send_data(request, nullptr, Json{{"params", "symbol=" + form_value(symbol_text())}});
}

Json BinanceFuture::adjust_leverage_request(const Json& leverage) const {
  const std::optional<std::int64_t> whole = lib::number_util::parse_int(leverage);
  if (!whole) throw std::invalid_argument("a leverage must hold a whole number: " + lib::value_text::repr(leverage));
  Json body = Json::object();
  body["symbol"] = symbol_value();
  body["leverage"] = *whole;
  return signed_request("adjustLeverage", "adjustLeverage", "POST", api_url("leverage"), "body", std::move(body));
}

Json BinanceFuture::fund_history_request() const {
  Json params = Json::object();
  params["symbol"] = symbol_value();
  params["incomeType"] = "FUNDING_FEE";
  return signed_request("fundDetails", "fundDetails", "GET", api_url("income"), "params", std::move(params));
}

// -- operations --

asio::awaitable<Json> BinanceFuture::get_position_mode() {
  Json request = position_mode_request();
  co_return co_await send_request(std::move(request));
}

asio::awaitable<Json> BinanceFuture::adjust_margin_mode(Json margin_type, Json extra) {
  Json request = adjust_margin_mode_request(margin_type, extra);
  co_return co_await send_request(std::move(request));
}

asio::awaitable<Json> BinanceFuture::get_balance(Json extra) {
  Json request = balance_request(extra);
  co_return co_await send_request(std::move(request));
}

asio::awaitable<Json> BinanceFuture::get_position(Json extra) {
  Json request = position_request(extra);
  co_return co_await send_request(std::move(request));
}

asio::awaitable<Json> BinanceFuture::create_order(Json params, Json extra) {
  Json request = create_order_request(params, extra);
  // The placement is traced, but a trace that cannot be written never holds the order back.
  try {
    lib::log_util::info(create_order_line(request["sign_data"]["body"]), true);
  } catch (const std::exception&) {
  }
  co_return co_await send_request(std::move(request));
}

asio::awaitable<Json> BinanceFuture::get_order(Json order_id, bool is_filter, Json extra) {
  Json request = order_request(order_id, is_filter, extra);
  co_return co_await send_request(std::move(request));
}

asio::awaitable<Json> BinanceFuture::get_order_by_client_id(Json client_id, bool is_filter) {
  Json request = order_by_client_id_request(client_id, is_filter);
  co_return co_await send_request(std::move(request));
}

asio::awaitable<Json> BinanceFuture::get_open_orders(bool is_filter) {
  Json request = open_orders_request(is_filter);
  co_return co_await send_request(std::move(request));
}

asio::awaitable<Json> BinanceFuture::get_all_positions(Json symbol) {
  Json request = all_positions_request(symbol);
  co_return co_await send_request(std::move(request));
}

asio::awaitable<Json> BinanceFuture::get_orders() {
  Json request = orders_request();
  co_return co_await send_request(std::move(request));
}

asio::awaitable<Json> BinanceFuture::get_order_trade(std::optional<Json> order_id) {
  Json request = order_trade_request(order_id.value_or(Json(nullptr)));
  co_return co_await send_request(std::move(request));
}

asio::awaitable<Json> BinanceFuture::cancel_order(Json order_id) {
  Json request = cancel_order_request(order_id);
  co_return co_await send_request(std::move(request));
}

asio::awaitable<Json> BinanceFuture::get_trade_fee() {
  Json request = trade_fee_request();
  co_return co_await send_request(std::move(request));
}

asio::awaitable<Json> BinanceFuture::get_fund_ratio() {
  Json request = fund_ratio_request();
  co_return co_await send_request(std::move(request));
}

asio::awaitable<Json> BinanceFuture::adjust_leverage(Json leverage) {
  Json request = adjust_leverage_request(leverage);
  co_return co_await send_request(std::move(request));
}

asio::awaitable<Json> BinanceFuture::get_fund_history() {
  Json request = fund_history_request();
  co_return co_await send_request(std::move(request));
}

// -- sockets --

void BinanceFuture::init_socket() {
  SocketDao::init_socket();
  if (market_socket || !sub_market) return;
  market_socket = table_.join_socket(this);
}

void BinanceFuture::close() {
  SocketDao::close();
  registry::close(table_.socket_name, Json::object(), this);
}

}  // namespace exchange_v2::binance::v1::binance_v1_future
