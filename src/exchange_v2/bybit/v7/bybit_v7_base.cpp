#include "exchange_v2/bybit/v7/bybit_v7_base.h"

#include <utility>
#include <vector>

#include "lib/value_text.h"

namespace exchange_v2::bybit::v7::bybit_v7_base {

using namespace rt;

namespace {

const std::string R = "/bybit/v7/";

std::vector<Row> rows() {
  const Field category = input("category", "category");
  const Field sym = symbol("symbol");
  const std::vector<Field> pair = {category, sym};
  const Field filter = flag("filter", "is_filter").in("forward");
  const Field caller_orders = merge("extra", "orders").in("orders");
  const Field caller_forward = merge("extra", "forward").in("forward");
  const std::vector<Field> hints = {caller_orders, caller_forward};
  const std::vector<Field> symbol_hint = {caller_orders, symbol_text("symbol").in("forward"), caller_forward};
  // The caller's query under the client's category and symbol.
  const std::vector<Field> caller_query = {merge("params"), category, sym};
  const std::string realtime = "/v5/order/realtime";
  const std::string cancel = "/v5/order/cancel";
  return {
      // -- account --
      {Op::get_account, "balance", R + "account", true, "GET", "/v5/account/info", "", {}, hints},
      {Op::get_balance, "balance", R + "balance", true, "GET", "/v5/account/wallet-balance", "params",
       {constant("accountType", "UNIFIED"), input("coin", "coin").if_given().via(upper)}, symbol_hint},
      {Op::get_position, "position", R + "position", true, "GET", "/v5/position/list", "params", pair, symbol_hint},
      // -- orders --
      {Op::create_order, "createOrder", R + "createOrder", true, "POST", "/v5/order/create", "body",
       {category, symbol_text("symbol"), merge("params")},
       {identifier("dbkey").in("orders"), caller_orders, caller_forward}},
      // The operation's own forward (the id's text, the asked filter), then the caller's, which wins.
      {Op::get_order, "getOrder", R + "orderDetails", true, "GET", realtime, "params",
       join({pair, {input("orderId", "order_id")}}),
       {caller_orders, input("order_id", "order_id").via(text).in("forward"), filter, caller_forward}},
      {Op::get_order_by_client_id, "getOrderByClientId", R + "orderDetailsByClientId", true, "GET", realtime, "params",
       join({pair, {input("orderLinkId", "client_id")}}),
       {caller_orders, input("client_id", "client_id").in("forward"), filter, caller_forward}},
      {Op::get_order_trade, "orderTrade", R + "orderTrade", true, "GET", "/v5/execution/list", "params",
       join({pair, {input("orderId", "order_id").if_given()}}), {constant("isResponseData", "true")}},
      {Op::get_open_orders, "getOpenOrders", R + "openOrders", true, "GET", realtime, "params", caller_query,
       {caller_orders, filter, caller_forward}},
      {Op::get_orders, "getOpenOrders", R + "orders", true, "GET", "/v5/order/history", "params", caller_query, hints},
      {Op::cancel_order, "cancelOrder", R + "cancelOrder", true, "POST", cancel, "body",
       join({pair, {input("orderId", "order_id")}}), hints},
      {Op::cancel_order_by_client_id, "cancelOrder", R + "cancelOrder", true, "POST", cancel, "body",
       join({pair, {input("orderLinkId", "client_id")}}), hints},
      // -- fees, leverage, funding --
      {Op::get_trade_fee, "getTradeFee", R + "getTradeFee", true, "GET", "/v5/account/fee-rate", "params", pair, hints},
      {Op::adjust_leverage, "adjustLeverage", R + "adjustLeverage", true, "POST", "/v5/position/set-leverage", "body",
       join({pair,
             {input("buyLeverage", "buy_leverage").via(text), input("sellLeverage", "sell_leverage").via(text)}}),
       hints},
      {Op::get_fund_history, "fundDetails", R + "fundDetails", true, "GET", "/v5/account/transaction-log", "params",
       {constant("type", "SETTLEMENT"), category, merge("params")}},
      // Public: the host asks the tickers unsigned, with the query it is given.
      {Op::get_fund_ratio, "getFundRatio", R + "getFundRatio", false, "GET", "/v5/market/tickers", "", {},
       {input("params", "pair").via(form_query).in("forward")}},
  };
}

}  // namespace

const Table& bybit_v7_table() {
  static const Table table{rows()};
  return table;
}

Json form_query(const Json& map) {
  std::string query;
  if (!map.is_object()) return query;
  for (auto it = map.begin(); it != map.end(); ++it) {
    if (!query.empty()) query += '&';
    query += form_value(it.key());
    query += '=';
    query += form_value(lib::value_text::str(it.value()));
  }
  return query;
}

BybitV7Base::BybitV7Base(const common::product::Product& product, Channel conn_dao, const Json& identifier,
                         std::optional<std::string> symbol, std::optional<std::string> api_key_id)
    : ProductClient(product, std::move(conn_dao), identifier, std::move(symbol), std::move(api_key_id)) {
  market = MARKET;
}

void BybitV7Base::add_state(Json& args) const {
  args["category"] = trade_type;
  Json pair = Json::object();
  pair["category"] = trade_type;
  pair["symbol"] = symbol ? Json(*symbol) : Json(nullptr);
  args["pair"] = std::move(pair);
}

}  // namespace exchange_v2::bybit::v7::bybit_v7_base
