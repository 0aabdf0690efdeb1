#include "exchange_v2/binance/v1/binance_v1_unified.h"

#include <cstdint>
#include <stdexcept>
#include <utility>

#include "conf/constant_config.h"
#include "lib/number_util.h"
#include "lib/value_text.h"

namespace exchange_v2::binance::v1::binance_v1_unified {

using binance_v1_base::descriptor;
using binance_v1_base::form_value;
using binance_v1_base::member;
using binance_v1_base::merge_entries;

namespace constant = conf::constant_config;

Route route(std::string_view sub_api_type, std::string_view um_path, std::string_view cm_path,
            std::optional<std::string_view> margin_path) {
  if (sub_api_type == constant::BINANCE_UNIFIED_COIN_TYPE) {
    return {std::string(cm_path), std::string(constant::BINANCE_UNIFIED_COIN_TYPE)};
  }
  if (margin_path && sub_api_type == constant::BINANCE_UNIFIED_MARGIN_TYPE) {
    return {std::string(*margin_path), std::string(constant::BINANCE_UNIFIED_MARGIN_TYPE)};
  }
  return {std::string(um_path), std::string(constant::BINANCE_UNIFIED_USDT_TYPE)};
}

namespace {

constexpr const char* UM_ORDER = "/papi/v1/um/order";
constexpr const char* CM_ORDER = "/papi/v1/cm/order";
constexpr const char* MARGIN_ORDER = "/papi/v1/margin/order";
constexpr const char* MARGIN_TRADES = "/papi/v1/margin/myTrades";

Json trade_type_forward(const std::string& trade_type) { return Json{{"tradeType", trade_type}}; }

// One signed request of the sub-type's side whose send_data is {forward: {tradeType}}.
Json routed(std::string_view method, std::string_view url, const char* request_method, const Route& side,
            std::string_view payload_key = "params", Json payload = nullptr) {
  Json request = descriptor(method, url, true, request_method, side.request_url, payload_key, std::move(payload));
  request["send_data"] = Json{{"forward", trade_type_forward(side.trade_type)}};
  return request;
}

}  // namespace

BinanceUnified::BinanceUnified(Channel conn_dao, const Json& identifier, std::optional<std::string> symbol,
                               std::optional<std::string> api_key_id, std::string api_type)
    : BinanceBase(std::move(conn_dao), identifier, std::move(symbol), std::move(api_key_id)),
      sub_api_type(std::move(api_type)) {}

// -- account side --

Json BinanceUnified::account_conf_request() const {
  Route side{"/papi/v1/um/accountConfig", std::string(constant::BINANCE_UNIFIED_USDT_TYPE)};
  return routed("accountConfig", "/binance/unified/v6/accountConfig", "GET", side);
}

Json BinanceUnified::position_mode_request() const {
  Route side = route(sub_api_type, "/papi/v1/um/positionSide/dual", "/papi/v1/cm/positionSide/dual", std::nullopt);
  return routed("positionMode", "/binance/unified/v6/positionMode", "GET", side);
}

Json BinanceUnified::balance_request(const Json& rate_coin, const Json& coin) const {
  Json request;
  Json forward = Json::object();
  if (sub_api_type == constant::BINANCE_UNIFIED_MARGIN_TYPE) {
    request = descriptor("balance", "/binance/unified/v6/balance", true, "GET", "/papi/v1/balance");
    forward["coin"] = coin;
    forward["classic"] = "unified";
  } else {
    request = descriptor("balance", "/binance/unified/v6/account", true, "GET", "/papi/v1/account");
    forward["rateCoin"] = rate_coin;
  }
  request["send_data"] = Json{{"forward", std::move(forward)}};
  return request;
}

Json BinanceUnified::position_request(const Json& extra) const {
  Route side = route(sub_api_type, "/papi/v1/um/positionRisk", "/papi/v1/cm/positionRisk", std::nullopt);
  Json request = routed("position", "/binance/unified/v6/position", "GET", side, "params", Json::object());
  return parse_send_data(request, nullptr, nullptr, extra);
}

Json BinanceUnified::position_and_balance_request() const {
  Route side = route(sub_api_type, "/papi/v1/um/account", "/papi/v1/cm/account", std::nullopt);
  Json request = routed("balanceAndPosition", "/binance/unified/v6/balanceAndPosition", "GET", side);
  request["send_data"]["forward"]["symbol"] = symbol_text();
  return request;
}

Json BinanceUnified::leverage_request() const {
  Route side{"/papi/v1/um/symbolConfig", std::string(constant::BINANCE_UNIFIED_USDT_TYPE)};
  return routed("leverage", "/binance/unified/v6/leverage", "GET", side, "params", Json{{"symbol", symbol_value()}});
}

Json BinanceUnified::trade_fee_request() const {
  Json params = Json{{"symbol", symbol_value()}};
  if (sub_api_type == constant::BINANCE_UNIFIED_MARGIN_TYPE) {
    return descriptor("getTradeFee", "/binance/margin/v6/getTradeFee", true, "GET", "/sapi/v1/asset/tradeFee",
                      "params", std::move(params));
  }
  Route side = route(sub_api_type, "/papi/v1/um/commissionRate", "/papi/v1/cm/commissionRate", std::nullopt);
  return routed("getTradeFee", "/binance/unified/v6/getTradeFee", "GET", side, "params", std::move(params));
}

Json BinanceUnified::fund_ratio_request() const {
  bool coin = sub_api_type == constant::BINANCE_UNIFIED_COIN_TYPE;
  Json request = coin ? descriptor("getFundRatio", "/binance/coin/v6/getFundRatio", false, "GET",
                                   "/dapi/v1/premiumIndex")
                      : descriptor("getFundRatio", "/binance/usd/v6/getFundRatio", false, "GET",
                                   "/fapi/v1/premiumIndex");
  Json forward = Json{{"params", "symbol=" + form_value(symbol_text())}};
  return parse_send_data(request, nullptr, std::move(forward));
}

Json BinanceUnified::adjust_leverage_request(const Json& leverage) const {
  std::optional<std::int64_t> whole = lib::number_util::parse_int(leverage);
  if (!whole) throw std::invalid_argument("a leverage must hold a whole number: " + lib::value_text::repr(leverage));
  Route side = route(sub_api_type, "/papi/v1/um/leverage", "/papi/v1/cm/leverage", std::nullopt);
  Json body = Json::object();
  body["symbol"] = symbol_value();
  body["leverage"] = *whole;
  return routed("adjustLeverage", "/binance/unified/v6/adjustLeverage", "POST", side, "body", std::move(body));
}

Json BinanceUnified::fund_history_request() const {
  Route side = route(sub_api_type, "/papi/v1/um/income", "/papi/v1/cm/income", std::nullopt);
  Json params = Json::object();
  params["symbol"] = symbol_value();
  params["incomeType"] = "FUNDING_FEE";
  return routed("fundDetails", "/binance/unified/v6/fundDetails", "GET", side, "params", std::move(params));
}

// -- order side --

Json BinanceUnified::create_order_request(const Json& params, const Json& extra) const {
  Json body = Json::object();
  body["symbol"] = symbol_text();
  Route side = route(sub_api_type, UM_ORDER, CM_ORDER, MARGIN_ORDER);
  merge_entries(body, params);
  Json forward = trade_type_forward(side.trade_type);
  merge_entries(forward, member(extra, "forward"));
  Json request = descriptor("createOrder", "/binance/unified/v6/createOrder", true, "POST", side.request_url, "body",
                            std::move(body));
  Json send_data = Json::object();
  send_data["orders"] = placement_orders(extra);
  send_data["forward"] = std::move(forward);
  request["send_data"] = std::move(send_data);
  return request;
}

Json BinanceUnified::order_request(const Json& order_id, bool is_filter, const Json& extra) const {
  Json params = Json::object();
  params["symbol"] = symbol_value();
  params["orderId"] = order_id;
  Route side = route(sub_api_type, UM_ORDER, CM_ORDER, MARGIN_ORDER);
  Json request = descriptor("getOrder", "/binance/unified/v6/orderDetails", true, "GET", side.request_url, "params",
                            std::move(params));
  Json forward = lookup_forward(trade_type_forward(side.trade_type), order_id, is_filter, extra);
  request["send_data"] = Json{{"forward", std::move(forward)}};
  return request;
}

Json BinanceUnified::order_by_client_id_request(const Json& client_id, bool is_filter) const {
  Json params = Json::object();
  params["symbol"] = symbol_value();
  params["origClientOrderId"] = client_id;
  Route side = route(sub_api_type, UM_ORDER, CM_ORDER, MARGIN_ORDER);
  Json request =
      routed("getOrderByClientId", "/binance/unified/v6/orderDetailsByClientId", "GET", side, "params",
             std::move(params));
  if (is_filter) request["send_data"]["forward"]["filter"] = true;
  return request;
}

Json BinanceUnified::open_orders_request(bool is_filter) const {
  Route side = route(sub_api_type, "/papi/v1/um/openOrders", "/papi/v1/cm/openOrders", "/papi/v1/margin/openOrders");
  Json request =
      routed("getOpenOrders", "/binance/unified/v6/openOrders", "GET", side, "params",
             Json{{"symbol", symbol_value()}});
  if (is_filter) request["send_data"]["forward"]["filter"] = true;
  return request;
}

Json BinanceUnified::orders_request() const {
  Route side = route(sub_api_type, "/papi/v1/um/allOrders", "/papi/v1/cm/allOrders", "/papi/v1/margin/allOrders");
  return routed("getOrders", "/binance/unified/v6/orders", "GET", side, "params", Json{{"symbol", symbol_value()}});
}

Json BinanceUnified::cache_order_trade_request(const Json& limit, const Json& last_data) const {
  Json params = Json::object();
  params["symbol"] = symbol_value();
  params["limit"] = limit;
  add_from_id(params, last_data);
  // The margin fills feed: one Binance path whatever the sub-type, which the host is told as it is.
  Json request = descriptor("cacheOrderTrade", "/binance/unified/v6/cacheOrderTrade", true, "GET", MARGIN_TRADES,
                            "params", std::move(params));
  Json send_data = Json::object();
  send_data["isResponseData"] = "true";
  send_data["forward"] = trade_type_forward(sub_api_type);
  request["send_data"] = std::move(send_data);
  return request;
}

Json BinanceUnified::order_trade_request(const Json& order_id) const {
  Json params = Json::object();
  params["symbol"] = symbol_value();
  params["limit"] = 1000;
  Route side = route(sub_api_type, "/papi/v1/um/userTrades", "/papi/v1/cm/userTrades", MARGIN_TRADES);
  Json forward = trade_type_forward(side.trade_type);
  if (!order_id.is_null()) forward["filterOrderId"] = order_id;
  Json request = descriptor("orderTrade", "/binance/unified/v6/orderTrade", true, "GET", side.request_url, "params",
                            std::move(params));
  Json send_data = Json::object();
  send_data["isResponseData"] = "true";
  send_data["forward"] = std::move(forward);
  request["send_data"] = std::move(send_data);
  return request;
}

Json BinanceUnified::cancel_order_request(const Json& order_id) const {
  Json params = Json::object();
  params["symbol"] = symbol_value();
  params["orderId"] = order_id;
  Route side = route(sub_api_type, UM_ORDER, CM_ORDER, MARGIN_ORDER);
  Json request = descriptor("cancelOrder", "/binance/unified/v6/cancelOrder", true, "DELETE", side.request_url,
                            "params", std::move(params));
  Json send_data = Json::object();
  send_data["orders"] = Json{{"orderid", Json::array({order_id})}};
  send_data["forward"] = trade_type_forward(side.trade_type);
  request["send_data"] = std::move(send_data);
  return request;
}

// -- operations --

asio::awaitable<Json> BinanceUnified::get_account_conf() {
  Json request = account_conf_request();
  co_return co_await send_request(std::move(request));
}

asio::awaitable<Json> BinanceUnified::get_position_mode() {
  Json request = position_mode_request();
  co_return co_await send_request(std::move(request));
}

asio::awaitable<Json> BinanceUnified::get_balance(Json rate_coin, Json coin) {
  Json request = balance_request(rate_coin, coin);
  co_return co_await send_request(std::move(request));
}

asio::awaitable<Json> BinanceUnified::get_position(Json extra) {
  Json request = position_request(extra);
  co_return co_await send_request(std::move(request));
}

asio::awaitable<Json> BinanceUnified::get_position_and_balance() {
  Json request = position_and_balance_request();
  co_return co_await send_request(std::move(request));
}

asio::awaitable<Json> BinanceUnified::get_leverage() {
  Json request = leverage_request();
  co_return co_await send_request(std::move(request));
}

asio::awaitable<Json> BinanceUnified::create_order(Json params, Json extra) {
  Json request = create_order_request(params, extra);
  co_return co_await send_request(std::move(request));
}

asio::awaitable<Json> BinanceUnified::get_order(Json order_id, bool is_filter, Json extra) {
  Json request = order_request(order_id, is_filter, extra);
  co_return co_await send_request(std::move(request));
}

asio::awaitable<Json> BinanceUnified::get_order_by_client_id(Json client_id, bool is_filter) {
  Json request = order_by_client_id_request(client_id, is_filter);
  co_return co_await send_request(std::move(request));
}

asio::awaitable<Json> BinanceUnified::get_open_orders(bool is_filter) {
  Json request = open_orders_request(is_filter);
  co_return co_await send_request(std::move(request));
}

asio::awaitable<Json> BinanceUnified::get_orders() {
  Json request = orders_request();
  co_return co_await send_request(std::move(request));
}

asio::awaitable<Json> BinanceUnified::cache_order_trade(Json limit, Json last_data) {
  Json request = cache_order_trade_request(limit, last_data);
  co_return co_await send_request(std::move(request));
}

asio::awaitable<Json> BinanceUnified::get_order_trade(std::optional<Json> order_id) {
  Json request = order_trade_request(order_id.value_or(nullptr));
  co_return co_await send_request(std::move(request));
}

asio::awaitable<Json> BinanceUnified::cancel_order(Json order_id) {
  Json request = cancel_order_request(order_id);
  co_return co_await send_request(std::move(request));
}

asio::awaitable<Json> BinanceUnified::get_trade_fee() {
  Json request = trade_fee_request();
  co_return co_await send_request(std::move(request));
}

asio::awaitable<Json> BinanceUnified::get_fund_ratio() {
  Json request = fund_ratio_request();
  co_return co_await send_request(std::move(request));
}

asio::awaitable<Json> BinanceUnified::adjust_leverage(Json leverage) {
  Json request = adjust_leverage_request(leverage);
  co_return co_await send_request(std::move(request));
}

asio::awaitable<Json> BinanceUnified::get_fund_history() {
  Json request = fund_history_request();
  co_return co_await send_request(std::move(request));
}

}  // namespace exchange_v2::binance::v1::binance_v1_unified
