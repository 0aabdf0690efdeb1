#include "exchange_v2/bitget/v2/bitget_v2_base.h"

#include <utility>
#include <vector>

#include "conf/constant_config.h"

namespace exchange_v2::bitget::v2::bitget_v2_base {

using namespace rt;

namespace {

const std::string SPOT_RELAY = "/bitget/v7/";
const std::string FUTURE_RELAY = "/bitget/future/v7/";

Field filter_hint() { return flag("filter", "is_filter").in("forward"); }
Field caller_hint(const char* group) { return merge("extra", group).in(group); }
// The id's text first, then the asked filter, then the caller's forward, which wins.
std::vector<Field> forward_of(const char* key, const char* name) {
  return {caller_hint("orders"), input(key, name).via(text).in("forward"), filter_hint(), caller_hint("forward")};
}
std::vector<Field> hints() { return {caller_hint("orders"), caller_hint("forward")}; }
std::vector<Field> order_hints() { return {identifier("dbkey").in("orders"), caller_hint("orders"), caller_hint("forward")}; }

const Table& wallet_table() {
  static const Table table{{
      {Op::transfer, "transfer", SPOT_RELAY + "transfer", true, "POST", "/api/v2/spot/wallet/transfer", "body",
       {input("coin", "currency"), input("amount", "amount"), input("fromType", "from_type"),
        input("toType", "to_type")}},
  }};
  return table;
}

std::vector<Row> future_rows() {
  const std::string& R = FUTURE_RELAY;
  const Field sym = symbol("symbol");
  const Field product = input("productType", "api_type");
  const Field coin = input("marginCoin", "margin_coin");
  const std::vector<Field> pair = {sym, product};
  const std::vector<Field> account = {sym, product, coin};
  return {
      {Op::get_position_mode, "positionMode", R + "account", true, "GET", "/api/v2/mix/account/account", "params",
       {sym, product, coin}, hints()},
      {Op::get_balance, "balance", R + "balance", true, "GET", "/api/v2/mix/account/accounts", "params", {product},
       hints()},
      {Op::get_position, "position", R + "position", true, "GET", "/api/v2/mix/position/all-position", "params",
       {product}, hints()},
      {Op::create_order, "createOrder", R + "createOrder", true, "POST", "/api/v2/mix/order/place-order", "body",
       {symbol_text("symbol"), coin, product, merge("params")}, order_hints()},
      {Op::get_order, "getOrder", R + "orderDetails", true, "GET", "/api/v2/mix/order/detail", "params",
       join({pair, {input("orderId", "order_id")}}), forward_of("order_id", "order_id")},
      {Op::get_order_by_client_id, "getOrderByClientId", R + "orderDetailsByClientId", true, "GET",
       "/api/v2/mix/order/detail", "params", join({pair, {input("clientOid", "client_id")}}),
       {input("client_order_id", "client_id").via(text).in("forward"), filter_hint()}},
      {Op::get_open_orders, "openOrders", R + "openOrders", true, "GET", "/api/v2/mix/order/orders-pending", "params",
       pair, {caller_hint("orders"), filter_hint(), caller_hint("forward")}},
      {Op::get_orders, "getOrders", R + "orders", true, "GET", "/api/v2/mix/order/orders-history", "params", pair,
       hints()},
      {Op::get_order_trade, "orderTrade", R + "orderTrade", true, "GET", "/api/v2/mix/order/fills", "params",
       join({pair, {input("orderId", "order_id")}}),
       {constant("isResponseData", "true"), caller_hint("orders"), input("order_id", "order_id").via(text).in("forward"),
        caller_hint("forward")}},
      {Op::cancel_order, "cancelOrder", R + "cancelOrder", true, "POST", "/api/v2/mix/order/cancel-order", "body",
       join({account, {input("orderId", "order_id")}}),
       {caller_hint("orders"), input("order_id", "order_id").via(text).in("forward"), caller_hint("forward")}},
      {Op::adjust_leverage, "setLeverage", R + "adjustLeverage", true, "POST", "/api/v2/mix/account/set-leverage",
       "body", join({account, {input("leverage", "leverage").via(text), input("holdSide", "hold_side").if_given()}}),
       hints()},
      {Op::adjust_margin_mode, "adjustPositionMode", R + "adjustMarginMode", true, "POST",
       "/api/v2/mix/account/set-margin-mode", "body",
       join({account, {input("marginMode", "margin_type").via(margin_mode_text)}}), hints()},
      {Op::get_fund_ratio, "fundRatio", R + "getFundRatio", true, "GET", "/api/v2/mix/market/current-fund-rate",
       "params", pair, hints()},
      // The caller's query, completed where it names no pair, coin or product.
      {Op::get_max_size, "maxSize", R + "getMaxFreeSize", true, "GET", "/api/v2/mix/account/open-count", "params",
       {merge("params"), sym.if_unset(), coin.if_unset(), product.if_unset()}},
      {Op::get_fund_history, "fundDetails", R + "fundDetails", true, "GET", "/api/v2/mix/account/bill", "params",
       {merge("params")}},
      {Op::get_trade_fee, "getTradeFee", R + "getTradeFee", true, "GET", "/api/v2/common/trade-rate", "params",
       {sym, constant("businessType", "mix")}},
  };
}

std::vector<Row> spot_rows() {
  const std::string& R = SPOT_RELAY;
  const Field sym = symbol("symbol");
  return {
      // Which coins are asked for reaches the host only in the caller's forward.
      {Op::get_balance, "balance", R + "balance", true, "GET", "/api/v2/spot/account/assets", "", {}, hints()},
      {Op::create_order, "createOrder", R + "createOrder", true, "POST", "/api/v2/spot/trade/place-order", "body",
       {symbol_text("symbol"), merge("params")}, order_hints()},
      {Op::get_order, "getOrder", R + "orderDetails", true, "GET", "/api/v2/spot/trade/orderInfo", "params",
       {sym, input("orderId", "order_id")}, forward_of("order_id", "order_id")},
      {Op::get_trade_fee, "getTradeFee", R + "getTradeFee", true, "GET", "/api/v2/common/trade-rate", "params",
       {sym, constant("businessType", "spot")}},
      {Op::get_order_by_client_id, "getOrderByClientId", R + "orderDetailsByClientId", true, "GET",
       "/api/v2/spot/trade/orderInfo", "params", {sym, input("clientOid", "client_id")}, {filter_hint()}},
      {Op::get_open_orders, "getOpenOrders", R + "openOrders", true, "GET", "/api/v2/spot/trade/unfilled-orders",
       "params", {sym}, {caller_hint("orders"), filter_hint(), caller_hint("forward")}},
      {Op::get_orders, "getOrders", R + "orders", true, "GET", "/api/v2/spot/trade/history-orders", "params", {sym},
       hints()},
      // Without an id: the pair's fills.
      {Op::get_order_trade, "orderTrade", R + "orderTrade", true, "GET", "/api/v2/spot/trade/fills", "params",
       {sym, input("orderId", "order_id").if_given()},
       {constant("isResponseData", "true"), caller_hint("orders"), caller_hint("forward")}},
      // A page of fills from where the previous one ended.
      {Op::cache_order_trade, "cacheOrderTrade", R + "cacheOrderTrade", true, "GET", "/api/v2/spot/trade/fills",
       "params", {sym, input("limit", "limit").via(text), input("startTime", "start_time").if_given()}},
      {Op::cancel_order, "cancelOrder", R + "cancelOrder", true, "POST", "/api/v2/spot/trade/cancel-order", "body",
       {sym, input("orderId", "order_id")},
       {caller_hint("orders"), input("order_id", "order_id").via(text).in("forward"), caller_hint("forward")}},
  };
}

}  // namespace

const Table& future_table() {
  static const Table table{future_rows(), &wallet_table()};
  return table;
}

const Table& spot_table() {
  static const Table table{spot_rows(), &wallet_table()};
  return table;
}

bool is_isolated(const Json& margin_type) {
  return margin_type.is_string() && margin_type.get<std::string>() == conf::constant_config::MARGIN_MODE_ISOLATED;
}

Json margin_mode_text(const Json& margin_type) { return is_isolated(margin_type) ? "isolated" : "crossed"; }

BitgetProductClient::BitgetProductClient(const Product& product, Channel conn_dao, const Json& identifier,
                                         std::optional<std::string> symbol, std::optional<std::string> api_key_id,
                                         Json margin_coin, Json api_type)
    : ProductClient(product, std::move(conn_dao), identifier, std::move(symbol), std::move(api_key_id)),
      margin_coin(std::move(margin_coin)),
      api_type(std::move(api_type)) {
  market = MARKET;
}

void BitgetProductClient::add_state(Json& args) const {
  args["margin_coin"] = margin_coin;
  args["api_type"] = api_type;
}

void BitgetBase::add_state(Json& args) const {
  BitgetProductClient::add_state(args);  // The fills page starts where the last one ended, when it said where.
  auto last = args.find("last_data");
  if (last != args.end() && last->is_object()) {
    auto end = last->find("endTime");
    if (end != last->end() && !end->is_null() && *end != "") args["start_time"] = *end;
  }
}

asio::awaitable<Json> BitgetBase::cache_order_trade(Json limit, Json last_data) {
  Json descriptor = describe(Op::cache_order_trade, {{"limit", limit}, {"last_data", last_data}});
  descriptor["send_data"] = Json::object();
  co_return co_await send_request(std::move(descriptor));
}

}  // namespace exchange_v2::bitget::v2::bitget_v2_base
